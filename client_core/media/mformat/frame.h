// Video frames: one picture or one H.264 NAL unit, a fixed header followed by
// the content in one block, and the two allocators the blocks come from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client_base/pr/mutex.h"

namespace zindrok {

// Four characters, the first in the lowest byte.
constexpr uint32_t makeFourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

inline constexpr uint32_t kFourccI420 = makeFourcc('I', '4', '2', '0');
inline constexpr uint32_t kFourccNalu = makeFourcc('N', 'A', 'L', 'U');

class Frame {
  public:
    uint32_t timestamp;
    uint16_t width;   // 0 for a NAL-unit frame
    uint16_t height;  // 0 for a NAL-unit frame
    uint32_t fourcc;
    uint32_t stride;    // bytes per row; 0 for a NAL-unit frame
    uint32_t size;      // bytes of content
    uint32_t capacity;  // bytes reserved for content; 0 for a NAL-unit frame

    // The content follows the header in the same block.
    uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this + 1); }

    // A picture frame from the frame pool; null (logged) for "NALU" or an
    // unsupported format, or when the pool has no block.
    static Frame* create(unsigned width, unsigned height, uint32_t fourcc);
    // A NAL-unit frame of `contentSize` bytes from the heap; the caller copies
    // the unit in and sets the timestamp.
    static Frame* createNALUFrame(uint32_t contentSize);
    // Returns the block to the allocator it came from; null is ignored.
    static void release(Frame* frame);
    // 0 for an unsupported format.
    static unsigned bytesPerPixel(uint32_t fourcc);

    // The picture turned 90 degrees counter-clockwise, in a new frame; null
    // when no frame could be made.
    Frame* cloneAndRotate() const;

    Frame() = delete;
};

static_assert(sizeof(Frame) == 24, "the frame header has a fixed layout");

namespace video {

class Allocator {
  public:
    virtual ~Allocator() = default;
    virtual void* alloc(size_t size) = 0;
    virtual void dealloc(void* block) = 0;
};

// Plain heap blocks for NAL-unit frames.
class NaluFrameAllocator : public Allocator {
  public:
    static NaluFrameAllocator* getInstance();
    void* alloc(size_t size) override;
    void dealloc(void* block) override;
};

// A pool of 22 blocks of one size, so steady-state video allocates nothing per
// picture. The pool is rebuilt for another size only while every block is free.
class FrameAllocator : public Allocator {
  public:
    static constexpr unsigned kBlockCount = 22;

    static FrameAllocator* getInstance();
    void* alloc(size_t size) override;
    void dealloc(void* block) override;

    size_t freeCount();

  private:
    pr::mutex m_mutex{"FrameAllocator"};
    std::vector<uint8_t> m_pool;      // guarded by m_mutex
    std::vector<void*> m_freeBlocks;  // LIFO; guarded by m_mutex
    size_t m_blockSize = 0;           // guarded by m_mutex
};

}  // namespace video
}  // namespace zindrok
