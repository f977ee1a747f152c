#include "client_core/media/jitterbuf/depack_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "client_core/common/qos/qos_test_support.h"
#include "client_core/media/jitterbuf/rtp_test_packets.h"

namespace zindrok {
namespace {

// A queue nobody takes from, to watch the marks.
class WatchedQueue : public SyncMsgQueue<DecoderTaskMsg> {
  public:
    using SyncMsgQueue::dequeue;
};

DecoderTaskMsg packetMessage() {
    DecoderTaskMsg m;
    m.packet = testing::rtpPacket(1, 0, testing::nalUnit(1));
    return m;
}

TEST(SyncMsgQueueTest, DropsAboveTheHighMarkUntilDrainedToTheLowMark) {
    log::initialize();
    WatchedQueue queue;
    for (int i = 0; i < 33; ++i) ASSERT_TRUE(queue.enqueue(packetMessage())) << i;
    EXPECT_FALSE(queue.enqueue(packetMessage()));  // 33 queued: dropped
    DecoderTaskMsg end;
    end.kind = DecoderTaskMsg::kEnd;
    EXPECT_TRUE(queue.enqueue(end));  // the end message is never dropped
    // Still dropping while more than 2 are queued.
    while (queue.size() > 3) queue.dequeue();
    EXPECT_FALSE(queue.enqueue(packetMessage()));
    queue.dequeue();
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_TRUE(queue.enqueue(packetMessage()));
    EXPECT_TRUE(queue.enqueue(packetMessage()));
    log::uninit();
}

TEST(DepackTaskTest, HandlesPacketsOnItsThreadUntilStoppedAndStartsAgain) {
    log::initialize();
    DepackTask task;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint16_t> handled;
    auto handler = [&](const network::buffer& packet) {
        std::lock_guard<std::mutex> guard(lock);
        handled.push_back(testing::sequenceOf(packet));
        changed.notify_all();
    };
    // Packets still queued when stop begins may be dropped: wait for them.
    auto waitFor = [&](size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30),
                                [&] { return handled.size() >= count; });
    };
    ASSERT_EQ(task.start(handler), 0);
    EXPECT_EQ(task.start(handler), 0);  // a second start changes nothing
    for (uint16_t s = 1; s <= 20; ++s) task.post(testing::rtpPacket(s, 0, testing::nalUnit(1)));
    ASSERT_TRUE(waitFor(20));
    task.stop();
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(handled.size(), 20u);
        EXPECT_EQ(handled.back(), 20);
    }
    task.stop();
    ASSERT_EQ(task.start(handler), 0);
    task.post(testing::rtpPacket(99, 0, testing::nalUnit(1)));
    ASSERT_TRUE(waitFor(21));
    task.stop();
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(handled.back(), 99);
    log::uninit();
}

TEST(DepackTaskTest, StopWhilePacketsFlowNeverCallsAnEmptiedHandler) {
    log::initialize();
    for (int round = 0; round < 20; ++round) {
        DepackTask task;
        std::atomic<int> calls{0};
        ASSERT_EQ(task.start([&](const network::buffer&) { ++calls; }), 0);
        std::thread feeder([&] {
            for (int i = 0; i < 200; ++i)
                task.post(testing::rtpPacket(static_cast<uint16_t>(i), 0, testing::nalUnit(1)));
        });
        task.stop();
        feeder.join();
        EXPECT_LE(calls.load(), 200);
    }
    log::uninit();
}

}  // namespace
}  // namespace zindrok
