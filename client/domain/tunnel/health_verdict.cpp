/*
 * Maps one check's facts to a verdict: controller answer first, then the delay outcome, then the
 * figure.
 */
#include "tunnel/health_verdict.h"

HealthCheck::Verdict judgeHealth(const HealthFacts& facts, std::chrono::milliseconds slowThreshold) {
    using Verdict = HealthCheck::Verdict;
    if (!facts.coreAnswered) return Verdict::coreSilent;
    if (facts.delay.outcome != OutboundDelay::Outcome::measured) return Verdict::serverFailing;
    // A delay equal to the threshold still counts as stable.
    return facts.delay.milliseconds > slowThreshold.count() ? Verdict::slow : Verdict::stable;
}
