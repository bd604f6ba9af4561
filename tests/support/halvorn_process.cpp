#include "halvorn_process.h"

#include <signal.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// rwxr-xr-x: root's own, and every user may pass through.
constexpr QFileDevice::Permissions rootsOwnOpenToAll =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

// The helper refuses a core, a state directory or a socket directory that anyone but root may write to,
// all the way up, and a checkout may sit anywhere (under /tmp on some machines): as root the runs go under
// /run, which is root's own.
QString runsDirectory() {
    const QFileInfo run(QStringLiteral("/run"));
    const bool runIsRoots = run.isDir() && run.ownerId() == 0 &&
                            !(run.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther));
    const QString path = ::geteuid() == 0 && runIsRoots
                             ? QStringLiteral("/run/tunvexa-halvorn-tests")
                             : QStringLiteral(TUNVEXA_BINARY_DIR "/tests/halvorn-runs");
    QDir().mkpath(path);
    QFile::setPermissions(path, rootsOwnOpenToAll);
    return path;
}

}  // namespace

HalvornProcess::HalvornProcess(const Options& options)
    : dir_(runsDirectory() + "/XXXXXX"), options_(options) {
    QFile::setPermissions(dir_.path(), rootsOwnOpenToAll);
    QDir().mkpath(currentDirectory());
    QDir().mkpath(coreDirectory());
    QJsonObject settings{{"helperSocketPath", socketPath()},
                         {"helperTrustAnchor", options.trustAnchor},
                         {"helperTeamId", options.teamId},
                         {"helperCorePath", options.corePath.isEmpty() ? coreSlot() : options.corePath},
                         {"helperStateDirectory", stateDirectory()}};
    if (!options.networkGroup.isEmpty()) settings["helperNetworkGroup"] = options.networkGroup;
    QFile file(settingsPath());
    if (file.open(QIODevice::WriteOnly)) file.write(QJsonDocument(settings).toJson());
}

HalvornProcess::~HalvornProcess() {
    stop();
}

bool HalvornProcess::start() {
    // A restart on the same directory: only the new run's lines count.
    log();
    lines_.clear();
    pending_.clear();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TUNVEXA_SETTINGS_FILE", settingsPath());
    environment.insert("HALVORN_LOG_STDERR", "1");
    if (options_.idleTimeoutMs > 0)
        environment.insert("HALVORN_IDLE_TIMEOUT_MS", QString::number(options_.idleTimeoutMs));
    if (options_.outputCheckMs > 0)
        environment.insert("HALVORN_OUTPUT_CHECK_MS", QString::number(options_.outputCheckMs));
    environment.insert("HALVORN_POLKIT_CHECKER", polkitChecker());
    process_.setProcessEnvironment(environment);
    process_.setWorkingDirectory(currentDirectory());
    process_.setReadChannel(QProcess::StandardError);
    const QString helper = QStringLiteral(TUNVEXA_BINARY_DIR "/bin/Halvorn");
    if (options_.stackKiB > 0)
        process_.start("/bin/sh",
                       {"-c", QString("ulimit -s %1 && exec \"$0\"").arg(options_.stackKiB), helper});
    else
        process_.start(helper, {});
    if (!process_.waitForStarted(30'000) || !waitForLog("[Halvorn] Started, listening on ")) {
        qWarning() << "Halvorn did not start:" << log();
        return false;
    }
    return true;
}

QStringList HalvornProcess::log() {
    // Take in whatever the helper has written by now, so that a line logged before a reply the test
    // already holds is always seen.
    while (process_.state() == QProcess::Running && process_.waitForReadyRead(0)) {
    }
    pending_ += process_.readAllStandardError();
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        lines_ << QString::fromUtf8(pending_.left(end));
        pending_.remove(0, end + 1);
    }
    return lines_;
}

bool HalvornProcess::waitForLog(const QString& needle, int timeoutMs) {
    // A helper that has died will never say it; stop waiting for it then.
    (void)QTest::qWaitFor([&] { return logIndex(needle) >= 0 || !isRunning(); }, timeoutMs);
    return logIndex(needle) >= 0;
}

int HalvornProcess::logIndex(const QString& needle) {
    const QStringList lines = log();
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].contains(needle)) return static_cast<int>(i);
    return -1;
}

bool HalvornProcess::signal(int signal) {
    // QProcess answers 0 once the helper has ended, and a signal to process 0 reaches this test's whole
    // process group (ctest and every test beside it).
    const auto pid = static_cast<pid_t>(process_.processId());
    return pid > 0 && ::kill(pid, signal) == 0;
}

// A helper that has already ended counts as ended: waitForFinished answers false for it.
bool HalvornProcess::kill(int signal) {
    if (this->signal(signal)) process_.waitForFinished(30'000);
    log();
    return process_.state() == QProcess::NotRunning;
}

QByteArray HalvornProcess::coreScript(const QByteArray& body) {
    return "#!/bin/sh\n"
           "if [ \"$1\" = version ]; then\n"
           "  printf 'sing-box version 1.10.7\\n\\nEnvironment: go1.23.4 linux/amd64\\n'\n"
           "  printf 'Tags: with_gvisor,with_quic,with_utls,with_clash_api\\nCGO: disabled\\n'\n"
           "  exit 0\n"
           "fi\n" +
           body;
}

bool HalvornProcess::installProgram(const QString& path, const QByteArray& script) {
    QDir().mkpath(QFileInfo(path).path());
    QFile program(path);
    if (!program.open(QIODevice::WriteOnly | QIODevice::Truncate) || program.write(script) != script.size())
        return false;
    program.close();
    return program.setPermissions(rootsOwnOpenToAll);
}

bool HalvornProcess::installCore(const QByteArray& script) const {
    if (!installProgram(coreSlot(), script)) return false;
    for (const QString name : {"geoip-cn.srs", "geosite-cn.srs"}) {  // the stand-in reads only their magic
        QFile ruleSet(coreDirectory() + "/" + name);
        if (!ruleSet.open(QIODevice::WriteOnly) || ruleSet.write("SRS\x01") != 4) return false;
    }
    return true;
}

int HalvornProcess::threadCount() const {
    return static_cast<int>(QDir(QString("/proc/%1/task").arg(process_.processId()))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

int HalvornProcess::descriptorCount() const {
    return static_cast<int>(QDir(QString("/proc/%1/fd").arg(process_.processId()))
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                                .size());
}

bool processEnded(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

void HalvornProcess::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    // The helper's children would outlive it. Freeze it first, so that it neither launches another nor
    // moves one between its threads, then end every process whose parent it is, then the helper.
    const qint64 helper = process_.processId();
    ::kill(static_cast<pid_t>(helper), SIGSTOP);
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + entry + "/stat");
        if (entry.toInt() <= 0 || !stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == helper) ::kill(entry.toInt(), SIGKILL);
    }
    process_.kill();
    process_.waitForFinished(30'000);
}
