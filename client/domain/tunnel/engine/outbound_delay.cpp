#include "tunnel/engine/outbound_delay.h"

#include <optional>

#include "core/json_fields.h"

OutboundDelay readOutboundDelay(int status, const QByteArray& body, std::chrono::milliseconds elapsed,
                                std::chrono::milliseconds limit) {
    using Outcome = OutboundDelay::Outcome;
    if (status == 503 || status == 504) return {elapsed >= limit ? Outcome::timedOut : Outcome::failed, 0};
    if (status != 200) return {};
    const auto document = JsonFields::parse(std::string_view(body.constData(), size_t(body.size())));
    if (!document || !document->is_object()) return {};
    std::optional<qint64> delay;
    try {
        delay = JsonFields::optionalInteger(*document, "delay");
    } catch (const std::exception&) {
        return {};
    }
    if (!delay || *delay <= 0 || *delay > limit.count()) return {};
    return {Outcome::measured, int(*delay)};
}
