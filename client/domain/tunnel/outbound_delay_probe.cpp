/*
 * Times a list of servers through the core over a few parallel lanes that share one queue. Each
 * lane takes the next target, awaits its test and reports the outcome. The probe returns once
 * every lane has run out of targets.
 */
#include "tunnel/outbound_delay_probe.h"

#include <memory>
#include <vector>

namespace {

// Shared by all lanes; `next` is the index of the first target no lane has taken yet.
struct Queue {
    QList<OutboundDelayTarget> targets;
    qsizetype next = 0;
};

// One of the parallel lanes: takes the next target until none is left.
QCoro::Task<void> drain(std::shared_ptr<Queue> queue, OutboundDelayTest test,
                        ProtocolResultHandler onResult) {
    while (queue->next < queue->targets.size()) {
        // The index advances before the await, so a lane resuming meanwhile takes the following
        // target and none is tested twice.
        const OutboundDelayTarget target = queue->targets[queue->next++];
        const OutboundDelay delay = co_await test(target.tag);
        switch (delay.outcome) {
            case OutboundDelay::Outcome::measured:
                onResult(target.id, ProtocolVerdict::passed, delay.milliseconds);
                break;
            case OutboundDelay::Outcome::failed:
                onResult(target.id, ProtocolVerdict::failed, std::nullopt);
                break;
            case OutboundDelay::Outcome::timedOut:
                onResult(target.id, ProtocolVerdict::timedOut, std::nullopt);
                break;
            // No verdict means no report, and the target is not retried.
            case OutboundDelay::Outcome::unknown:
                break;
        }
    }
}

}  // namespace

QCoro::Task<void> probeOutboundDelays(QList<OutboundDelayTarget> targets, OutboundDelayTest test,
                                      int maxInFlight, ProtocolResultHandler onResult) {
    auto queue = std::make_shared<Queue>(Queue{std::move(targets), 0});
    std::vector<QCoro::Task<void>> lanes;
    // The lane count is min(maxInFlight, targets). With 5 targets and maxInFlight 3, there are 3
    // lanes; with maxInFlight 0, nothing is tested.
    for (int i = 0; i < maxInFlight && i < queue->targets.size(); ++i)
        lanes.push_back(drain(queue, test, onResult));
    // Each lane is awaited in turn, so the probe completes only after the last lane has drained.
    for (auto& lane : lanes) co_await std::move(lane);
}
