// The writer side of the encoder's frame ring: a writer locks a free buffer,
// fills it, stamps it and releases it to the reader.
#pragma once

#include <cstdint>

namespace zindrok::video {

class FrameReceiver {
  public:
    virtual ~FrameReceiver() = default;
    // 0 when a buffer was locked; `timeoutMs` 0 never waits (3: ring full).
    virtual int lockBufferForWrite(int timeoutMs, uint8_t* index, int64_t* timestamp) = 0;
    virtual int getBufferInfo(uint8_t index, void** data) = 0;
    virtual int setBufferTimestamp(uint8_t index, int64_t timestamp) = 0;
    virtual int releaseWriteBuffer(uint8_t index) = 0;
};

}  // namespace zindrok::video
