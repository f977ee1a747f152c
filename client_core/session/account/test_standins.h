// Test stand-ins of the neighbours the user-info store calls (neighbours.h):
// they count calls and let a test choose the outcome of an address-book load.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "client_core/common/messaging/message_jingle_thread.h"

namespace zindrok::account_test {

struct StandIns {
    // Set before the threads that use them start.
    static inline std::atomic<bool> reloadResult{true};
    static inline std::function<void()> duringReload;
    static inline std::shared_ptr<messaging::MessageJingleThread> processor;

    static inline std::atomic<int> reloads{0};
    static inline std::atomic<int> stops{0};
    static inline std::atomic<int> firstLoadEvents{0};
    static inline std::atomic<bool> firstLoadOnProcessor{false};
    static std::string pushUsername();
};

}  // namespace zindrok::account_test
