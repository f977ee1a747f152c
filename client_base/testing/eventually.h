// Test support: waiting in real time for something another thread does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vemba_testing {

// Polls `done` until it holds or `limit` has passed and returns its last
// answer. Real time, not the process clock (a test may have installed a fake
// one), and bounded, so a fault fails the test instead of hanging it.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace vemba_testing
