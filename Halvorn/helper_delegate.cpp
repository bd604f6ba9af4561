#include "helper_delegate.h"

#include <thread>

#include "platform/code_requirement.h"
#include "platform/guest_code.h"
#include "platform/main_bundle.h"
#include "platform/system_log.h"

namespace {

std::string pidText(pid_t pid) {
    return std::to_string(pid);
}

}  // namespace

HelperDelegate::HelperDelegate(std::string teamIdentifier, std::string trustAnchorPath)
    : teamIdentifier_(std::move(teamIdentifier)), trustAnchorPath_(std::move(trustAnchorPath)) {}

bool HelperDelegate::shouldAcceptNewConnection(SocketListener&,
                                               const std::shared_ptr<ClientConnection>& connection) {
    if (!validateClient(*connection)) {
        systemLog("[Halvorn] Rejected XPC connection from PID " + pidText(connection->processIdentifier()));
        return false;
    }
    connection->setExportedObject(this);
    connection->setInvalidationHandler([] { systemLog("[Halvorn] XPC connection invalidated"); });
    connection->resume();
    return true;
}

bool HelperDelegate::validateClient(const ClientConnection& connection) {
    const pid_t pid = connection.processIdentifier();
    const auto code = GuestCode::forPeer(connection.peerCredentials());
    if (!code) {
        systemLog("[Halvorn] Failed to get SecCode for PID " + pidText(pid));
        return false;
    }
    const auto requirement = CodeRequirement::create(teamIdentifier_, trustAnchorPath_);
    if (!requirement) {
        systemLog("[Halvorn] Failed to create SecRequirement");
        return false;
    }
    const CodeCheckStatus status = requirement->checkValidity(*code);
    if (status == CodeCheckStatus::satisfied) return true;
    systemLog("[Halvorn] Code signing validation failed: " + std::to_string(static_cast<int>(status)));
    return false;
}

void HelperDelegate::launchSingBox(std::string path, std::vector<std::string> arguments,
                                   std::string workingDirectory, LaunchReply reply) {
    std::unique_lock lock(processLock);
    if (singBoxProcess && singBoxProcess->isRunning()) {
        const pid_t old = singBoxProcess->processIdentifier();
        systemLog("[Halvorn] Stopping existing sing-box (PID " + pidText(old) + ")");
        singBoxProcess->terminate();
        // Waiting for good on a process that ignores the termination signal would hold processLock, and
        // with it every client, for ever: it gets the same grace as a stop, then the kill signal.
        if (!singBoxProcess->waitUntilExit(stopChecks * stopCheckInterval)) {
            systemLog("[Halvorn] Force killing sing-box (PID " + pidText(old) + ")");
            singBoxProcess->forceKill();
            singBoxProcess->waitUntilExit();
        }
        singBoxProcess.reset();
    }

    auto task = ProcessTask::create(std::move(path), std::move(arguments), std::move(workingDirectory));
    task->setTerminationHandler([weak = weak_from_this()](ProcessTask& ended) {
        if (auto self = weak.lock()) self->processEnded(ended);
    });
    if (auto error = task->launch()) {
        lock.unlock();
        systemLog("[Halvorn] Failed to launch sing-box: " + *error);
        reply(-1, *error);
        return;
    }
    singBoxProcess = task;
    const pid_t pid = task->processIdentifier();
    lock.unlock();
    systemLog("[Halvorn] sing-box started, PID=" + pidText(pid));
    reply(pid, std::nullopt);
}

void HelperDelegate::processEnded(ProcessTask& task) {
    systemLog("[Halvorn] sing-box exited with code " + std::to_string(task.terminationStatus()) +
              " (reason: " + std::to_string(static_cast<int>(task.terminationReason())) + ")");
    std::lock_guard guard(processLock);
    if (singBoxProcess.get() == &task) singBoxProcess.reset();
}

void HelperDelegate::stopSingBox(StopReply reply) {
    std::unique_lock lock(processLock);
    if (!singBoxProcess || !singBoxProcess->isRunning()) {
        lock.unlock();
        reply(true, std::nullopt);
        return;
    }
    auto task = singBoxProcess;
    systemLog("[Halvorn] Stopping sing-box (PID " + pidText(task->processIdentifier()) + ")");
    task->terminate();
    lock.unlock();
    std::thread([self = shared_from_this(), task, reply = std::move(reply)] {
        self->finishStop(task, reply);
    }).detach();
}

// Follows the process this stop was asked for, not whatever runs by then: a launch that replaced it in
// the meantime has already ended it, and its successor must not be killed here.
void HelperDelegate::finishStop(const std::shared_ptr<ProcessTask>& task, const StopReply& reply) {
    for (int check = 0; check < stopChecks; ++check) {
        std::this_thread::sleep_for(stopCheckInterval);
        bool running;
        {
            std::lock_guard guard(processLock);
            running = singBoxProcess == task && task->isRunning();
        }
        if (!running) {
            reply(true, std::nullopt);
            return;
        }
    }
    {
        std::lock_guard guard(processLock);
        if (singBoxProcess == task && task->isRunning()) {
            systemLog("[Halvorn] Force killing sing-box (PID " + pidText(task->processIdentifier()) + ")");
            task->forceKill();
            singBoxProcess.reset();
        }
    }
    reply(true, std::nullopt);
}

void HelperDelegate::getStatus(StatusReply reply) {
    std::unique_lock lock(processLock);
    if (singBoxProcess && singBoxProcess->isRunning()) {
        const pid_t pid = singBoxProcess->processIdentifier();
        lock.unlock();
        reply(true, pid);
        return;
    }
    singBoxProcess.reset();
    lock.unlock();
    reply(false, 0);
}

void HelperDelegate::getHelperVersion(VersionReply reply) {
    reply(MainBundle::textValue("CFBundleVersion").value_or("0"));
}
