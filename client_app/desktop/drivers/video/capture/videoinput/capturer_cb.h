// What the capture library asks of the camera driver's callback object for
// every frame, on the camera's streaming thread, under the library's gate lock.
#pragma once

namespace zindrok::video {

class CapturerCB {
  public:
    virtual bool needSwapRB() = 0;             // exchange the red and blue bytes
    virtual bool needFlip() = 0;               // turn the rows upside down
    virtual bool shouldRunCallBack() = 0;      // false: the frame is not handed on
    virtual unsigned char* frameBuffer() = 0;  // where the next frame is written
    virtual bool frameReady() = 0;             // the frame in frameBuffer() is complete
    virtual bool threadStarted() = 0;          // before every frame

  protected:
    // Not deleted through this interface: the driver owns the concrete object.
    ~CapturerCB() = default;
};

}  // namespace zindrok::video
