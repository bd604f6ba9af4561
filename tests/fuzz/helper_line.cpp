// The helper protocol's readers, on lines framed as both ends frame them: up to a newline, at most
// maxFrameSize bytes, and no line without its newline. The helper reads requests until one is refused;
// the client reads one reply, here as the answer to each operation. What a reader accepts must encode to a
// line that reads back to the same encoding.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "helper_protocol.h"

namespace {

using namespace helper_protocol;

bool readRequest(std::string_view line) {
    Request request;
    try {
        request = decodeRequest(line);
    } catch (const ProtocolError&) {
        return false;
    }
    const std::string encoded = encodeRequest(request);
    if (encodeRequest(decodeRequest(encoded)) != encoded) std::abort();
    return true;
}

void readReply(std::string_view line) {
    for (const Operation expected : {Operation::launchSingBox, Operation::stopSingBox, Operation::getStatus,
                                     Operation::getHelperVersion}) {
        Reply reply;
        try {
            reply = decodeReply(line, expected);
        } catch (const ProtocolError&) {
            continue;
        }
        const std::string encoded = encodeReply(reply);
        if (encodeReply(decodeReply(encoded, expected)) != encoded) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view pending(reinterpret_cast<const char*>(data), size);
    for (bool first = true;; first = false) {
        const std::size_t end = pending.find('\n');
        if (end == std::string_view::npos || end > maxFrameSize) break;
        const std::string_view line = pending.substr(0, end);
        pending.remove_prefix(end + 1);
        if (first) readReply(line);
        if (!readRequest(line)) break;
    }
    return 0;
}
