#include "client_app/desktop/drivers/video/capture/win_capturer_cb.h"

#include <cstring>

#include "client_base/pr/thread.h"
#include "client_base/sys/clock.h"
#include "client_core/media/mformat/frame_receiver.h"

namespace zindrok::video {

WinCapturerCB::WinCapturerCB(FrameArray* source, FrameArray* crop, FrameArray* display, bool swapRB,
                             bool flip, FrameReceiver* receiver, Transform transposeTransform,
                             Transform straightTransform, Converter converter)
    : source_(source),
      crop_(crop),
      display_(display),
      swapRB_(swapRB),
      flip_(flip),
      receiver_(receiver),
      transposeTransform_(std::move(transposeTransform)),
      straightTransform_(std::move(straightTransform)),
      converter_(std::move(converter)) {}

bool WinCapturerCB::frameReady() {
    if (receiver_ == nullptr) return false;
    uint8_t index = 0;
    if (receiver_->lockBufferForWrite(0, &index, nullptr) != 0) return false;
    void* data = nullptr;
    receiver_->getBufferInfo(index, &data);
    receiver_->setBufferTimestamp(index, pr::wall_ms());
    if (transposeCrop_.load())
        transposeTransform_(*source_, *crop_, *display_);
    else
        straightTransform_(*source_, *crop_, *display_);
    bool ok =
        converter_(encodeWidth_, encodeHeight_, display_->get(), static_cast<unsigned char*>(data));
    // The preview's copy is made before the frame is handed on.
    if (latest_ != nullptr && *latest_ && source_->get() != nullptr) {
        std::lock_guard<std::mutex> lock(*latestMutex_);
        std::memcpy(latest_->get(), source_->get(), latestBytes_);
    }
    // The buffer goes to the reader whether or not the conversion worked.
    receiver_->releaseWriteBuffer(index);
    return ok;
}

bool WinCapturerCB::threadStarted() {
    if (!threadRegistered_) {
        pr::thread::register_current_thread("direct_show thread");
        threadRegistered_ = true;
    }
    return true;
}

}  // namespace zindrok::video
