#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core_output.h"
#include "core_release.h"
#include "helper_protocol.h"
#include "platform/client_connection.h"
#include "platform/firewall_rules.h"
#include "platform/network_authority.h"
#include "platform/process_task.h"
#include "platform/socket_listener.h"
#include "platform/state_directory.h"

// The helper's one object: it admits only clients whose code meets the signing requirement of the
// configured team (at connection and again at every request), and carries out the four operations for
// them on the one tunnel-core process it owns, and on the one firewall table that blocks traffic outside
// the tunnel.
//
// What it runs as root is decided here, not by the client: the tunnel core installed at `corePath`
// (root's own, like every directory above it), with the arguments "run -c <document>" in the state
// directory, a clean environment, and the configuration the client sent if CoreDocument accepts it. Any
// local caller could therefore ask for every operation without gaining anything but this: a core routes
// every user's traffic. So a launch is carried out only for a user the network authority allows, and
// only the user who launched the core (or root) may stop it, replace it or learn more of it than that
// it runs. The signature check narrows which program may ask.
class HelperDelegate : public ListenerDelegate,
                       public HelperXPCProtocol,
                       public std::enable_shared_from_this<HelperDelegate> {
public:
    struct Settings {
        std::string teamIdentifier;
        std::string trustAnchorPath;
        std::string corePath;
        // The nftables program that puts and removes the traffic block, root's own like the core.
        std::string nftPath = "/usr/sbin/nft";
        // How often the core's output file is looked at while it runs, and the size past which it is
        // emptied.
        std::chrono::milliseconds outputCheckPeriod = core_output::sizeCheckPeriod;
        std::size_t outputSizeLimit = core_output::sizeLimit;
        NetworkAuthority::Settings networkAuthority{};
    };

    HelperDelegate(Settings settings, StateDirectory state);

    bool shouldAcceptNewConnection(SocketListener& listener,
                                   const std::shared_ptr<ClientConnection>& connection) override;

    void launchSingBox(std::string configuration, LaunchReply reply) override;
    void stopSingBox(StopReply reply) override;
    void getStatus(StatusReply reply) override;
    void getHelperVersion(VersionReply reply) override;
    void applyTrafficBlock(std::vector<std::string> servers, bool localNetwork, BlockReply reply) override;
    void removeTrafficBlock(BlockReply reply) override;

    // Ends a tunnel core left running by an earlier run of the helper; logs what it stopped.
    void stopLeftoverCore();
    // Removes a traffic block an earlier run of the helper left in place: no client has asked this run
    // for one, and one that still wants it puts it back when it connects again.
    void removeLeftoverBlock();
    // Ends the tunnel core before the helper itself ends: the same grace as a stop, then the kill signal;
    // and removes the traffic block, so that a stopped or removed helper never leaves the machine cut off.
    void shutdown();

private:
    // How long a stopped process has to end after the termination signal before the kill signal.
    static constexpr std::chrono::milliseconds stopGrace{3000};
    static constexpr const char* documentName = "sing-box-config.json";
    static constexpr const char* outputName = "sing-box.log";

    bool validateClient(const ClientConnection& connection);
    // What the installed core's own "version" says the document needs, asked again only when the file
    // has changed; an error text when the core does not answer like sing-box.
    std::variant<core_release::Fit, std::string> checkCoreLocked();
    std::optional<std::string> prepareLaunch(const std::string& document, const std::string& stack);
    // Removes the routing rules a core that did not close cleanly left behind, and logs it.
    void cleanUpRouting();
    void stopRunningLocked(const std::string& announcement);
    void stopLeftoverLocked();
    void finishStop(const std::shared_ptr<ProcessTask>& task);
    // Keeps the output file of `task` within its size limit until the task ends.
    void boundOutput(const std::shared_ptr<ProcessTask>& task) const;
    // The reason the current or last core gave for failing, read back from its output.
    std::optional<std::string> coreFailure() const;
    void processEnded(ProcessTask& task);
    // Under processLock: whether `user` launched the core last launched, or is root.
    bool ownsCoreLocked(uid_t user) const;
    // Under processLock: whether `user` may end what runs now (nothing, or a core they own).
    bool mayEndCoreLocked(uid_t user) const;
    // Under blockLock: removes the table and logs why; the reason when it could not be removed.
    std::optional<std::string> removeBlockLocked(const std::string& why);

    const Settings settings_;
    const StateDirectory state_;
    const NetworkAuthority authority_;
    const FirewallRules firewall_;

    // The tunnel-core process last launched that has not been seen to end, and the replies owed to the
    // stops of each process being stopped; read and written only under processLock.
    std::shared_ptr<ProcessTask> singBoxProcess;
    std::vector<std::pair<std::shared_ptr<ProcessTask>, StopReply>> stopReplies_;
    // The user who launched the core last launched, kept after it has ended for the reason it gave; under
    // processLock too.
    std::optional<uid_t> coreOwner_;
    std::mutex processLock;

    // The last answer of checkCoreLocked and the file it was for (modification time and inode).
    struct CheckedCore {
        std::int64_t modifiedNanoseconds = -1;
        std::uint64_t inode = 0;
        core_release::Fit fit;
    };
    std::optional<CheckedCore> checkedCore_;

    // The user who put the traffic block in place, while it is; under blockLock.
    std::optional<uid_t> blockOwner_;
    std::mutex blockLock;
};
