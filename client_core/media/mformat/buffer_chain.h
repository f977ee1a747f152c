// The ring of raw picture buffers between a camera capturer (the writer) and
// the encoding thread (the reader). Each side locks one buffer at a time;
// the lock operations wait, up to a time-out, for a free or a filled buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "client_base/pr/condition.h"
#include "client_base/pr/mutex.h"
#include "client_core/media/mformat/frame_receiver.h"

namespace zindrok::video {

class BufferChain : public FrameReceiver {
  public:
    // Result codes.
    static constexpr int kOk = 0;
    static constexpr int kBadIndex = 1;  // also: not locked
    static constexpr int kNoBuffer = 2;  // resize failed, or the buffer is empty
    static constexpr int kTimeout = 3;

    BufferChain() = default;
    ~BufferChain() override;

    BufferChain(const BufferChain&) = delete;
    BufferChain& operator=(const BufferChain&) = delete;

    // Writer side.
    uint8_t getBufferCount();
    int lockBufferForWrite(int timeoutMs, uint8_t* index, int64_t* timestamp) override;
    int getBufferInfo(uint8_t index, void** data) override;
    int setBufferTimestamp(uint8_t index, int64_t timestamp) override;
    int releaseWriteBuffer(uint8_t index) override;

    // Owner and reader side.
    int init(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint8_t numBuffers);
    int getFormat(uint32_t* width, uint32_t* height, uint32_t* bitsPerPixel, uint8_t* count);
    uint32_t getFilledCount();
    int lockBufferForRead(int timeoutMs, uint8_t* index, int64_t* timestamp);
    int getLockState(bool* readLock, bool* writeLock);
    int releaseReadBuffer(uint8_t index);
    int uninit();

  private:
    struct Entry {
        int64_t timestamp = 0;
        std::vector<uint8_t> bytes;
    };

    void uninitLocked();
    void reduceCounters();

    pr::mutex m_mutex{"BufferChain"};
    uint32_t m_indexForRead = 0;
    bool m_readLock = false;
    uint32_t m_indexForWrite = 0;
    bool m_writeLock = false;
    uint8_t m_count = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_bitsPerPixel = 0;
    std::vector<Entry> m_buffers;
    pr::condition m_spaceAvailable;
    pr::condition m_dataAvailable;
};

}  // namespace zindrok::video
