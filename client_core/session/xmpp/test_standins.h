// Counters of the test stand-ins (test_standins.cpp).
#pragma once

#include <atomic>

namespace zindrok::xmpp_test {

struct StandIns {
    static inline std::atomic<int> statsStarts{0};
    static inline std::atomic<int> natResets{0};
    static inline std::atomic<int> logouts{0};
};

}  // namespace zindrok::xmpp_test
