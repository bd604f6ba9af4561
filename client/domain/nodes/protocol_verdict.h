#pragma once

#include <functional>
#include <optional>

// Whether a real request got through a server over its own protocol: what a tunnel core's delay test
// found, beside the TCP connect time, which proves only that the server's port answers.
enum class ProtocolVerdict {
    passed,    // the request through the server was answered
    failed,    // the server refused, reset or did not speak its protocol properly
    timedOut,  // no answer within the delay test's time limit
};

// Receives one node's verdict, by node id, with the request's time when it passed.
using ProtocolResultHandler =
    std::function<void(int id, ProtocolVerdict verdict, std::optional<int> milliseconds)>;
