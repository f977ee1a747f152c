// Test stand-in of the receiver of the call replies: registered for the whole
// test process until a real call session manager replaces it, it records the
// calls it gets.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace zindrok::config_handlers_test {

struct StandIns {
    static inline std::mutex lock;
    // The reply receiver: one line per call, as "name(arg,arg)".
    static inline std::vector<std::string> managerCalls;

    static void reset() {
        std::lock_guard<std::mutex> guard(lock);
        managerCalls.clear();
    }
};

}  // namespace zindrok::config_handlers_test
