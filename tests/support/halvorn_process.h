#pragma once

#include <sys/types.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The real helper, started for a test with its socket, settings file, state directory, tunnel core slot
// and current directory in a fresh temporary directory and its log on standard error. Stopping it also
// ends every child it launched.
//
// The directory lies in the build tree, not in /tmp: the helper runs and hands the core only files whose
// every directory above is root's own and writable by no one else, which /tmp (world-writable) is not.
// Every user may pass through it (mode 0755), so that clients of other users reach the socket.
class HalvornProcess {
public:
    struct Options {
        QString teamId{};
        QString trustAnchor{};
        int idleTimeoutMs = 0;  // 0: the helper's own limit
        int outputCheckMs = 0;  // 0: the helper's own period for bounding the core's output
        int stackKiB = 0;       // 0: the inherited stack limit, which the helper's threads take as their size
        QString corePath{};     // empty: coreSlot()
        QString networkGroup{};  // empty: the build's helperNetworkGroup
    };

    explicit HalvornProcess(const Options& options);
    ~HalvornProcess();
    HalvornProcess(const HalvornProcess&) = delete;
    HalvornProcess& operator=(const HalvornProcess&) = delete;

    // Starts the helper and waits until it says it listens; false (with its log in the test output) when
    // it does not. After `kill` it may be started again on the same directory.
    bool start();
    bool isRunning() const { return process_.state() == QProcess::Running; }
    qint64 processId() const { return process_.processId(); }
    // Sends `signal` to the helper alone, when it still runs; false when it does not.
    bool signal(int signal);
    // Sends `signal` to the helper alone and waits (up to 30 s) until it has ended.
    bool kill(int signal);

    // Writes `script` to `path` as a program (mode 0755), making its directory when missing.
    static bool installProgram(const QString& path, const QByteArray& script);
    // Installs `script` as the tunnel core (mode 0755) with the two rule-set files beside it.
    // A shell script as a tunnel core that answers "version" as a release build of sing-box 1.10 does and
    // otherwise runs `body`.
    static QByteArray coreScript(const QByteArray& body);
    bool installCore(const QByteArray& script) const;

    QString socketPath() const { return dir_.filePath("run/halvorn.sock"); }
    QString settingsPath() const { return dir_.filePath("settings.json"); }
    QString stateDirectory() const { return dir_.filePath("state"); }
    QString coreSlot() const { return dir_.filePath("core/sing-box"); }
    QString coreDirectory() const { return dir_.filePath("core"); }
    // Where the helper looks for polkit's checking program instead of the machine's: nothing is there
    // until a test installs a stand-in (polkit's daemon cannot run in a test), so no polkit answers.
    QString polkitChecker() const { return dir_.filePath("polkit/pkcheck"); }
    // The helper's current directory.
    QString currentDirectory() const { return dir_.filePath("cwd"); }
    QString file(const QString& name) const { return dir_.filePath(name); }

    // Every log line so far.
    QStringList log();
    // Waits (generously) until a log line contains `needle`.
    bool waitForLog(const QString& needle, int timeoutMs = 30'000);
    // Index of the first log line containing `needle`, or -1.
    int logIndex(const QString& needle);

    // The helper's threads and open descriptors right now.
    int threadCount() const;
    int descriptorCount() const;

private:
    void stop();

    QTemporaryDir dir_;
    Options options_;
    QProcess process_;
    QByteArray pending_;
    QStringList lines_;
};

// Whether the process `pid` has ended (gone, or a zombie nobody has reaped yet).
bool processEnded(qint64 pid);
