#include "client_core/media/mformat/buffer_chain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "client_base/sys/clock.h"

namespace zindrok::video {
namespace {

using pr::fake_clock;

TEST(BufferChainTest, InitSizesBuffersAndReportsFormat) {
    BufferChain chain;
    EXPECT_EQ(chain.getBufferCount(), 0);
    ASSERT_EQ(chain.init(4, 2, 12, 3), BufferChain::kOk);
    uint32_t width = 0, height = 0, bits = 0;
    uint8_t count = 0;
    EXPECT_EQ(chain.getFormat(&width, &height, &bits, &count), BufferChain::kOk);
    EXPECT_EQ(width, 4u);
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(bits, 12u);
    EXPECT_EQ(count, 3);

    uint8_t index = 99;
    ASSERT_EQ(chain.lockBufferForWrite(0, &index, nullptr), BufferChain::kOk);
    void* data = nullptr;
    ASSERT_EQ(chain.getBufferInfo(index, &data), BufferChain::kOk);
    std::memset(data, 7, 12);  // 4 x 2 x 12 / 8 bytes
    EXPECT_EQ(chain.getBufferInfo(3, &data), BufferChain::kBadIndex);
    EXPECT_EQ(chain.setBufferTimestamp(3, 1), BufferChain::kBadIndex);

    EXPECT_EQ(chain.uninit(), BufferChain::kOk);
    EXPECT_EQ(chain.getBufferCount(), 0);
    bool readLock = true, writeLock = true;
    chain.getLockState(&readLock, &writeLock);
    EXPECT_FALSE(readLock);
    EXPECT_FALSE(writeLock) << "uninit clears the locks";
}

TEST(BufferChainTest, PassesBuffersInOrderWithTheirTimestamps) {
    BufferChain chain;
    ASSERT_EQ(chain.init(2, 2, 8, 3), BufferChain::kOk);
    for (int64_t round = 0; round < 7; ++round) {  // wraps the ring twice
        uint8_t index = 0;
        ASSERT_EQ(chain.lockBufferForWrite(0, &index, nullptr), BufferChain::kOk);
        EXPECT_EQ(index, round % 3);
        EXPECT_EQ(chain.setBufferTimestamp(index, 1000 + round), BufferChain::kOk);
        ASSERT_EQ(chain.releaseWriteBuffer(index), BufferChain::kOk);
        EXPECT_EQ(chain.getFilledCount(), 1u);

        uint8_t readIndex = 0;
        int64_t timestamp = 0;
        ASSERT_EQ(chain.lockBufferForRead(0, &readIndex, &timestamp), BufferChain::kOk);
        EXPECT_EQ(readIndex, index);
        EXPECT_EQ(timestamp, 1000 + round);
        ASSERT_EQ(chain.releaseReadBuffer(readIndex), BufferChain::kOk);
        EXPECT_EQ(chain.getFilledCount(), 0u);
    }
}

TEST(BufferChainTest, FullRingMakesTheWriterWaitUntilItsTimeOut) {
    fake_clock clock;
    clock.install();
    BufferChain chain;
    ASSERT_EQ(chain.init(2, 2, 8, 3), BufferChain::kOk);
    for (uint8_t i = 0; i < 3; ++i) {
        uint8_t index = 0;
        ASSERT_EQ(chain.lockBufferForWrite(0, &index, nullptr), BufferChain::kOk);
        ASSERT_EQ(chain.releaseWriteBuffer(index), BufferChain::kOk);
    }
    EXPECT_EQ(chain.getFilledCount(), 3u);

    int result = -1;
    std::thread writer([&] {
        uint8_t index = 0;
        result = chain.lockBufferForWrite(500, &index, nullptr);
    });
    fake_clock::wait_for_sleepers(1);
    clock.advance(499);
    EXPECT_EQ(fake_clock::sleepers(), 1) << "still waiting before the time-out";
    clock.advance(1);
    writer.join();
    EXPECT_EQ(result, BufferChain::kTimeout);
}

TEST(BufferChainTest, ReaderReleaseWakesWaitingWriter) {
    fake_clock clock;
    clock.install();
    BufferChain chain;
    ASSERT_EQ(chain.init(2, 2, 8, 1), BufferChain::kOk);
    uint8_t index = 0;
    ASSERT_EQ(chain.lockBufferForWrite(0, &index, nullptr), BufferChain::kOk);
    ASSERT_EQ(chain.releaseWriteBuffer(index), BufferChain::kOk);

    int result = -1;
    std::thread writer([&] {
        uint8_t writeIndex = 0;
        int64_t stamp = 77;
        result = chain.lockBufferForWrite(10000, &writeIndex, &stamp);
    });
    fake_clock::wait_for_sleepers(1);
    uint8_t readIndex = 0;
    ASSERT_EQ(chain.lockBufferForRead(0, &readIndex, nullptr), BufferChain::kOk);
    ASSERT_EQ(chain.releaseReadBuffer(readIndex), BufferChain::kOk);
    writer.join();
    EXPECT_EQ(result, BufferChain::kOk);
    ASSERT_EQ(chain.releaseWriteBuffer(0), BufferChain::kOk);
    int64_t stamp = 0;
    ASSERT_EQ(chain.lockBufferForRead(0, &readIndex, &stamp), BufferChain::kOk);
    EXPECT_EQ(stamp, 77) << "the timestamp given to the write lock";
}

TEST(BufferChainTest, WrongReleaseIsRefusedAndKeepsTheLock) {
    BufferChain chain;
    ASSERT_EQ(chain.init(2, 2, 8, 3), BufferChain::kOk);
    EXPECT_EQ(chain.releaseWriteBuffer(0), BufferChain::kBadIndex) << "not locked";
    EXPECT_EQ(chain.releaseReadBuffer(0), BufferChain::kBadIndex) << "not locked";
    uint8_t index = 0;
    ASSERT_EQ(chain.lockBufferForWrite(0, &index, nullptr), BufferChain::kOk);
    EXPECT_EQ(chain.releaseWriteBuffer(index + 1), BufferChain::kBadIndex);
    bool readLock = true, writeLock = false;
    chain.getLockState(&readLock, &writeLock);
    EXPECT_TRUE(writeLock);
    EXPECT_FALSE(readLock);
    uint8_t second = 0;
    EXPECT_EQ(chain.lockBufferForWrite(0, &second, nullptr), BufferChain::kTimeout)
        << "one write lock at a time";
    EXPECT_EQ(chain.releaseWriteBuffer(index), BufferChain::kOk);
}

TEST(BufferChainTest, EmptyChainTimesOutAndRefusesEverything) {
    fake_clock clock;
    clock.install();
    BufferChain chain;
    uint8_t index = 0;
    void* data = nullptr;
    EXPECT_EQ(chain.lockBufferForWrite(0, &index, nullptr), BufferChain::kTimeout);
    EXPECT_EQ(chain.lockBufferForRead(0, &index, nullptr), BufferChain::kTimeout);
    EXPECT_EQ(chain.releaseWriteBuffer(0), BufferChain::kBadIndex);
    EXPECT_EQ(chain.releaseReadBuffer(0), BufferChain::kBadIndex);
    EXPECT_EQ(chain.getBufferInfo(0, &data), BufferChain::kBadIndex);
    EXPECT_EQ(chain.setBufferTimestamp(0, 5), BufferChain::kBadIndex);
}

TEST(BufferChainTest, WriterAndReaderThreadsPassEveryPicture) {
    BufferChain chain;
    ASSERT_EQ(chain.init(4, 4, 8, 3), BufferChain::kOk);
    constexpr int kPictures = 200;
    std::thread writer([&] {
        for (int i = 0; i < kPictures; ++i) {
            uint8_t index = 0;
            ASSERT_EQ(chain.lockBufferForWrite(60000, &index, nullptr), BufferChain::kOk);
            void* data = nullptr;
            ASSERT_EQ(chain.getBufferInfo(index, &data), BufferChain::kOk);
            std::memset(data, i & 0xFF, 16);
            chain.setBufferTimestamp(index, i);
            ASSERT_EQ(chain.releaseWriteBuffer(index), BufferChain::kOk);
        }
    });
    for (int i = 0; i < kPictures; ++i) {
        uint8_t index = 0;
        int64_t stamp = -1;
        ASSERT_EQ(chain.lockBufferForRead(60000, &index, &stamp), BufferChain::kOk);
        EXPECT_EQ(stamp, i);
        void* data = nullptr;
        ASSERT_EQ(chain.getBufferInfo(index, &data), BufferChain::kOk);
        EXPECT_EQ(static_cast<uint8_t*>(data)[15], i & 0xFF);
        ASSERT_EQ(chain.releaseReadBuffer(index), BufferChain::kOk);
    }
    writer.join();
}

}  // namespace
}  // namespace zindrok::video
