// A small frame ring for tests of the camera driver: a writer that finds no
// free buffer without waiting gets 3, as from the encoder's ring.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "client_core/media/mformat/frame_receiver.h"

namespace zindrok::video {

class TestFrameRing : public FrameReceiver {
  public:
    TestFrameRing(size_t buffers, size_t bytes)
        : buffers_(buffers, std::vector<uint8_t>(bytes)),
          full_(buffers, false),
          stamps_(buffers, 0) {}

    int lockBufferForWrite(int, uint8_t* index, int64_t*) override {
        std::lock_guard<std::mutex> lock(m_);
        for (size_t i = 0; i < full_.size(); ++i) {
            if (!full_[i] && !writing_[i]) {
                writing_[i] = true;
                *index = static_cast<uint8_t>(i);
                return 0;
            }
        }
        ++refused_;
        return 3;
    }
    int getBufferInfo(uint8_t index, void** data) override {
        *data = buffers_.at(index).data();
        return 0;
    }
    int setBufferTimestamp(uint8_t index, int64_t timestamp) override {
        std::lock_guard<std::mutex> lock(m_);
        stamps_.at(index) = timestamp;
        return 0;
    }
    int releaseWriteBuffer(uint8_t index) override {
        {
            std::lock_guard<std::mutex> lock(m_);
            writing_[index] = false;
            full_.at(index) = true;
            ++released_;
        }
        cv_.notify_all();
        return 0;
    }

    // Waits (bounded, generously) until `count` buffers were released.
    bool waitReleased(int count) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return released_ >= count; });
    }
    // The frames released so far, in buffer order; the ring then stays full.
    std::vector<std::vector<uint8_t>> filled() {
        std::lock_guard<std::mutex> lock(m_);
        std::vector<std::vector<uint8_t>> out;
        for (size_t i = 0; i < full_.size(); ++i)
            if (full_[i]) out.push_back(buffers_[i]);
        return out;
    }
    int released() {
        std::lock_guard<std::mutex> lock(m_);
        return released_;
    }
    int refused() {
        std::lock_guard<std::mutex> lock(m_);
        return refused_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<bool> full_;
    std::vector<bool> writing_ = std::vector<bool>(full_.size(), false);
    std::vector<int64_t> stamps_;
    int released_ = 0;
    int refused_ = 0;
};

}  // namespace zindrok::video
