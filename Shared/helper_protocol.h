#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The operations the privileged helper exports to admitted clients, and their wire format on the
// helper's socket: one JSON object per line in both directions. A request carries an integer "id", the
// "operation" name and an "arguments" object; its reply carries the same "id" and the reply values of
// the operation. A request the helper cannot take is answered by a refusal ({"id", "refusal": text},
// "id" null when unknown) after which the helper closes that connection. A client the helper does not
// admit gets a refusal with a null id before any request.
class HelperXPCProtocol {
public:
    using LaunchReply = std::function<void(std::int32_t processIdentifier, std::optional<std::string> error)>;
    using StopReply = std::function<void(bool success, std::optional<std::string> error)>;
    // `failure` is the reason the current or last core gave when it failed (its FATAL line), when it gave
    // one.
    using StatusReply =
        std::function<void(bool running, std::int32_t processIdentifier, std::optional<std::string> failure)>;
    using VersionReply = std::function<void(std::string version)>;
    using BlockReply = StopReply;

    virtual ~HelperXPCProtocol() = default;

    // Each operation calls its reply exactly once, possibly later and on another thread.
    // `configuration` is the tunnel core's configuration document itself: the helper decides which
    // program runs, with which arguments and where, and rewrites every file location in the document.
    virtual void launchSingBox(std::string configuration, LaunchReply reply) = 0;
    virtual void stopSingBox(StopReply reply) = 0;
    virtual void getStatus(StatusReply reply) = 0;
    virtual void getHelperVersion(VersionReply reply) = 0;
    // Puts the firewall table that lets nothing leave outside the tunnel but to `servers` (IPv4 or IPv6
    // addresses, which the helper checks one by one) and, with `localNetwork`, the local network; replaces
    // the one in place.
    virtual void applyTrafficBlock(std::vector<std::string> servers, bool localNetwork, BlockReply reply) = 0;
    // Removes that table; succeeds when there is none.
    virtual void removeTrafficBlock(BlockReply reply) = 0;
};

namespace helper_protocol {

// Largest configuration document a launch may carry, and the longest line either side accepts (newline
// not counted): a document escaped as a JSON string grows at most twice (quotes, backslashes and the
// line breaks and tabs of its layout; other control characters cannot be in valid JSON), plus the
// request's own fields. Anything longer is not a request of ours.
inline constexpr std::size_t maxConfigurationSize = 1024 * 1024;
inline constexpr std::size_t maxFrameSize = 2 * maxConfigurationSize + 4096;
// Deepest nesting of arrays and objects a request may hold; ours hold two levels.
inline constexpr std::size_t maxRequestDepth = 8;

enum class Operation {
    launchSingBox,
    stopSingBox,
    getStatus,
    getHelperVersion,
    applyTrafficBlock,
    removeTrafficBlock
};

struct Request {
    std::int64_t id = 0;
    Operation operation = Operation::getHelperVersion;
    std::string configuration;  // only for launchSingBox
    // Only for applyTrafficBlock.
    std::vector<std::string> servers;
    bool localNetwork = false;
};

struct LaunchValues {
    std::int32_t processIdentifier = -1;
    std::optional<std::string> error;
};
struct StopValues {
    bool success = false;
    std::optional<std::string> error;
};
struct StatusValues {
    bool running = false;
    std::int32_t processIdentifier = 0;
    // Only on the wire when set, so that the reply is unchanged for a client that does not know it.
    std::optional<std::string> failure;
};
struct VersionValues {
    std::string version;
};
struct Refusal {
    std::string reason;
};
using ReplyValues = std::variant<LaunchValues, StopValues, StatusValues, VersionValues, Refusal>;

struct Reply {
    std::optional<std::int64_t> id;  // none on a refusal that belongs to no request
    ReplyValues values;
};

// A line that is not a well-formed request or reply. The message says what is wrong with it and never
// repeats the line itself.
class ProtocolError : public std::runtime_error {
public:
    ProtocolError(std::optional<std::int64_t> id, const std::string& what)
        : std::runtime_error(what), id_(id) {}
    // The request's id when it could be read, so that the refusal can name it.
    std::optional<std::int64_t> id() const { return id_; }

private:
    std::optional<std::int64_t> id_;
};

std::string_view operationName(Operation operation);

// Each encoder answers one line without its newline.
std::string encodeRequest(const Request& request);
std::string encodeReply(const Reply& reply);

// Strict readers: unknown operations, more servers than traffic_block::maxServers, missing or mistyped
// fields, strings holding a NUL byte, numbers out of range, nesting deeper than maxRequestDepth and a
// configuration over maxConfigurationSize raise ProtocolError.
Request decodeRequest(std::string_view line);
// `expected` is the operation of the request the reply answers; a refusal is accepted for any.
Reply decodeReply(std::string_view line, Operation expected);

// Carries out `request` on `object` and hands the encoded reply line to `send` when the operation
// replies (possibly later, on another thread).
void deliverRequest(HelperXPCProtocol& object, const Request& request,
                    std::function<void(const std::string& line)> send);

}  // namespace helper_protocol
