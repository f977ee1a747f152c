#include "client_core/media/mformat/frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace zindrok {
namespace {

constexpr uint32_t kFourccRgba = makeFourcc('R', 'G', 'B', 'A');
constexpr uint32_t kFourccRgb565 = makeFourcc('R', 'G', 'B', 16);

TEST(FrameAllocatorTest, PoolServesOneSizeAndRebuildsOnlyWhenAllBlocksAreBack) {
    video::FrameAllocator* pool = video::FrameAllocator::getInstance();
    EXPECT_EQ(pool->alloc(0), nullptr) << "zero size";

    std::vector<void*> blocks;
    for (unsigned i = 0; i < video::FrameAllocator::kBlockCount; ++i) {
        void* block = pool->alloc(100);
        ASSERT_NE(block, nullptr) << "block " << i;
        blocks.push_back(block);
    }
    EXPECT_EQ(pool->alloc(100), nullptr) << "the 23rd block";

    pool->dealloc(blocks.back());
    blocks.pop_back();
    EXPECT_EQ(pool->alloc(200), nullptr) << "another size while blocks are out";
    void* again = pool->alloc(100);
    EXPECT_NE(again, nullptr) << "the returned block is served again";
    blocks.push_back(again);

    for (void* block : blocks) pool->dealloc(block);
    pool->dealloc(nullptr);
    EXPECT_EQ(pool->freeCount(), video::FrameAllocator::kBlockCount);
    void* rebuilt = pool->alloc(200);
    EXPECT_NE(rebuilt, nullptr) << "all free: the pool is rebuilt for the new size";
    EXPECT_EQ(pool->freeCount(), video::FrameAllocator::kBlockCount - 1);
    pool->dealloc(rebuilt);
}

TEST(FrameAllocatorTest, FreeListIsLastInFirstOut) {
    video::FrameAllocator* pool = video::FrameAllocator::getInstance();
    void* first = pool->alloc(64);
    void* second = pool->alloc(64);
    pool->dealloc(first);
    EXPECT_EQ(pool->alloc(64), first);
    pool->dealloc(second);
    EXPECT_EQ(pool->alloc(64), second);
    pool->dealloc(first);
    pool->dealloc(second);
}

TEST(FrameTest, CreateSetsHeaderByFormat) {
    struct Case {
        uint32_t fourcc;
        unsigned bytesPerPixel;
    };
    const Case cases[] = {
        {kFourccI420, 2},
        {makeFourcc('N', 'V', '1', '2'), 2},
        {kFourccRgb565, 2},
        {makeFourcc('R', 'G', 'B', ' '), 3},
        {makeFourcc('T', 'V', '1', '2'), 3},
        {kFourccRgba, 4},
        {makeFourcc('A', 'B', 'G', 'R'), 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Frame::bytesPerPixel(c.fourcc), c.bytesPerPixel);
        Frame* frame = Frame::create(6, 4, c.fourcc);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->timestamp, 0u);
        EXPECT_EQ(frame->width, 6);
        EXPECT_EQ(frame->height, 4);
        EXPECT_EQ(frame->fourcc, c.fourcc);
        EXPECT_EQ(frame->stride, c.bytesPerPixel * 6);
        EXPECT_EQ(frame->size, c.bytesPerPixel * 24);
        EXPECT_EQ(frame->capacity, frame->size);
        Frame::release(frame);
    }
    EXPECT_EQ(Frame::bytesPerPixel(kFourccNalu), 1u);
    EXPECT_EQ(Frame::bytesPerPixel(makeFourcc('Y', 'U', 'Y', '2')), 0u);
    EXPECT_EQ(Frame::create(6, 4, makeFourcc('Y', 'U', 'Y', '2')), nullptr);
    EXPECT_EQ(Frame::create(6, 4, kFourccNalu), nullptr);
}

TEST(FrameTest, NaluFrameHasOnlySizeAndFourcc) {
    Frame* frame = Frame::createNALUFrame(37);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->fourcc, kFourccNalu);
    EXPECT_EQ(frame->size, 37u);
    EXPECT_EQ(frame->width, 0);
    EXPECT_EQ(frame->height, 0);
    EXPECT_EQ(frame->stride, 0u);
    EXPECT_EQ(frame->capacity, 0u);
    frame->data()[36] = 0xAB;  // the whole content is writable
    const size_t freeBefore = video::FrameAllocator::getInstance()->freeCount();
    Frame::release(frame);
    EXPECT_EQ(video::FrameAllocator::getInstance()->freeCount(), freeBefore)
        << "NAL frames never enter the pool";
}

TEST(FrameTest, RotatesPackedPixelsCounterClockwise) {
    Frame* frame = Frame::create(2, 1, kFourccRgba);
    ASSERT_NE(frame, nullptr);
    frame->timestamp = 1234;
    const uint8_t a[4] = {1, 2, 3, 4};
    const uint8_t b[4] = {5, 6, 7, 8};
    std::copy(a, a + 4, frame->data());
    std::copy(b, b + 4, frame->data() + 4);

    Frame* rotated = frame->cloneAndRotate();
    ASSERT_NE(rotated, nullptr);
    EXPECT_EQ(rotated->width, 1);
    EXPECT_EQ(rotated->height, 2);
    EXPECT_EQ(rotated->timestamp, 1234u);
    EXPECT_EQ(std::vector<uint8_t>(rotated->data(), rotated->data() + 4),
              std::vector<uint8_t>(b, b + 4))
        << "top";
    EXPECT_EQ(std::vector<uint8_t>(rotated->data() + 4, rotated->data() + 8),
              std::vector<uint8_t>(a, a + 4))
        << "bottom";
    Frame::release(rotated);
    Frame::release(frame);
}

TEST(FrameTest, RotatesEachPlaneOfI420) {
    // 4 x 2 picture: luma 0..7 row by row, U plane 2 x 1 {20, 21}, V {30, 31}.
    Frame* frame = Frame::create(4, 2, kFourccI420);
    ASSERT_NE(frame, nullptr);
    const uint8_t picture[] = {0, 1, 2, 3, 4, 5, 6, 7, 20, 21, 30, 31};
    std::copy(std::begin(picture), std::end(picture), frame->data());

    Frame* rotated = frame->cloneAndRotate();
    ASSERT_NE(rotated, nullptr);
    ASSERT_EQ(rotated->width, 2);
    ASSERT_EQ(rotated->height, 4);
    // Column x, row y of the source goes to column y, row 3 - x.
    const uint8_t expected[] = {3, 7, 2, 6, 1, 5, 0, 4, 21, 20, 31, 30};
    EXPECT_EQ(std::vector<uint8_t>(rotated->data(), rotated->data() + sizeof(expected)),
              std::vector<uint8_t>(std::begin(expected), std::end(expected)));
    Frame::release(rotated);
    Frame::release(frame);
}

}  // namespace
}  // namespace zindrok
