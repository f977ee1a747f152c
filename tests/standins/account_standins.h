// Test stand-ins of the neighbour the user-info store calls: the media-engine
// manager.
// They count calls and let a test choose outcomes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client_core/common/messaging/message_jingle_thread.h"

namespace zindrok::xmpp {
class MediaEngine;
}

namespace zindrok::account_test {

struct StandIns {
    // Set before the threads that use them start.
    static inline std::shared_ptr<messaging::MessageJingleThread> processor;
    // What the media-engine manager stand-in hands out as its media engine.
    static inline std::shared_ptr<xmpp::MediaEngine> mediaEngine;

    // The processor's view of its neighbours, set by a test before it posts.
    static inline std::atomic<int> engineState{0};
    static inline std::atomic<bool> inBackground{false};
    static std::set<int32_t>& swallowedTypes();  // guarded by the calls lock
    static bool isSwallowed(int32_t type);

    // Every call a neighbour stand-in gets, in order, as "name(args)".
    static void record(const std::string& call);
    static std::vector<std::string> calls();
    static void clearCalls();
    // Resets the knobs above and the call list.
    static void reset();
};

}  // namespace zindrok::account_test
