// Test stand-ins of the dynamic-configuration store and of the receiver of
// the call replies: the store keeps its five maps and exchange state, the
// receiver (registered for the whole test process until a real call session
// manager replaces it) records the calls it gets.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zindrok::config_handlers_test {

struct StoredSetting {
    std::string name;
    std::string value;
    int kind = 0;
    bool operator==(const StoredSetting&) const = default;
};

struct StandIns {
    static inline std::mutex lock;
    // The store.
    static inline std::vector<StoredSetting> stored;  // every set_cfg_attr, in order
    static inline std::map<std::string, std::string> maps[5];
    static inline std::map<std::string, std::vector<std::string>> calleeLists;
    static inline int exchangeState = 0;
    static inline int extendedClears = 0;
    static inline int capabilityRefreshes = 0;
    // The reply receiver: one line per call, as "name(arg,arg)".
    static inline std::vector<std::string> managerCalls;

    static void reset() {
        std::lock_guard<std::mutex> guard(lock);
        stored.clear();
        for (auto& map : maps) map.clear();
        calleeLists.clear();
        exchangeState = 0;
        extendedClears = 0;
        capabilityRefreshes = 0;
        managerCalls.clear();
    }
};

}  // namespace zindrok::config_handlers_test
