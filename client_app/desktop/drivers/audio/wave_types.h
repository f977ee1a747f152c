// What the wave-in and wave-out components share: a device-list entry and the
// blocking queue of buffer indices that the device callback feeds and the
// monitor thread drains.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "client_core/common/driver/audio.h"

namespace zindrok::audio {

inline constexpr int kWaveBufferCount = 10;
// Queued to end a monitor thread.
inline constexpr int32_t kExitFlag = -1;

struct WaveDeviceEntry {
    std::string name;  // UTF-8
    int32_t deviceNumber = 0;
};

// First-in first-out, used by the device's thread (push), the monitor thread
// (pop) and the thread that stops the component (push, pop).
class BufferIndexQueue {
  public:
    void push(int32_t value) {
        {
            std::lock_guard<std::mutex> l(m_);
            items_.push_back(value);
        }
        cv_.notify_one();
    }
    // Waits without a time limit while the queue is empty.
    int32_t pop() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return !items_.empty(); });
        int32_t value = items_.front();
        items_.pop_front();
        return value;
    }
    size_t size() {
        std::lock_guard<std::mutex> l(m_);
        return items_.size();
    }
    bool empty() { return size() == 0; }
    // Takes out every value without waiting.
    void clear() {
        std::lock_guard<std::mutex> l(m_);
        items_.clear();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<int32_t> items_;
};

}  // namespace zindrok::audio
