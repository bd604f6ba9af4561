/*
 * Converts helper requests and replies to and from single-line JSON and hands decoded requests to
 * a HelperXPCProtocol object. A request holds an id, an operation name and an arguments object.
 * Decoding checks nesting depth, types, ranges and sizes, and throws ProtocolError carrying the id
 * once it is known. A reply holds the id plus fields chosen by the values it carries, or a
 * refusal, and never names its operation, so decodeReply must be told which one was sent.
 * deliverRequest gives each object method a callback that encodes and sends the reply when the
 * method answers.
 */
#include "helper_protocol.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "json_nesting.h"
#include "traffic_block.h"

namespace helper_protocol {

namespace {

using Json = nlohmann::json;

// One table serves both directions: operationName scans it for encoding, and decodeRequest matches
// incoming names against it. An Operation without a row here encodes with an empty name and cannot
// be decoded.
constexpr std::pair<Operation, std::string_view> operationNames[] = {
    {Operation::launchSingBox, "launchSingBox"},
    {Operation::stopSingBox, "stopSingBox"},
    {Operation::getStatus, "getStatus"},
    {Operation::getHelperVersion, "getHelperVersion"},
    {Operation::applyTrafficBlock, "applyTrafficBlock"},
    {Operation::removeTrafficBlock, "removeTrafficBlock"},
};

Json parseObject(std::string_view line, const char* what) {
    // Depth is checked on the raw text before the parser runs. No id is known yet, so the error
    // carries none.
    if (!nestingDepthWithin(line, maxRequestDepth))
        throw ProtocolError(std::nullopt, std::string(what) + " is nested too deeply");
    // Without exceptions, malformed input becomes a discarded value, which is turned into a
    // ProtocolError here.
    Json doc = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) throw ProtocolError(std::nullopt, std::string(what) + " is not valid JSON");
    if (!doc.is_object()) throw ProtocolError(std::nullopt, std::string(what) + " is not a JSON object");
    return doc;
}

// Reads an integer field within [low, high]; the JSON number must be an integer, not a fraction.
std::int64_t integerField(const Json& object, const char* key, std::int64_t low, std::int64_t high,
                          std::optional<std::int64_t> id) {
    auto it = object.find(key);
    if (it == object.end()) throw ProtocolError(id, std::string("\"") + key + "\" is missing");
    bool inRange = false;
    std::int64_t value = 0;
    // Non-negative integer literals are stored as unsigned, so only `high` matters here: 2^63 is
    // out of range rather than wrapping. `low` is not compared because every caller in this file
    // passes zero or less. A fraction such as 1.5 is neither kind of integer and fails as not an
    // integer.
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        inRange = u <= static_cast<std::uint64_t>(high);
        value = static_cast<std::int64_t>(u);
    } else if (it->is_number_integer()) {
        value = it->get<std::int64_t>();
        inRange = value >= low && value <= high;
    } else {
        throw ProtocolError(id, std::string("\"") + key + "\" must be an integer");
    }
    if (!inRange) throw ProtocolError(id, std::string("\"") + key + "\" is out of range");
    return value;
}

// Strings end up in files and log lines, where an embedded NUL would silently cut them short.
std::string checkedString(const Json& value, const std::string& name, std::optional<std::int64_t> id) {
    // Anything other than a JSON string fails with the given name, so an array element is reported
    // under its array's name.
    if (!value.is_string()) throw ProtocolError(id, "\"" + name + "\" must be a string");
    std::string text = value.get<std::string>();
    if (text.find('\0') != std::string::npos) throw ProtocolError(id, "\"" + name + "\" holds a NUL byte");
    return text;
}

std::string stringField(const Json& object, const char* key, std::optional<std::int64_t> id) {
    auto it = object.find(key);
    if (it == object.end()) throw ProtocolError(id, std::string("\"") + key + "\" is missing");
    return checkedString(*it, key, id);
}

bool boolField(const Json& object, const char* key) {
    auto it = object.find(key);
    // Used only for replies, so the error carries no id; missing and wrongly typed values give the
    // same message.
    if (it == object.end() || !it->is_boolean())
        throw ProtocolError(std::nullopt, std::string("\"") + key + "\" must be a boolean");
    return it->get<bool>();
}

