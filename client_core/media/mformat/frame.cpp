#include "client_core/media/mformat/frame.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "client_base/log/vemba_log.h"

namespace zindrok {
namespace {

constexpr uint32_t fourccWithLastByte(char a, char b, char c, uint8_t last) {
    return makeFourcc(a, b, c, static_cast<char>(last));
}

// Pool blocks start on this boundary so that every frame header is aligned.
constexpr size_t kBlockAlignment = 8;

size_t alignedBlockSize(size_t size) {
    return (size + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
}

// Planar 4:2:0: each plane turns on its own, the chroma planes at half size.
void rotatePlaneCounterClockwise(const uint8_t* src, unsigned srcWidth, unsigned srcHeight,
                                 uint8_t* dst) {
    const unsigned dstWidth = srcHeight;
    for (unsigned y = 0; y < srcHeight; ++y) {
        for (unsigned x = 0; x < srcWidth; ++x) {
            dst[static_cast<size_t>(srcWidth - 1 - x) * dstWidth + y] =
                src[static_cast<size_t>(y) * srcWidth + x];
        }
    }
}

}  // namespace

unsigned Frame::bytesPerPixel(uint32_t fourcc) {
    switch (fourcc) {
        case fourccWithLastByte('R', 'G', 'B', 15):
        case fourccWithLastByte('B', 'G', 'R', 15):
        case fourccWithLastByte('R', 'G', 'B', 16):
        case fourccWithLastByte('B', 'G', 'R', 16):
        case makeFourcc('I', '4', '2', '0'):
        case makeFourcc('N', 'V', '2', '1'):
        case makeFourcc('N', 'V', '1', '2'):
            return 2;
        case makeFourcc('R', 'G', 'B', ' '):
        case makeFourcc('B', 'G', 'R', ' '):
        case makeFourcc('T', 'V', '1', '2'):
            return 3;
        case makeFourcc('R', 'G', 'B', 'A'):
        case makeFourcc('B', 'G', 'R', 'A'):
        case makeFourcc('A', 'R', 'G', 'B'):
        case makeFourcc('A', 'B', 'G', 'R'):
            return 4;
        case makeFourcc('N', 'A', 'L', 'U'):
            return 1;
        default:
            return 0;
    }
}

Frame* Frame::create(unsigned width, unsigned height, uint32_t fourcc) {
    if (fourcc == kFourccNalu) {
        ZK_LOG_ERROR(FrameAllocator, "Wrong fourcc (NALU), use createNALUFrame() instead");
        return nullptr;
    }
    const unsigned bpp = bytesPerPixel(fourcc);
    if (bpp == 0) {
        ZK_LOG_ERROR(FrameAllocator, "unsupported pixel format fourcc=%d",
                     static_cast<int>(fourcc));
        return nullptr;
    }
    video::FrameAllocator* allocator = video::FrameAllocator::getInstance();
    if (allocator == nullptr) {
        ZK_LOG_ERROR(FrameAllocator, "can't get FrameAllocator");
        return nullptr;
    }
    const uint32_t contentSize = bpp * width * height;
    const size_t blockSize = sizeof(Frame) + contentSize;
    void* block = allocator->alloc(blockSize);
    if (block == nullptr) {
        ZK_LOG_ERROR(FrameAllocator, "FrameAllocator::alloc(%u) failed",
                     static_cast<unsigned>(blockSize));
        return nullptr;
    }
    auto* frame = static_cast<Frame*>(block);
    frame->timestamp = 0;
    frame->width = static_cast<uint16_t>(width);
    frame->height = static_cast<uint16_t>(height);
    frame->fourcc = fourcc;
    frame->stride = bpp * width;
    frame->size = contentSize;
    frame->capacity = contentSize;
    return frame;
}

Frame* Frame::createNALUFrame(uint32_t contentSize) {
    video::NaluFrameAllocator* allocator = video::NaluFrameAllocator::getInstance();
    if (allocator == nullptr) {
        ZK_LOG_ERROR(FrameAllocator, "can't get NaluFrameAllocator");
        return nullptr;
    }
    const size_t blockSize = sizeof(Frame) + contentSize;
    void* block = allocator->alloc(blockSize);
    if (block == nullptr) {
        ZK_LOG_ERROR(FrameAllocator, "NaluFrameAllocator::alloc(%u) failed",
                     static_cast<unsigned>(blockSize));
        return nullptr;
    }
    auto* frame = static_cast<Frame*>(block);
    frame->timestamp = 0;
    frame->width = 0;
    frame->height = 0;
    frame->fourcc = kFourccNalu;
    frame->stride = 0;
    frame->size = contentSize;
    frame->capacity = 0;
    return frame;
}

void Frame::release(Frame* frame) {
    if (frame == nullptr) return;
    if (frame->fourcc == kFourccNalu) {
        video::NaluFrameAllocator::getInstance()->dealloc(frame);
    } else {
        video::FrameAllocator::getInstance()->dealloc(frame);
    }
}

Frame* Frame::cloneAndRotate() const {
    Frame* rotated = create(height, width, fourcc);
    if (rotated == nullptr) return nullptr;
    rotated->timestamp = timestamp;
    const unsigned bpp = bytesPerPixel(fourcc);
    ZK_LOG_TRACE(FrameAllocator, "cloneAndRotate: bpp=%u", bpp);
    if (fourcc == kFourccI420) {
        // Moving 2-byte units would mix the planes: turn each plane instead.
        const uint8_t* src = data();
        uint8_t* dst = rotated->data();
        const size_t lumaSize = static_cast<size_t>(width) * height;
        const size_t chromaSize = static_cast<size_t>(width / 2) * (height / 2);
        rotatePlaneCounterClockwise(src, width, height, dst);
        rotatePlaneCounterClockwise(src + lumaSize, width / 2, height / 2, dst + lumaSize);
        rotatePlaneCounterClockwise(src + lumaSize + chromaSize, width / 2, height / 2,
                                    dst + lumaSize + chromaSize);
        return rotated;
    }
    if (bpp < 2 || bpp > 4) return rotated;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const uint8_t* from =
                data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bpp;
            uint8_t* to = rotated->data() + static_cast<size_t>(width - 1 - x) * rotated->stride +
                          static_cast<size_t>(y) * bpp;
            std::memcpy(to, from, bpp);
        }
    }
    return rotated;
}

