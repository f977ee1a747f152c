// Counters and knobs of the test stand-ins (tests/standins). The calls the
// stand-ins get are recorded in the account stand-ins' call list.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace zindrok::xmpp_test {

struct StandIns {
    static inline std::atomic<bool> animationRunning{false};
    static inline std::atomic<bool> kissSupported{true};
    // The call store's record ids by account id.
    static inline std::mutex lock;
    static inline std::map<std::string, std::string> recordIds;  // guarded by lock
};

}  // namespace zindrok::xmpp_test
