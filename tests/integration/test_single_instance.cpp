// Copies of the real client executable, started one after the other by one user: the second hands over
// to the first and leaves before it touches anything of the tunnel.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include "test_environment.h"
#include "tunnel/process_watch.h"

namespace {

const QString kClient = QStringLiteral(TUNVEXA_BINARY_DIR "/bin/tunvexa");

// One copy of the client with its console captured.
class ClientCopy {
public:
    explicit ClientCopy(const QProcessEnvironment& environment) {
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(kClient, {});
    }
    ~ClientCopy() {
        // QProcess signals only the process it started, and only while it runs.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    ClientCopy(const ClientCopy&) = delete;
    ClientCopy& operator=(const ClientCopy&) = delete;

    QProcess& process() { return process_; }
    bool said(const QString& text) {
        output_ += process_.readAll();
        return output_.contains(text.toUtf8());
    }
    QString output() {
        output_ += process_.readAll();
        return QString::fromUtf8(output_);
    }

private:
    QProcess process_;
    QByteArray output_;
};

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

    QProcessEnvironment environment(const TestEnvironment& env) {
        QFile settings(env.file("settings.json"));
        if (!settings.open(QIODevice::WriteOnly)) qFatal("the settings file could not be written");
        // An account server nobody answers on: the copies sit at the login form.
        settings.write(
            "{\"defaultApiOrigin\": \"http://127.0.0.1:9\", \"endpointListUrls\": "
            "[\"http://127.0.0.1:9/a\", \"http://127.0.0.1:9/b\"], \"privilegedBackend\": \"local\"}");
        QDir().mkpath(env.file("instance"));
        QProcessEnvironment vars = QProcessEnvironment::systemEnvironment();
        vars.insert("TUNVEXA_SETTINGS_FILE", env.file("settings.json"));
        vars.insert("TUNVEXA_INSTANCE_DIR", env.file("instance"));
        return vars;
    }

private slots:
    void aSecondStartShowsTheFirstCopyAndLeaves() {
        TestEnvironment env;
        const QProcessEnvironment vars = environment(env);
        ClientCopy first(vars);
        QVERIFY2(first.process().waitForStarted(), qPrintable(first.process().errorString()));
        QTRY_VERIFY2_WITH_TIMEOUT(
            !QDir(env.file("instance")).entryList({"tunvexa-*.instance"}, QDir::System).isEmpty(),
            qPrintable(first.output()), 30000);

        // A tunnel core as the first copy would record its own: a second start that ran the leftover
        // clean-up would stop it.
        QProcess core;
        core.start("/bin/sleep", {"600"});
        QVERIFY(core.waitForStarted());
        const qint64 corePid = core.processId();
        QVERIFY(corePid > 0);
        const QString support = env.dataHome() + "/Tunvexa/Tunvexa";
        QVERIFY(QDir().mkpath(support));
        QFile record(support + "/sing-box.pid");
        QVERIFY(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
        record.write(QByteArray::number(corePid) + ' ' + processStartTime(corePid).value_or("?").toLatin1() +
                     '\n');
        record.close();

        ClientCopy second(vars);
        QVERIFY(second.process().waitForFinished(30000));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY2(second.said("[Main] The client already runs for this user"), qPrintable(second.output()));
        QTRY_VERIFY2_WITH_TIMEOUT(first.said("[Main] Started again: showing the window"),
                                  qPrintable(first.output()), 10000);

        QCOMPARE(first.process().state(), QProcess::Running);
        QCOMPARE(core.state(), QProcess::Running);
        QVERIFY(QFile::exists(support + "/sing-box.pid"));
        core.kill();
        core.waitForFinished();
    }

    // A copy that crashed leaves its socket file behind; the next start finds nobody answering there and
    // becomes the one copy itself.
    void aCrashedCopyLeavesNoLock() {
        TestEnvironment env;
        const QProcessEnvironment vars = environment(env);
        const QDir instance(env.file("instance"));
        {
            ClientCopy crashed(vars);
            QVERIFY(crashed.process().waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(!instance.entryList({"tunvexa-*.instance"}, QDir::System).isEmpty(),
                                     30000);
        }  // killed outright
        QVERIFY(!instance.entryList({"tunvexa-*.instance"}, QDir::System).isEmpty());

        // Two starts at once: whichever claims first replaces the dead copy's socket, and the other hands
        // over to it.
        ClientCopy one(vars), other(vars);
        QTRY_VERIFY_WITH_TIMEOUT(
            one.process().state() == QProcess::NotRunning || other.process().state() == QProcess::NotRunning,
            30000);
        ClientCopy& left = one.process().state() == QProcess::NotRunning ? one : other;
        ClientCopy& stayed = &left == &one ? other : one;
        QCOMPARE(left.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(left.process().exitCode(), 0);
        QVERIFY2(left.said("[Main] The client already runs for this user"), qPrintable(left.output()));
        QTRY_VERIFY2_WITH_TIMEOUT(stayed.said("[Main] Started again: showing the window"),
                                  qPrintable(stayed.output()), 10000);
        QCOMPARE(stayed.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
