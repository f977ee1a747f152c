// Knobs and the call record of the call layer's stand-in (call_standins.cpp):
// the recording network manager. Every call it gets becomes one line, in
// order.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zindrok::qos {
class QOSController;
}

namespace zindrok::call_test {

struct CallStandIns {
    static inline std::mutex lock;
    static inline std::vector<std::string> lines;  // guarded by lock
    // Network managers made since the last reset; each is named by its number.
    static inline std::atomic<int> networksMade{0};
    // The candidate callback of the last network manager made.
    static inline std::function<void(const std::string&)> candidates;  // guarded by lock
    // The negotiation and channel-fail callbacks of the last start.
    static inline std::function<void(std::shared_ptr<qos::QOSController>)> negotiation;  // lock
    static inline std::function<void()> channelFail;                                     // lock

    static void useRecordingNetworkManagers();
    static void record(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
    }
    static std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> taken;
        taken.swap(lines);
        return taken;
    }
    // The lines that start with `prefix`, in order.
    static std::vector<std::string> taken_with(const std::vector<std::string>& all,
                                               const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& line : all) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }
    // Also makes the network managers recording ones (the real ones otherwise).
    static void reset() {
        useRecordingNetworkManagers();
        std::lock_guard<std::mutex> guard(lock);
        lines.clear();
        candidates = nullptr;
        negotiation = nullptr;
        channelFail = nullptr;
        networksMade = 0;
    }
};

}  // namespace zindrok::call_test