namespace video {

NaluFrameAllocator* NaluFrameAllocator::getInstance() {
    static NaluFrameAllocator* instance = new NaluFrameAllocator();
    return instance;
}

void* NaluFrameAllocator::alloc(size_t size) { return std::malloc(size); }

void NaluFrameAllocator::dealloc(void* block) { std::free(block); }

FrameAllocator* FrameAllocator::getInstance() {
    static FrameAllocator* instance = new FrameAllocator();
    return instance;
}

void* FrameAllocator::alloc(size_t size) {
    pr::scoped_lock lock(m_mutex);
    if (size == 0) {
        ZK_LOG_WARN(FrameAllocator, "alloc(): zero size");
        return nullptr;
    }
    if (size != m_blockSize) {
        if (m_blockSize != 0 && m_freeBlocks.size() < kBlockCount) {
            ZK_LOG_WARN(FrameAllocator,
                        "alloc(%u): requested size != previous %u # of free blocks=%lu (max=%u)",
                        static_cast<unsigned>(size), static_cast<unsigned>(m_blockSize),
                        static_cast<unsigned long>(m_freeBlocks.size()), kBlockCount);
            return nullptr;
        }
        const size_t stride = alignedBlockSize(size);
        m_pool.assign(stride * kBlockCount, 0);
        m_freeBlocks.clear();
        for (unsigned i = 0; i < kBlockCount; ++i)
            m_freeBlocks.push_back(m_pool.data() + i * stride);
        m_blockSize = size;
    }
    if (m_freeBlocks.empty()) {
        ZK_LOG_WARN(FrameAllocator, "alloc(%u): no memory", static_cast<unsigned>(size));
        return nullptr;
    }
    void* block = m_freeBlocks.back();
    m_freeBlocks.pop_back();
    ZK_LOG_TRACE(
        FrameAllocator, "FrameAllocator::alloc(%u) returning %p, # of free blocks became %lu",
        static_cast<unsigned>(size), block, static_cast<unsigned long>(m_freeBlocks.size()));
    return block;
}

void FrameAllocator::dealloc(void* block) {
    if (block == nullptr) return;
    pr::scoped_lock lock(m_mutex);
    m_freeBlocks.push_back(block);
    ZK_LOG_TRACE(FrameAllocator, "FrameAllocator::dealloc(%p) # of free blocks became %lu", block,
                 static_cast<unsigned long>(m_freeBlocks.size()));
}

size_t FrameAllocator::freeCount() {
    pr::scoped_lock lock(m_mutex);
    return m_freeBlocks.size();
}

}  // namespace video
}  // namespace zindrok
