// The local privileged backend with real processes. Each test gives its programs a name of its own.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/app_paths.h"
#include "task_runner.h"
#include "test_environment.h"
#include "tunnel/privileged/local_privileged_channel.h"
#include "tunnel/process_tools.h"
#include "tunnel/process_watch.h"

using namespace std::chrono_literals;

namespace {

bool pidExists(qint64 pid) {
    return QFileInfo::exists(QString("/proc/%1").arg(pid));
}

// A Python program under a unique process name (at most 15 characters, as pgrep -x compares them).
QString writeProgram(const QTemporaryDir& dir, const QString& body) {
    static int counter = 0;
    const QString path = dir.filePath(QString("tvx%1x%2").arg(getpid()).arg(++counter).left(15));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write("#!" TUNVEXA_PYTHON "\nimport os, signal, sys, time\n" + body.toUtf8() + "\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class LocalPrivilegedChannelTest : public QObject {
    Q_OBJECT

private slots:
    void launchRunsInWorkDirInItsOwnSessionAndIsReaped() {
        QTemporaryDir dir;
        const QString out = dir.filePath("out");
        const QString program = writeProgram(dir,
                                             "open(sys.argv[2], 'w').write(' '.join([os.getcwd(), "
                                             "sys.argv[1], str(os.getsid(0) == os.getpid()),"
                                             " str(signal.getsignal(signal.SIGTERM) == signal.SIG_DFL)]))");
        QDir().mkpath(dir.filePath("work"));
        LocalPrivilegedChannel channel;
        const qint64 pid =
            QCoro::waitFor(channel.launchProgram(program, {"hello", out}, dir.filePath("work")));
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!pidExists(pid), 20000);  // ended and reaped: no dead entry is left
        QCOMPARE(read(out), (dir.filePath("work") + " hello True True").toUtf8());
    }

    void launchFailuresAreErrors_data() {
        QTest::addColumn<bool>("missingProgram");
        QTest::newRow("missing program") << true;
        QTest::newRow("missing working directory") << false;
    }
    void launchFailuresAreErrors() {
        QFETCH(bool, missingProgram);
        QTemporaryDir dir;
        const QString program = missingProgram ? dir.filePath("nothing-here") : writeProgram(dir, "pass");
        const QString workDir = missingProgram ? dir.path() : dir.filePath("no-such-dir");
        LocalPrivilegedChannel channel;
        const QString error = raisedBy(channel.launchProgram(program, {}, workDir));
        QVERIFY2(error.startsWith("Cannot launch " + program + ": "), qPrintable(error));
    }

    // Only the process the channel launched is ever signalled: a process of the same name and user that
    // it did not launch survives every stop.
    void stopEndsOnlyTheLaunchedProcess_data() {
        QTest::addColumn<bool>("ignoresTermination");
        QTest::newRow("obeys SIGTERM") << false;
        QTest::newRow("ignores SIGTERM") << true;
    }
    void stopEndsOnlyTheLaunchedProcess() {
        QFETCH(bool, ignoresTermination);
        QTemporaryDir dir;
        const QString ready = dir.filePath("ready");
        const QString program = writeProgram(
            dir, QString("%1\nopen(sys.argv[1] + str(os.getpid()), 'w').close()\nwhile True: time.sleep(60)")
                     .arg(ignoresTermination ? "signal.signal(signal.SIGTERM, signal.SIG_IGN)" : ""));
        QProcess other;
        other.start(program, {ready});
        QVERIFY(other.waitForStarted());
        LocalPrivilegedChannel channel(200ms);
        const qint64 ours = QCoro::waitFor(channel.launchProgram(program, {ready}, dir.path()));
        for (qint64 pid : {qint64(other.processId()), ours})
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready + QString::number(pid)), 20000);

