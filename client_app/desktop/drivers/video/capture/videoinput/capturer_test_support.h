// A camera driver's callback object for tests: keeps every frame it is handed
// and notes how callbacks overlap.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client_app/desktop/drivers/video/capture/videoinput/capturer_cb.h"

namespace zindrok::video {

class RecordingCapturer : public CapturerCB {
  public:
    RecordingCapturer(size_t frameBytes, bool swap, bool flip)
        : buffer_(frameBytes), swap_(swap), flip_(flip) {}

    bool needSwapRB() override { return swap_; }
    bool needFlip() override { return flip_; }
    bool shouldRunCallBack() override { return run_.load(); }
    unsigned char* frameBuffer() override { return buffer_.data(); }
    bool threadStarted() override {
        ++threadStartedCalls;
        return true;
    }
    bool frameReady() override {
        inCallback = true;
        int active = ++(*activeCounter);
        int seen = maxActive->load();
        while (active > seen && !maxActive->compare_exchange_weak(seen, active)) {
        }
        if (slowFrame != 0 && frameCount() + 1 == slowFrame) {
            slowFrameStarted = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
        }
        if (eachFrameMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(eachFrameMs));
        {
            std::lock_guard<std::mutex> lock(m_);
            frames_.push_back(buffer_);
        }
        cv_.notify_all();
        --(*activeCounter);
        inCallback = false;
        return true;
    }

    void setRunning(bool run) { run_ = run; }

    bool waitForFrames(size_t count, int seconds = 5) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(seconds),
                            [&] { return frames_.size() >= count; });
    }
    size_t frameCount() {
        std::lock_guard<std::mutex> lock(m_);
        return frames_.size();
    }
    std::vector<std::vector<uint8_t>> frames() {
        std::lock_guard<std::mutex> lock(m_);
        return frames_;
    }

    // Callbacks running at once: shared between capturers to watch several
    // devices together.
    std::shared_ptr<std::atomic<int>> activeCounter = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> maxActive = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> inCallback{false};
    std::atomic<int> threadStartedCalls{0};
    // frameReady of this frame (1 = first) takes slowMs.
    size_t slowFrame = 0;
    int slowMs = 0;
    std::atomic<bool> slowFrameStarted{false};
    // Every frameReady takes this long.
    int eachFrameMs = 0;

  private:
    std::vector<uint8_t> buffer_;
    const bool swap_;
    const bool flip_;
    std::atomic<bool> run_{true};
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::vector<uint8_t>> frames_;
};

// The frame with its rows in reverse order (rows of width × 3 bytes).
inline std::vector<uint8_t> rowsReversed(const std::vector<uint8_t>& frame, int width) {
    const size_t row = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> out(frame.size());
    const size_t rows = frame.size() / row;
    for (size_t y = 0; y < rows; ++y) {
        std::copy_n(frame.begin() + row * y, row, out.begin() + row * (rows - 1 - y));
    }
    return out;
}

// The frame with bytes 0 and 2 of each pixel exchanged.
inline std::vector<uint8_t> redBlueSwapped(std::vector<uint8_t> frame) {
    for (size_t i = 0; i + 2 < frame.size(); i += 3) std::swap(frame[i], frame[i + 2]);
    return frame;
}

}  // namespace zindrok::video
