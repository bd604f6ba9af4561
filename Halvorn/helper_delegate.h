#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "helper_protocol.h"
#include "platform/client_connection.h"
#include "platform/process_task.h"
#include "platform/socket_listener.h"

// The helper's one object: it admits only clients whose code meets the signing requirement of the
// configured team, and carries out the four operations for them on the one tunnel-core process it owns.
class HelperDelegate : public ListenerDelegate,
                       public HelperXPCProtocol,
                       public std::enable_shared_from_this<HelperDelegate> {
public:
    HelperDelegate(std::string teamIdentifier, std::string trustAnchorPath);

    bool shouldAcceptNewConnection(SocketListener& listener,
                                   const std::shared_ptr<ClientConnection>& connection) override;

    void launchSingBox(std::string path, std::vector<std::string> arguments, std::string workingDirectory,
                       LaunchReply reply) override;
    void stopSingBox(StopReply reply) override;
    void getStatus(StatusReply reply) override;
    void getHelperVersion(VersionReply reply) override;

private:
    // How long a stopped process has to end after the termination signal: 30 checks 0.1 s apart.
    static constexpr int stopChecks = 30;
    static constexpr std::chrono::milliseconds stopCheckInterval{100};

    bool validateClient(const ClientConnection& connection);
    void finishStop(const std::shared_ptr<ProcessTask>& task, const StopReply& reply);
    void processEnded(ProcessTask& task);

    const std::string teamIdentifier_;
    const std::string trustAnchorPath_;

    // The tunnel-core process last launched that has not been seen to end; read and written only under
    // processLock.
    std::shared_ptr<ProcessTask> singBoxProcess;
    std::mutex processLock;
};
