// Counters and knobs of the test stand-ins (tests/standins). The calls the
// stand-ins get are recorded in the account stand-ins' call list.
#pragma once

#include <atomic>

namespace zindrok::xmpp_test {

struct StandIns {
    static inline std::atomic<bool> animationRunning{false};
    static inline std::atomic<bool> kissSupported{true};
};

}  // namespace zindrok::xmpp_test