std::optional<std::string> optionalStringField(const Json& object, const char* key) {
    auto it = object.find(key);
    // Null counts as absent, matching how optionalText writes an empty value.
    if (it == object.end() || it->is_null()) return std::nullopt;
    return checkedString(*it, key, std::nullopt);
}

Json optionalText(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

constexpr std::int64_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

}  // namespace

std::string_view operationName(Operation operation) {
    for (const auto& [op, name] : operationNames)
        if (op == operation) return name;
    // Gives an empty name for an operation without a row in the table.
    return {};
}

std::string encodeRequest(const Request& request) {
    Json arguments = Json::object();
    // Only launch and traffic-block requests carry arguments; every other operation sends an empty
    // object.
    if (request.operation == Operation::launchSingBox) arguments["configuration"] = request.configuration;
    if (request.operation == Operation::applyTrafficBlock) {
        arguments["servers"] = request.servers;
        arguments["localNetwork"] = request.localNetwork;
    }
    Json doc = {
        {"id", request.id}, {"operation", operationName(request.operation)}, {"arguments", arguments}};
    // No indentation keeps the message on one line, and invalid UTF-8 is replaced rather than
    // making dump throw.
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string encodeReply(const Reply& reply) {
    // A reply with no id is written with null, which decodeReply reads back as no id.
    Json doc = {{"id", reply.id ? Json(*reply.id) : Json(nullptr)}};
    std::visit(
        [&doc](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, LaunchValues>) {
                doc["processIdentifier"] = v.processIdentifier;
                doc["error"] = optionalText(v.error);
            } else if constexpr (std::is_same_v<T, StopValues>) {
                doc["success"] = v.success;
                doc["error"] = optionalText(v.error);
            } else if constexpr (std::is_same_v<T, StatusValues>) {
                doc["running"] = v.running;
                doc["processIdentifier"] = v.processIdentifier;
                // Unlike `error`, `failure` is left out when empty rather than written as null;
                // decodeReply treats both forms as none.
                if (v.failure) doc["failure"] = *v.failure;
            } else if constexpr (std::is_same_v<T, VersionValues>) {
                doc["version"] = v.version;
            } else {
                // Any alternative not matched above is written as a refusal with its reason.
                doc["refusal"] = v.reason;
            }
        },
        reply.values);
    // Error texts come from the system and may hold bytes that are not UTF-8; they must not stop the reply.
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Request decodeRequest(std::string_view line) {
    const Json doc = parseObject(line, "request");
    Request request;
    // The id must be a non-negative integer that fits in int64. Until it is read, errors cannot
    // name it.
    request.id = integerField(doc, "id", 0, std::numeric_limits<std::int64_t>::max(), std::nullopt);
    // From here on every error carries the id, so the client can match the error to its request.
    const std::optional<std::int64_t> id = request.id;

    auto op = doc.find("operation");
    if (op == doc.end() || !op->is_string()) throw ProtocolError(id, "\"operation\" must be a string");
    const auto& name = op->get_ref<const std::string&>();
    bool known = false;
    // The loop does not stop at a match, which is harmless because the table's names are distinct.
    for (const auto& [candidate, candidateName] : operationNames) {
        if (candidateName == name) {
            request.operation = candidate;
            known = true;
        }
    }
    if (!known) throw ProtocolError(id, "unknown operation");

    // A missing "arguments" acts as an empty object. It is static so the pointer stays valid after
    // this block, and operations without arguments then need none.
    static const Json noArguments = Json::object();
    const Json* arguments = &noArguments;
    if (auto it = doc.find("arguments"); it != doc.end()) {
        if (!it->is_object()) throw ProtocolError(id, "\"arguments\" must be an object");
        arguments = &*it;
    }
    if (request.operation == Operation::launchSingBox) {
        request.configuration = stringField(*arguments, "configuration", id);
        // The limit is on the decoded string's length in bytes, checked once the whole string has
        // been read and NUL-checked.
        if (request.configuration.size() > maxConfigurationSize)
            throw ProtocolError(
                id, "\"configuration\" is longer than " + std::to_string(maxConfigurationSize) + " bytes");
    }
    if (request.operation == Operation::applyTrafficBlock) {
        auto servers = arguments->find("servers");
        if (servers == arguments->end() || !servers->is_array())
            throw ProtocolError(id, "\"servers\" must be an array");
        // The count is checked before any element is read, so an oversized list is refused without
        // converting its entries.
        if (servers->size() > traffic_block::maxServers)
            throw ProtocolError(id, "\"servers\" holds more than " +
                                        std::to_string(traffic_block::maxServers) + " addresses");
        // Every entry must be a NUL-free string; an error names "servers" rather than the entry's
        // position.
        for (const auto& server : *servers) request.servers.push_back(checkedString(server, "servers", id));
        auto local = arguments->find("localNetwork");
        if (local == arguments->end() || !local->is_boolean())
            throw ProtocolError(id, "\"localNetwork\" must be a boolean");
        request.localNetwork = local->get<bool>();
    }
    return request;
}

Reply decodeReply(std::string_view line, Operation expected) {
    const Json doc = parseObject(line, "reply");
    Reply reply;
    // The id is optional in a reply, but when present and not null it must still be a non-negative
    // integer.
    if (auto it = doc.find("id"); it != doc.end() && !it->is_null())
        reply.id = integerField(doc, "id", 0, std::numeric_limits<std::int64_t>::max(), std::nullopt);

    // A refusal wins over every other field and may come without an id, so it is checked before
    // the id requirement below.
    if (doc.contains("refusal")) {
        reply.values = Refusal{stringField(doc, "refusal", std::nullopt)};
        return reply;
    }
    if (!reply.id) throw ProtocolError(std::nullopt, "\"id\" is missing");
    // Which fields are required depends on the operation the caller sent. Both traffic-block
    // operations reply in the same success-and-error shape as stop.
    switch (expected) {
        case Operation::launchSingBox:
            // The int32 range is checked before the cast, so the narrowing cannot change the
            // value.
            reply.values = LaunchValues{static_cast<std::int32_t>(integerField(
                                            doc, "processIdentifier", int32Min, int32Max, std::nullopt)),
                                        optionalStringField(doc, "error")};
            break;
        case Operation::stopSingBox:
        case Operation::applyTrafficBlock:
        case Operation::removeTrafficBlock:
            reply.values = StopValues{boolField(doc, "success"), optionalStringField(doc, "error")};
            break;
        case Operation::getStatus:
            reply.values = StatusValues{boolField(doc, "running"),
                                        static_cast<std::int32_t>(integerField(
                                            doc, "processIdentifier", int32Min, int32Max, std::nullopt)),
                                        optionalStringField(doc, "failure")};
            break;
        case Operation::getHelperVersion:
            reply.values = VersionValues{stringField(doc, "version", std::nullopt)};
            break;
    }
    return reply;
}

namespace {

// The reply of every operation that answers with success and an error text.
template <typename Answer>
HelperXPCProtocol::StopReply successAnswer(Answer answer) {
    // The callback keeps its own copy of `answer`, so it remains callable for as long as the
    // object holds it.
    return [answer](bool success, std::optional<std::string> error) {
        answer(StopValues{success, std::move(error)});
    };
}

}  // namespace

void deliverRequest(HelperXPCProtocol& object, const Request& request,
                    std::function<void(const std::string& line)> send) {
    const std::int64_t id = request.id;
    // It captures the id and the send function by value, so the callbacks carry everything they
    // need even if called after deliverRequest returns.
    auto answer = [id, send](ReplyValues values) { send(encodeReply(Reply{id, std::move(values)})); };
    // Each case adapts the method's callback arguments to the matching values struct; nothing is
    // sent until the object calls that callback.
    switch (request.operation) {
        case Operation::launchSingBox:
            object.launchSingBox(request.configuration,
                                 [answer](std::int32_t pid, std::optional<std::string> error) {
                                     answer(LaunchValues{pid, std::move(error)});
                                 });
            break;
        case Operation::stopSingBox:
            object.stopSingBox(successAnswer(answer));
            break;
        case Operation::getStatus:
            object.getStatus([answer](bool running, std::int32_t pid, std::optional<std::string> failure) {
                answer(StatusValues{running, pid, std::move(failure)});
            });
            break;
        case Operation::getHelperVersion:
            object.getHelperVersion(
                [answer](std::string version) { answer(VersionValues{std::move(version)}); });
            break;
        case Operation::applyTrafficBlock:
            object.applyTrafficBlock(request.servers, request.localNetwork, successAnswer(answer));
            break;
        case Operation::removeTrafficBlock:
            object.removeTrafficBlock(successAnswer(answer));
            break;
    }
}

}  // namespace helper_protocol
