#pragma once

#include <chrono>

#include "tunnel/engine/outbound_delay.h"
#include "tunnel/health_check.h"

// What one health check measured: whether the tunnel core's controller answered within the check's time
// limit, and, when it did, what the core's delay test through the selected server found.
struct HealthFacts {
    bool coreAnswered = false;
    OutboundDelay delay;
};

// The verdict on `facts`: a silent controller outweighs everything (the delay test would only have
// waited on the same frozen core); a figure above `slowThreshold` is slow; a test that failed, timed out
// or gave no verdict while the core answered is the server's failure.
HealthCheck::Verdict judgeHealth(const HealthFacts& facts, std::chrono::milliseconds slowThreshold);
