// The camera driver's callback object: on the camera's streaming thread it
// turns each captured RGB24 frame into I420 in the next free buffer of the
// encoder's frame ring.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "client_app/desktop/drivers/video/capture/videoinput/capturer_cb.h"

namespace zindrok::video {

class FrameReceiver;

using FrameArray = std::shared_ptr<unsigned char[]>;

class WinCapturerCB : public CapturerCB {
  public:
    using Transform = std::function<void(FrameArray&, FrameArray&, FrameArray&)>;
    using Converter = std::function<bool(int, int, const unsigned char*, unsigned char*)>;

    // The three arrays are the driver's members, read at every call.
    WinCapturerCB(FrameArray* source, FrameArray* crop, FrameArray* display, bool swapRB, bool flip,
                  FrameReceiver* receiver, Transform transposeTransform,
                  Transform straightTransform, Converter converter);

    bool needSwapRB() override { return swapRB_; }
    bool needFlip() override { return flip_; }
    bool shouldRunCallBack() override { return running_.load(std::memory_order_acquire); }
    unsigned char* frameBuffer() override { return source_->get(); }
    // Converts into a ring buffer taken without waiting; a full ring drops
    // the frame (false).
    bool frameReady() override;
    // Registers the streaming thread with the runtime on its first frame.
    bool threadStarted() override;

    void setTransposeCrop(bool transpose) { transposeCrop_.store(transpose); }
    bool transposeCrop() const { return transposeCrop_.load(); }
    void setRunning(bool running) { running_.store(running, std::memory_order_release); }
    // After each conversion the camera frame is copied to `latest` under
    // `latestMutex` (`bytes` long). Set while the object does not run.
    void setLatestFrame(FrameArray* latest, std::mutex* latestMutex, size_t bytes) {
        latest_ = latest;
        latestMutex_ = latestMutex;
        latestBytes_ = bytes;
    }
    void setEncodeSize(int width, int height) {
        encodeWidth_ = width;
        encodeHeight_ = height;
    }

  private:
    FrameArray* source_;
    FrameArray* crop_;
    FrameArray* display_;
    const bool swapRB_;
    const bool flip_;
    std::atomic<bool> running_{false};
    std::atomic<bool> transposeCrop_{false};
    bool threadRegistered_ = false;  // streaming thread only
    FrameReceiver* receiver_;
    Transform transposeTransform_;
    Transform straightTransform_;
    Converter converter_;
    // Set while the object does not run.
    int encodeWidth_ = 0;
    int encodeHeight_ = 0;
    FrameArray* latest_ = nullptr;
    std::mutex* latestMutex_ = nullptr;
    size_t latestBytes_ = 0;
};

}  // namespace zindrok::video
