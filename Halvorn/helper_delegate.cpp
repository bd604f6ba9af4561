#include "helper_delegate.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include "core_document.h"
#include "core_routing_rules.h"
#include "helper_identity.h"
#include "platform/code_requirement.h"
#include "platform/command_output.h"
#include "platform/guest_code.h"
#include "platform/recorded_core.h"
#include "platform/system_log.h"
#include "platform/trusted_path.h"
#include "traffic_block.h"

namespace {

std::string pidText(pid_t pid) {
    return std::to_string(pid);
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Logs who was refused `what` and why, and answers the error text the client shows its user.
std::string refusal(const std::string& what, const PeerCredentials& caller, const std::string& reason) {
    systemLog(LogPriority::warning, "[Halvorn] Refused to " + what + " for UID " +
                                        std::to_string(caller.userIdentifier) + " (PID " +
                                        pidText(caller.processIdentifier) + "): " + reason);
    return "Not allowed to change this computer's network: " + reason;
}

constexpr const char* startedByAnother = "the tunnel was started by another user";

}  // namespace

HelperDelegate::HelperDelegate(Settings settings, StateDirectory state)
    : settings_(std::move(settings)),
      state_(std::move(state)),
      authority_(settings_.networkAuthority),
      firewall_(settings_.nftPath, state_) {}

bool HelperDelegate::shouldAcceptNewConnection(SocketListener&,
                                               const std::shared_ptr<ClientConnection>& connection) {
    if (!validateClient(*connection)) {
        systemLog(LogPriority::warning,
                  "[Halvorn] Rejected XPC connection from PID " + pidText(connection->processIdentifier()));
        return false;
    }
    connection->setExportedObject(this);
    connection->setInvalidationHandler(
        [] { systemLog(LogPriority::info, "[Halvorn] XPC connection invalidated"); });
    // The peer may have exec'd another program since it was admitted; the check is remembered per
    // executable, so asking again costs a few system calls.
    connection->setRequestCheck([this, peer = connection.get()] { return validateClient(*peer); });
    connection->resume();
    return true;
}

bool HelperDelegate::validateClient(const ClientConnection& connection) {
    const pid_t pid = connection.processIdentifier();
    const auto code = GuestCode::forPeer(connection.peerCredentials());
    if (!code) {
        systemLog(LogPriority::warning, "[Halvorn] Failed to get SecCode for PID " + pidText(pid));
        return false;
    }
    const auto requirement = CodeRequirement::create(settings_.teamIdentifier, settings_.trustAnchorPath);
    if (!requirement) {
        systemLog(LogPriority::error, "[Halvorn] Failed to create SecRequirement");
        return false;
    }
    const CodeCheckStatus status = requirement->checkValidity(*code);
    if (status == CodeCheckStatus::satisfied) return true;
    systemLog(LogPriority::warning,
              "[Halvorn] Code signing validation failed: " + std::to_string(static_cast<int>(status)));
    return false;
}

void HelperDelegate::launchSingBox(std::string configuration, LaunchReply reply) {
    const PeerCredentials& caller = ClientConnection::requestingPeer();
    // Asked before the lock is taken: polkit may take its time, and other clients are served meanwhile.
    if (auto why = authority_.refusalFor(caller)) return reply(-1, refusal("launch sing-box", caller, *why));
    std::unique_lock lock(processLock, std::defer_lock);
    auto fail = [&lock, &reply](const std::string& error) {
        if (lock.owns_lock()) lock.unlock();
        systemLog(LogPriority::error, "[Halvorn] Failed to launch sing-box: " + error);
        reply(-1, error);
    };
    // A launch that cannot succeed leaves the running core alone.
    if (auto why = untrustedBecause(settings_.corePath, TrustedKind::executable))
        return fail("The tunnel core is not installed: " + settings_.corePath + " (" + *why + ")");
    std::string document;
    try {
        document = CoreDocument::accepted(configuration, {state_.path(), directoryOf(settings_.corePath)});
    } catch (const CoreDocument::Refused& e) {
        return fail(std::string("The tunnel configuration was refused: ") + e.what());
    }

    lock.lock();
    if (!mayEndCoreLocked(caller.userIdentifier)) {
        lock.unlock();
        return reply(-1, refusal("launch sing-box", caller, startedByAnother));
    }
    stopRunningLocked("Stopping existing sing-box");
    stopLeftoverLocked();
    // The release check runs on the very file about to be run, as root, right before it runs.
    const auto checked = checkCoreLocked();
    if (const auto* error = std::get_if<std::string>(&checked)) return fail(*error);
    const auto& fit = std::get<core_release::Fit>(checked);
    if (fit.refusal) return fail(*fit.refusal);
    if (auto error = prepareLaunch(document, fit.stack)) return fail(*error);

    std::vector<std::string> environment{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + state_.path()};
    environment.insert(environment.end(), fit.environment.begin(), fit.environment.end());
    // The last run's words are kept beside this run's.
    state_.renameFile(outputName, std::string(outputName) + ".1");
    auto task = ProcessTask::create(settings_.corePath, {"run", "-c", state_.filePath(documentName)},
                                    state_.path(), std::move(environment), state_.filePath(outputName));
    task->setTerminationHandler([weak = weak_from_this()](ProcessTask& ended) {
        if (auto self = weak.lock()) self->processEnded(ended);
    });
    if (auto error = task->launch()) {
        state_.removeFile(documentName);
        return fail(*error);
    }
    singBoxProcess = task;
    coreOwner_ = caller.userIdentifier;
    const pid_t pid = task->processIdentifier();
    recorded_core::record(state_, pid);
    lock.unlock();
    systemLog(LogPriority::info, "[Halvorn] sing-box started, PID=" + pidText(pid));
    try {
        std::thread([self = shared_from_this(), task] { self->boundOutput(task); }).detach();
    } catch (const std::system_error&) {
        systemLog(LogPriority::warning,
                  "[Halvorn] No thread to bound the output of sing-box (PID " + pidText(pid) + ")");
    }
    reply(pid, std::nullopt);
}

void HelperDelegate::boundOutput(const std::shared_ptr<ProcessTask>& task) const {
    while (!task->waitUntilExit(settings_.outputCheckPeriod))
        state_.emptyWhenLarger(outputName, settings_.outputSizeLimit);
}

std::optional<std::string> HelperDelegate::coreFailure() const {
    const auto output = state_.readTail(outputName, core_output::tailLength);
    return output ? core_output::fatalReason(*output) : std::nullopt;
}

std::variant<core_release::Fit, std::string> HelperDelegate::checkCoreLocked() {
    struct stat info {};
    if (::stat(settings_.corePath.c_str(), &info) != 0)
        return "The tunnel core cannot be read: " + settings_.corePath;
    const std::int64_t modified = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    if (checkedCore_ && checkedCore_->modifiedNanoseconds == modified && checkedCore_->inode == info.st_ino)
        return checkedCore_->fit;
    const auto answer = runCommand(settings_.corePath, {"version"}, std::chrono::seconds(5));
    const auto build =
        answer && answer->exitCode == 0 ? core_release::parseVersionOutput(answer->output) : std::nullopt;
    if (!build) return "The tunnel core at " + settings_.corePath + " did not tell its version";
    std::string tags;
    for (const auto& tag : build->tags) tags += (tags.empty() ? "" : ",") + tag;
    const auto fit = core_release::fitFor(*build);
    systemLog(LogPriority::info, "[Halvorn] sing-box " + build->version + " (" +
                                     (tags.empty() ? "no build tags" : tags) + "), tun stack " + fit.stack);
    checkedCore_ = CheckedCore{modified, static_cast<std::uint64_t>(info.st_ino), fit};
    return fit;
}

// The accepted document fitted to the core's build and written into the state directory, and the cache
// of the previous run removed: the core would restore the last mode and selection from it over the
// document's.
std::optional<std::string> HelperDelegate::prepareLaunch(const std::string& document,
                                                         const std::string& stack) {
    std::string fitted;
    try {
        fitted = core_release::withTunStack(document, stack);
    } catch (const std::invalid_argument& e) {
        return std::string("The tunnel configuration was refused: ") + e.what();
    }
    if (auto error = state_.writeFile(documentName, fitted))
        return "Cannot write the tunnel configuration: " + *error;
    state_.removeFile("cache.db");
    return std::nullopt;
}

// Under processLock: ends the helper's running core. Waiting for good on a process that ignores the
// termination signal would hold processLock, and with it every client, for ever: it gets the same grace
// as a stop, then the kill signal.
void HelperDelegate::stopRunningLocked(const std::string& announcement) {
    if (!singBoxProcess || !singBoxProcess->isRunning()) return;
    const pid_t old = singBoxProcess->processIdentifier();
    systemLog(LogPriority::info, "[Halvorn] " + announcement + " (PID " + pidText(old) + ")");
    singBoxProcess->terminate();
    if (!singBoxProcess->waitUntilExit(stopGrace)) {
        systemLog(LogPriority::warning, "[Halvorn] Force killing sing-box (PID " + pidText(old) + ")");
        singBoxProcess->forceKill();
        singBoxProcess->waitUntilExit();
    }
    singBoxProcess.reset();
    state_.removeFile(documentName);
}

// Under processLock, with no core of this run's own running.
void HelperDelegate::stopLeftoverLocked() {
    const pid_t pid = recorded_core::stopLeftover(state_, stopGrace);
    // Whether that core was ended here or had ended before, its document with the servers' credentials
    // is nobody's now.
    state_.removeFile(documentName);
    if (pid <= 0) return;
    systemLog(LogPriority::warning,
              "[Halvorn] Stopped sing-box left by an earlier run (PID " + pidText(pid) + ")");
    cleanUpRouting();
}

void HelperDelegate::stopLeftoverCore() {
    std::lock_guard guard(processLock);
    stopLeftoverLocked();
}

void HelperDelegate::processEnded(ProcessTask& task) {
    systemLog(LogPriority::info,
              "[Halvorn] sing-box exited with code " + std::to_string(task.terminationStatus()) +
                  " (reason: " + std::to_string(static_cast<int>(task.terminationReason())) + ")");
    std::lock_guard guard(processLock);
    // A core that closed cleanly has removed its rules itself. The clean-up runs under processLock, so
    // that no new core can be launched (and set up its own rules) meanwhile.
    // A core launched since, which set up rules of its own, is left alone.
    const bool unclean =
        task.terminationReason() != ProcessTask::TerminationReason::exit || task.terminationStatus() != 0;
    const bool successorRuns = singBoxProcess && singBoxProcess.get() != &task && singBoxProcess->isRunning();
    if (unclean && !successorRuns) cleanUpRouting();
    // The record names the last core launched: a successor's stays, this one's goes, also when a stop
    // has already let go of the process.
    if (singBoxProcess && singBoxProcess.get() != &task) return;
    singBoxProcess.reset();
    recorded_core::forget(state_);
    // The document is the one this core ran on (a successor's has returned above): it goes with it.
    state_.removeFile(documentName);
}

void HelperDelegate::cleanUpRouting() {
    const char* ip = "/sbin/ip";
    int removed = 0;
    for (const std::string family : {"-4", "-6"}) {
        const auto listed = runCommand(ip, {family, "rule", "show"}, std::chrono::seconds(5));
        if (!listed || listed->exitCode != 0) continue;
        for (const int priority : core_routing_rules::leftoverPriorities(listed->output)) {
            const auto deleted = runCommand(ip, {family, "rule", "del", "priority", std::to_string(priority)},
                                            std::chrono::seconds(5));
            if (deleted && deleted->exitCode == 0) ++removed;
        }
    }
    systemLog(LogPriority::info,
              "[Halvorn] Routing clean-up after sing-box: removed " + std::to_string(removed) + " rules");
}

// The user who launched the core may always stop it, even without the right to launch one by now: their
// session may have ended or become inactive, and a stop only gives the network back.
void HelperDelegate::stopSingBox(StopReply reply) {
    const PeerCredentials& caller = ClientConnection::requestingPeer();
    std::unique_lock lock(processLock);
    if (!mayEndCoreLocked(caller.userIdentifier)) {
        lock.unlock();
        reply(false, refusal("stop sing-box", caller, startedByAnother));
        return;
    }
    if (!singBoxProcess || !singBoxProcess->isRunning()) {
        stopLeftoverLocked();
        lock.unlock();
        reply(true, std::nullopt);
        return;
    }
    // One waiter follows the process: later stops only wait for its outcome, however many come.
    auto task = singBoxProcess;
    const bool followed = std::any_of(stopReplies_.begin(), stopReplies_.end(),
                                      [&task](const auto& owed) { return owed.first == task; });
    stopReplies_.emplace_back(task, std::move(reply));
    if (followed) return;
    systemLog(LogPriority::info,
              "[Halvorn] Stopping sing-box (PID " + pidText(task->processIdentifier()) + ")");
    task->terminate();
    lock.unlock();
    try {
        std::thread([self = shared_from_this(), task] { self->finishStop(task); }).detach();
    } catch (const std::system_error&) {
        finishStop(task);  // no thread to be had: this connection waits for the outcome itself
    }
}

// Follows the process this stop was asked for, not whatever runs by then: a launch that replaced it in
// the meantime has already ended it, and its successor must not be killed here.
void HelperDelegate::finishStop(const std::shared_ptr<ProcessTask>& task) {
    task->waitUntilExit(stopGrace);
    std::vector<StopReply> replies;
    {
        std::lock_guard guard(processLock);
        if (task->isRunning()) {
            systemLog(LogPriority::warning,
                      "[Halvorn] Force killing sing-box (PID " + pidText(task->processIdentifier()) + ")");
            task->forceKill();
            // Waited for, so that a request right after this one never takes it for a core left by an
            // earlier run.
            task->waitUntilExit();
            if (singBoxProcess == task) singBoxProcess.reset();
        }
        auto owed = std::stable_partition(stopReplies_.begin(), stopReplies_.end(),
                                          [&task](const auto& entry) { return entry.first != task; });
        for (auto it = owed; it != stopReplies_.end(); ++it) replies.push_back(std::move(it->second));
        stopReplies_.erase(owed, stopReplies_.end());
    }
    for (const auto& reply : replies) reply(true, std::nullopt);
}

// The failure is given whether or not the core still runs: between its FATAL line and its end a client
// that saw it end may ask before this helper has reaped it. Another user learns whether a core runs and
// nothing more: not its process, not its words, which may name the servers of the one who launched it.
void HelperDelegate::getStatus(StatusReply reply) {
    const PeerCredentials& caller = ClientConnection::requestingPeer();
    std::unique_lock lock(processLock);
    const bool running = singBoxProcess && singBoxProcess->isRunning();
    const bool owner = ownsCoreLocked(caller.userIdentifier);
    const pid_t pid = running && owner ? singBoxProcess->processIdentifier() : 0;
    if (!running) singBoxProcess.reset();
    auto failure = owner ? coreFailure() : std::nullopt;
    lock.unlock();
    reply(running, pid, std::move(failure));
}

bool HelperDelegate::ownsCoreLocked(uid_t user) const {
    return user == 0 || coreOwner_ == user;
}

bool HelperDelegate::mayEndCoreLocked(uid_t user) const {
    return !singBoxProcess || !singBoxProcess->isRunning() || ownsCoreLocked(user);
}

void HelperDelegate::getHelperVersion(VersionReply reply) {
    reply(helper_identity::version);
}

void HelperDelegate::shutdown() {
    {
        std::lock_guard guard(processLock);
        stopRunningLocked("Stopping sing-box");
        recorded_core::forget(state_);
    }
    std::lock_guard guard(blockLock);
    if (blockOwner_) removeBlockLocked("the helper is stopping");
}

// The addresses are checked one by one and only their canonical numeric form goes into the rules, which
// are this helper's own text: nothing the client sent reaches nft otherwise. Putting the block needs the
// same right as launching a core, and may not be done under a core another user runs.
void HelperDelegate::applyTrafficBlock(std::vector<std::string> servers, bool localNetwork,
                                       BlockReply reply) {
    const PeerCredentials& caller = ClientConnection::requestingPeer();
    if (auto why = authority_.refusalFor(caller)) return reply(false, refusal("block traffic", caller, *why));
    {
        std::lock_guard guard(processLock);
        if (!mayEndCoreLocked(caller.userIdentifier))
            return reply(false, refusal("block traffic", caller, startedByAnother));
    }
    const traffic_block::Allowance allowance{std::move(servers), localNetwork};
    if (auto why = traffic_block::refusalOf(allowance))
        return reply(false, "The traffic block was refused: " + *why);
    std::lock_guard guard(blockLock);
    if (auto error = firewall_.load(traffic_block::rulesetText(allowance))) {
        systemLog(LogPriority::error, "[Halvorn] Failed to block traffic: " + *error);
        return reply(false, "Cannot block traffic: " + *error);
    }
    blockOwner_ = caller.userIdentifier;
    systemLog(LogPriority::info, "[Halvorn] Traffic outside the tunnel blocked for UID " +
                                     std::to_string(caller.userIdentifier) + " (" +
                                     std::to_string(allowance.servers.size()) + " server addresses" +
                                     (localNetwork ? ", local network allowed)" : ")"));
    reply(true, std::nullopt);
}

// Only gives the network back, so the user who put the block may always remove it; anyone else needs the
// right to change the network.
void HelperDelegate::removeTrafficBlock(BlockReply reply) {
    const PeerCredentials& caller = ClientConnection::requestingPeer();
    bool owner = false;
    {
        std::lock_guard guard(blockLock);
        owner = caller.userIdentifier == 0 || blockOwner_ == caller.userIdentifier;
    }
    if (!owner)
        if (auto why = authority_.refusalFor(caller))
            return reply(false, refusal("remove the traffic block", caller, *why));
    std::lock_guard guard(blockLock);
    if (auto error = removeBlockLocked("UID " + std::to_string(caller.userIdentifier) + " asked"))
        return reply(false, "Cannot remove the traffic block: " + *error);
    reply(true, std::nullopt);
}

void HelperDelegate::removeLeftoverBlock() {
    std::lock_guard guard(blockLock);
    if (firewall_.holdsBlockTable()) removeBlockLocked("left by an earlier run of the helper");
}

std::optional<std::string> HelperDelegate::removeBlockLocked(const std::string& why) {
    if (auto error = firewall_.load(traffic_block::removalText())) {
        systemLog(LogPriority::error, "[Halvorn] Failed to remove the traffic block: " + *error);
        return error;
    }
    blockOwner_.reset();
    systemLog(LogPriority::info, "[Halvorn] Traffic block removed (" + why + ")");
    return std::nullopt;
}
