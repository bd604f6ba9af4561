#include "platform/network_authority.h"

#include <grp.h>

#include <cerrno>
#include <vector>

#include "platform/command_output.h"
#include "platform/process_start_time.h"
#include "platform/system_log.h"
#include "platform/trusted_path.h"

namespace {

std::optional<gid_t> groupNamed(const std::string& name) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    int error = 0;
    while ((error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (std::size_t(1) << 24))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || found == nullptr) return std::nullopt;
    return found->gr_gid;
}

std::string userText(const PeerCredentials& peer) {
    return "user " + std::to_string(peer.userIdentifier);
}

}  // namespace

std::optional<std::string> NetworkAuthority::refusalFor(const PeerCredentials& peer) const {
    if (peer.userIdentifier == 0) return std::nullopt;
    const std::string ended =
        "the process that asked (PID " + std::to_string(peer.processIdentifier) + ") has ended";
    // Read by process id, the start time is the peer's only while the peer pinned at connect time still
    // exists; polkit then checks that process and no other that may later get its id.
    const auto started = processStartTime(peer.processIdentifier);
    if (!started || !peer.processAlive()) return ended;
    const PolkitAnswer answer = askPolkit(peer, *started);
    const std::string& action = settings_.actionIdentifier;
    switch (answer) {
        case PolkitAnswer::authorised:
            return std::nullopt;
        case PolkitAnswer::refused:
            return "polkit did not authorise " + userText(peer) + " for " + action;
        case PolkitAnswer::needsAuthentication:
            return "polkit authorises " + userText(peer) + " for " + action +
                   " only after an administrator's authentication, which the helper cannot ask for";
        case PolkitAnswer::none:
            break;
    }
    // A peer that ended while polkit was asked may have made it fail on purpose: the group decides only
    // for a process that still exists.
    if (!peer.processAlive()) return ended;
    const auto outside = outsideGroupBecause(peer);
    if (!outside) return std::nullopt;
    return *outside + " and no polkit authority answered for " + action;
}

NetworkAuthority::PolkitAnswer NetworkAuthority::askPolkit(const PeerCredentials& peer,
                                                           const std::string& startTime) const {
    const std::string& checker = settings_.checkerPath;
    std::string silence;
    if (auto why = untrustedBecause(checker, TrustedKind::executable)) {
        silence = checker + ": " + *why;
    } else {
        // "pid,start-time,uid": the form that names one process for good and the user it ran as when
        // it connected. No --allow-user-interaction: nobody could answer a question.
        const auto answer = runCommand(checker,
                                       {"--action-id", settings_.actionIdentifier, "--process",
                                        std::to_string(peer.processIdentifier) + "," + startTime + "," +
                                            std::to_string(peer.userIdentifier)},
                                       settings_.checkLimit);
        // pkcheck: 0 authorised, 1 not authorised, 2 only after authentication, 3 the authentication was
        // dismissed; 126 when it cannot reach the authority (or its arguments are malformed, which
        // ours are not), 127 when the authority failed to check.
        if (!answer) {
            silence = checker + " did not run or did not end within " +
                      std::to_string(settings_.checkLimit.count()) + " ms";
        } else if (answer->exitCode == 0) {
            return PolkitAnswer::authorised;
        } else if (answer->exitCode == 1 || answer->exitCode == 3) {
            return PolkitAnswer::refused;
        } else if (answer->exitCode == 2) {
            return PolkitAnswer::needsAuthentication;
        } else {
            silence = checker + " exited with " + std::to_string(answer->exitCode);
        }
    }
    systemLog(LogPriority::info, "[Halvorn] No polkit answer for UID " + std::to_string(peer.userIdentifier) +
                                     " (PID " + std::to_string(peer.processIdentifier) + "): " + silence +
                                     "; the group " + settings_.groupName + " decides");
    return PolkitAnswer::none;
}

std::optional<std::string> NetworkAuthority::outsideGroupBecause(const PeerCredentials& peer) const {
    const auto group = groupNamed(settings_.groupName);
    if (!group)
        return userText(peer) + " is not in the group " + settings_.groupName + " (no such group exists)";
    if (peer.memberOf(*group)) return std::nullopt;
    return userText(peer) + " is not in the group " + settings_.groupName;
}