        QCoro::waitFor(channel.stopCore(other.processId()));  // not one it launched: left alone
        QCoro::waitFor(channel.stopCore(ours));
        QVERIFY(!pidExists(ours));
        QVERIFY(other.state() == QProcess::Running);
        other.kill();
        other.waitForFinished();
    }

    // The core recorded by an earlier run of the client (its channel gone, the process left running) is
    // found and stopped by the next one; a record whose process id now names another process is not.
    // Whatever became of the core, the killed run's document, with the servers' credentials, goes.
    void leftoverCoreIsFoundByItsRecord_data() {
        QTest::addColumn<QString>("fate");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("the recorded core runs") << "runs" << true;
        QTest::newRow("its id now names another process") << "id reused" << false;
        QTest::newRow("the recorded core has ended") << "ended" << false;
    }
    void leftoverCoreIsFoundByItsRecord() {
        QFETCH(QString, fate);
        QFETCH(bool, stopped);
        TestEnvironment env;
        QTemporaryDir dir;
        const QString program = writeProgram(dir, "while True: time.sleep(60)");
        const QString workDir = appSupportDirectory();
        qint64 pid = 0;
        {
            LocalPrivilegedChannel earlier;
            const CoreLaunch launch{.document = "{}", .executable = program, .workDir = workDir};
            pid = QCoro::waitFor(earlier.launch(launch));
        }
        QVERIFY(pid > 0);
        const QString record = workDir + "/sing-box.pid";
        const QString document = LocalPrivilegedChannel::documentPath(workDir);
        QVERIFY(QFile::exists(record));
        QVERIFY(QFile::exists(document));
        if (fate == "id reused") {
            QFile file(record);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray::number(pid) + " 1\n");  // started long before this process did
        } else if (fate == "ended") {
            // This process spawned it, so it is reaped here once killed.
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
        }
        LocalPrivilegedChannel next(200ms);
        QCOMPARE(QCoro::waitFor(next.stopLeftoverCore()), stopped ? pid : 0);
        QCOMPARE(pidExists(pid) && processStartTime(pid).has_value(), fate == "id reused");
        QVERIFY(!QFile::exists(record));
        QVERIFY(!QFile::exists(document));
        QCOMPARE(QCoro::waitFor(next.stopLeftoverCore()), qint64(0));
        if (fate == "id reused") ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    // The launch's output file and environment reach the program.
    void launchWritesOutputAndEnvironment() {
        QTemporaryDir dir;
        const QString program =
            writeProgram(dir, "print('out', os.environ.get('TVX_OPT_IN')); print('err', file=sys.stderr)");
        LocalPrivilegedChannel channel;
        const qint64 pid = QCoro::waitFor(
            channel.launchProgram(program, {}, dir.path(), {"TVX_OPT_IN=true"}, dir.filePath("core.log")));
        QTRY_VERIFY_WITH_TIMEOUT(!pidExists(pid), 20000);
        QCOMPARE(read(dir.filePath("core.log")), QByteArray("out true\nerr\n"));
    }

    // As root in a network namespace of its own (nothing outside it is touched): the rules in the core's
    // range go, in both families, and the others stay.
    void routingCleanUpRemovesTheCoresRulesOnly() {
        if (::geteuid() != 0) QSKIP("adding routing rules needs root");
        if (::unshare(CLONE_NEWNET) != 0) QSKIP("no network namespace can be made here");
        const QStringList added[] = {
            {"-4", "rule", "add", "priority", "8999", "lookup", "100"},
            {"-4", "rule", "add", "priority", "9000", "to", "172.19.0.0/30", "lookup", "2022"},
            {"-4", "rule", "add", "priority", "9001", "lookup", "2022", "suppress_prefixlength", "0"},
            {"-4", "rule", "add", "priority", "9010", "nop"},
            {"-4", "rule", "add", "priority", "9011", "lookup", "300"},
            {"-6", "rule", "add", "priority", "9000", "unreachable"},
        };
        for (const QStringList& rule : added) QCOMPARE(QCoro::waitFor(ProcessTools::run("ip", rule)), 0);

        LocalPrivilegedChannel channel;
        QCOMPARE(QCoro::waitFor(channel.cleanUpAfterCore()),
                 QString("Removed 4 routing rules left by sing-box"));
        const QStringList show4{"-4", "rule", "show"}, show6{"-6", "rule", "show"};
        const QString left4 = QCoro::waitFor(ProcessTools::output("ip", show4)).output;
        const QString left6 = QCoro::waitFor(ProcessTools::output("ip", show6)).output;
        QVERIFY2(left4.contains("8999:") && left4.contains("9011:"), qPrintable(left4));
        QVERIFY2(!left4.contains("9000:") && !left4.contains("9001:") && !left4.contains("9010:"),
                 qPrintable(left4));
        QVERIFY2(!left6.contains("9000:"), qPrintable(left6));
        QCOMPARE(QCoro::waitFor(channel.cleanUpAfterCore()), QString());
    }

    void processToolsAnswerFromExitCodes() {
        QVERIFY(QCoro::waitFor(ProcessTools::isRunning(getpid())));
        QVERIFY(!QCoro::waitFor(ProcessTools::isRunning(999999999)));
        QVERIFY(!QCoro::waitFor(ProcessTools::anyNamed("tvx-none-such")));
        QCOMPARE(QCoro::waitFor(ProcessTools::run(TUNVEXA_PYTHON, {"-c", "raise SystemExit(3)"})), 3);
        QVERIFY(!raisedBy(ProcessTools::run("/nonexistent/tool", {})).isNull());
    }
};

QTEST_GUILESS_MAIN(LocalPrivilegedChannelTest)
#include "test_local_privileged_channel.moc"
