#pragma once

#include <QCoro/QCoroTask>
#include <chrono>
#include <stdexcept>

#include "account/auth_service.h"
#include "nodes/subscription_service.h"
#include "polling_wait.h"
#include "startup.h"

// Signs the client in to the demo environment's account and waits until its servers are listed and
// their latency test has ended.
inline QCoro::Task<void> signInToDemoAccount(Startup& startup) {
    co_await startup.auth().login(qEnvironmentVariable("TUNVEXA_DEMO_EMAIL"),
                                  qEnvironmentVariable("TUNVEXA_DEMO_PASSWORD"));
    const SubscriptionService& nodes = startup.subscription();
    if (!co_await waitUntil([&] { return !nodes.nodes().isEmpty() && !nodes.isPinging(); },
                            std::chrono::seconds(20)))
        throw std::runtime_error("the demo account's servers did not arrive");
}
