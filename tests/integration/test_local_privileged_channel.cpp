// The local privileged backend with real processes. Each test gives its programs a name of its own, so
// that "kill_by_name" here never touches a process of another test.
#include <signal.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/local_privileged_channel.h"
#include "platform/process_tools.h"
#include "task_runner.h"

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

    void killByNameEndsEveryProcessOfThatName_data() {
        QTest::addColumn<bool>("ignoresTermination");
        QTest::newRow("obeys SIGTERM") << false;
        QTest::newRow("ignores SIGTERM") << true;
    }
    void killByNameEndsEveryProcessOfThatName() {
        QFETCH(bool, ignoresTermination);
        QTemporaryDir dir;
        const QString ready = dir.filePath("ready");
        const QString program = writeProgram(
            dir, QString("%1\nopen(sys.argv[1] + str(os.getpid()), 'w').close()\nwhile True: time.sleep(60)")
                     .arg(ignoresTermination ? "signal.signal(signal.SIGTERM, signal.SIG_IGN)" : ""));
        const QString name = QFileInfo(program).fileName();
        LocalPrivilegedChannel channel(200ms, 20ms);
        QList<qint64> pids;
        for (int i = 0; i < 2; ++i)
            pids << QCoro::waitFor(channel.launchProgram(program, {ready}, dir.path()));
        // Wait until both have set up their signal handling.
        for (qint64 pid : pids) QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready + QString::number(pid)), 20000);
        QVERIFY(QCoro::waitFor(ProcessTools::anyNamed(name)));

        QCoro::waitFor(channel.killByName(name));
        QVERIFY(!QCoro::waitFor(ProcessTools::anyNamed(name)));
        for (qint64 pid : pids) QTRY_VERIFY_WITH_TIMEOUT(!pidExists(pid), 20000);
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
