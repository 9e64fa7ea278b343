// SPDX-License-Identifier: MIT
// The one way the tests wait: for a condition, up to a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// How long any wait in the tests may take before it fails. A deadline, not a wait: generous,
// because the suite must pass on one busy core as on many idle ones.
constexpr double waitDeadlineSeconds = 60;

// Looks at done() every pollSeconds until it holds (true) or the deadline passes (false). done()
// may do work of its own between looks, such as dispatching events or draining a pipe.
inline bool waitUntil(const std::function<bool()> &done, double seconds = waitDeadlineSeconds,
                      double pollSeconds = 0.02)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::duration<double>(pollSeconds));
    }
    return true;
}
