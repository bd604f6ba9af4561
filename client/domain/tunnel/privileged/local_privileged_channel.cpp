#include "tunnel/privileged/local_privileged_channel.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/app_error.h"
#include "core_routing_rules.h"
#include "platform/app_paths.h"
#include "platform/owner_only_file.h"
#include "traffic_block.h"
#include "tunnel/process_tools.h"
#include "tunnel/process_watch.h"

extern char** environ;

namespace {

// Owns the spawn attributes and file actions for the length of one launch.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

const QString kProcessName = QStringLiteral("sing-box");

QString errnoText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

QString recordPath() {
    return appSupportDirectory() + QStringLiteral("/sing-box.pid");
}

// The record: "PID START-TIME".
void record(qint64 pid) {
    const auto started = processStartTime(pid);
    if (!started) return;
    QFile file(recordPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray::number(pid) + ' ' + started->toLatin1() + '\n');
}

std::pair<qint64, QString> readRecord() {
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly)) return {0, {}};
    const QList<QByteArray> fields = file.read(256).simplified().split(' ');
    if (fields.size() != 2) return {0, {}};
    return {fields[0].toLongLong(), QString::fromLatin1(fields[1])};
}

// Removes the record when it names `pid`: the core it named has ended.
void forgetRecord(qint64 pid) {
    if (readRecord().first == pid) QFile::remove(recordPath());
}

}  // namespace

LocalPrivilegedChannel::LocalPrivilegedChannel(std::chrono::milliseconds stopGrace, QString ipProgram,
                                               QObject* parent)
    : QObject(parent), stopGrace_(stopGrace), ipProgram_(std::move(ipProgram)) {}

// Programs still running are left to run; only the watches end.
LocalPrivilegedChannel::~LocalPrivilegedChannel() = default;

std::optional<QString> LocalPrivilegedChannel::findCore(const QString& workingDirectory) const {
    const QString executableDirectory = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        QDir::cleanPath(executableDirectory + "/../Resources/" + kProcessName),
        executableDirectory + "/" + kProcessName,
        workingDirectory + "/" + kProcessName,
    };
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile()) return candidate;
    return std::nullopt;
}

QCoro::Task<FittedDocument> LocalPrivilegedChannel::fitToCore(QString executable, QString document) {
    const core_release::Fit fit = co_await releases_.check(executable);
    if (fit.refusal) throw AppError(QString::fromStdString(*fit.refusal));
    FittedDocument fitted;
    for (const auto& entry : fit.environment) fitted.environment << QString::fromStdString(entry);
    try {
        fitted.document =
            QString::fromStdString(core_release::withTunStack(document.toStdString(), fit.stack));
    } catch (const std::invalid_argument& error) {
        throw AppError(AppError::textOf(error));
    }
    co_return fitted;
}

QString LocalPrivilegedChannel::documentPath(const QString& workDir) {
    return workDir + "/sing-box-config.json";
}

QString LocalPrivilegedChannel::writeDocument(const QString& workDir, const QString& document) {
    const QString path = documentPath(workDir);
    // The document holds the servers' credentials and the controller's secret: no other user may open
    // it, not even while it is being written (root, which runs the tunnel core, still may).
    writeOwnerOnlyFile(path, document.toUtf8());
    return path;
}

QCoro::Task<qint64> LocalPrivilegedChannel::launch(CoreLaunch launch) {
    const QString documentPath = writeDocument(launch.workDir, launch.document);
    // The file is this launch's now: an earlier core that ends later must not take it along.
    std::erase_if(documents_, [&documentPath](const auto& entry) { return entry.second == documentPath; });
    const QStringList arguments{QStringLiteral("run"), QStringLiteral("-c"), documentPath};
    qint64 pid = 0;
    try {
        pid = co_await launchProgram(launch.executable, arguments, launch.workDir, launch.environment,
                                     launch.outputPath);
    } catch (...) {
        QFile::remove(documentPath);
        throw;
    }
    record(pid);
    // A core that ended before it could be watched needs its document no more.
    if (children_.count(pid))
        documents_[pid] = documentPath;
    else
        QFile::remove(documentPath);
    co_return pid;
}

QCoro::Task<qint64> LocalPrivilegedChannel::launchProgram(QString path, QStringList args, QString workDir,
                                                          QStringList environment, QString outputPath) {
    SpawnSetup setup;
    // The child starts with the default signal dispositions and an empty mask, whatever the client uses.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const QByteArray output = outputPath.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(outputPath);
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, output.constData(),
                                     O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
    const QByteArray dir = workDir.toLocal8Bit();
    if (!workDir.isEmpty()) posix_spawn_file_actions_addchdir_np(&setup.actions, dir.constData());

    const QByteArray program = path.toLocal8Bit();
    std::vector<QByteArray> argBytes{program};
    for (const QString& arg : args) argBytes.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& arg : argBytes) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    for (char** entry = environ; *entry; ++entry) environmentBytes.emplace_back(*entry);
    for (const QString& entry : environment) environmentBytes.push_back(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& entry : environmentBytes) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int failed =
        posix_spawn(&pid, program.constData(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (failed != 0) throw AppError("Cannot launch " + path + ": " + errnoText(failed));
    _watchChild(pid);
    co_return pid;
}

void LocalPrivilegedChannel::_watchChild(qint64 pid) {
    auto watch = ProcessWatch::open(pid);
    connect(watch.get(), &ProcessWatch::ended, this, [this, pid] {
        ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
        forgetRecord(pid);
        _forgetDocument(pid);
        children_.erase(pid);
    });
    if (watch->hasEnded()) {
        ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
        return;
    }
    children_[pid] = std::move(watch);
}

void LocalPrivilegedChannel::_forgetDocument(qint64 pid) {
    if (const auto document = documents_.find(pid); document != documents_.end()) {
        QFile::remove(document->second);
        documents_.erase(document);
    }
}

QCoro::Task<void> LocalPrivilegedChannel::stopCore(qint64 pid) {
    const auto child = children_.find(pid);
    if (child == children_.end()) co_return;  // not ours, or gone already
    const Watch watch = child->second;
    co_await _endProcess(watch);
    // The watch may report the end only on a later turn of the event loop; the stop is complete now.
    _forgetDocument(pid);
}

// Signals go through the watch, so they reach this very process and never one given its number later.
// `watch` lies in the caller's frame, which awaits this: a shared pointer copied into a coroutine's
// parameters is released twice by GCC 12.
QCoro::Task<void> LocalPrivilegedChannel::_endProcess(const Watch& watch) {
    // Limits in named variables: GCC 12 mishandles a temporary converted into a coroutine's argument.
    const std::optional<std::chrono::milliseconds> grace = stopGrace_, killLimit = std::chrono::seconds(5);
    watch->sendSignal(SIGTERM);
    const bool ended = co_await watch->waitForEnd(grace);
    if (ended) co_return;
    watch->sendSignal(SIGKILL);
    const bool killed = co_await watch->waitForEnd(killLimit);
    if (!killed) throw AppError(QStringLiteral("sing-box (PID %1) did not end").arg(watch->pid()));
}

QCoro::Task<qint64> LocalPrivilegedChannel::stopLeftoverCore() {
    const auto [pid, started] = readRecord();
    if (pid > 0 && children_.count(pid)) co_return 0;  // this run's own core, not a leftover
    // Nothing of this run's own runs: a document in the application-support directory is the killed
    // run's, with the servers' credentials in it, whether its core has ended since or is ended below.
    const qint64 stopped = pid > 0 ? co_await _stopRecordedCore(pid, started) : 0;
    if (children_.empty()) QFile::remove(documentPath(appSupportDirectory()));
    co_return stopped;
}

QCoro::Task<qint64> LocalPrivilegedChannel::_stopRecordedCore(qint64 pid, QString started) {
    // The watch is opened before the start time is compared: once both agree, the watch holds the
    // recorded process itself, whatever number the system hands out meanwhile.
    const Watch watch = ProcessWatch::open(pid);
    if (watch->hasEnded() || processStartTime(pid) != started) {
        QFile::remove(recordPath());
        co_return 0;
    }
    co_await _endProcess(watch);
    QFile::remove(recordPath());
    co_return pid;
}

QCoro::Task<QString> LocalPrivilegedChannel::cleanUpAfterCore() {
    if (::geteuid() != 0) co_return QString();
    int removed = 0;
    const QStringList families{QStringLiteral("-4"), QStringLiteral("-6")};
    for (const QString& family : families) removed += co_await _removeRules(family);
    if (removed == 0) co_return QString();
    co_return QStringLiteral("Removed %1 routing rules left by sing-box").arg(removed);
}

QCoro::Task<int> LocalPrivilegedChannel::_removeRules(QString family) {
    const QStringList show{family, QStringLiteral("rule"), QStringLiteral("show")};
    const auto listed = co_await ProcessTools::output(ipProgram_, show);
    if (listed.exitCode != 0) co_return 0;
    int removed = 0;
    for (const int priority : core_routing_rules::leftoverPriorities(listed.output.toStdString())) {
        const QStringList remove{family, QStringLiteral("rule"), QStringLiteral("del"),
                                 QStringLiteral("priority"), QString::number(priority)};
        if (co_await ProcessTools::run(ipProgram_, remove) == 0) ++removed;
    }
    co_return removed;
}

// The same checks and the same rules as the root helper's: the addresses are refused or written back in
// their numeric form.
QCoro::Task<void> LocalPrivilegedChannel::applyTrafficBlock(QStringList servers, bool localNetwork) {
    traffic_block::Allowance allowance{.servers = {}, .localNetwork = localNetwork};
    for (const QString& server : servers) allowance.servers.push_back(server.toStdString());
    if (auto why = traffic_block::refusalOf(allowance))
        throw AppError("The traffic block was refused: " + QString::fromStdString(*why));
    co_await _runNft(traffic_block::rulesetText(allowance), QStringLiteral("block traffic"));
}

QCoro::Task<void> LocalPrivilegedChannel::removeTrafficBlock() {
    co_await _runNft(traffic_block::removalText(), QStringLiteral("remove the traffic block"));
}

// nft reads the rules from an owner-only file and applies them in one transaction.
QCoro::Task<void> LocalPrivilegedChannel::_runNft(std::string rules, QString what) {
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/tunvexa-block-XXXXXX.nft"));
    if (!file.open() || file.write(rules.data(), qint64(rules.size())) != qint64(rules.size()) ||
        !file.flush())
        throw AppError("Cannot " + what + ": " + file.errorString());
    const QStringList args{QStringLiteral("-f"), file.fileName()};
    const int code = co_await ProcessTools::run(QStringLiteral("nft"), args);
    if (code != 0)
        throw AppError("Cannot " + what + ": nft exited with code " + QString::number(code) +
                       (::geteuid() != 0 ? QStringLiteral(" (it needs root rights)") : QString()));
}
