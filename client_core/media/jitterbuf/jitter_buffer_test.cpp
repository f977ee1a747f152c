#include "client_core/media/jitterbuf/jitter_buffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "client_core/common/qos/qos_test_support.h"
#include "client_core/media/jitterbuf/rtp_test_packets.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"

namespace zindrok {
namespace {

using testing::nalUnit;
using testing::rtpPacket;

class JitterBufferTest : public qos::testing::QosTest {
  protected:
    void SetUp() override {
        QosTest::SetUp();
        log::configFromString("JitterBuffer=trace");
        buffer_.start([this](const network::buffer& packet) {
            delivered_.push_back(testing::sequenceOf(packet));
        });
    }
    void add(uint16_t seq, uint8_t nalType = 1) {
        buffer_.enqueue(rtpPacket(seq, 3000, nalUnit(nalType)));
    }

    JitterBuffer buffer_;
    std::vector<uint16_t> delivered_;
};

// Each case: (sequence number, ms to wait before it), then what has been
// delivered in the end.
struct Arrival {
    uint16_t seq;
    int64_t wait_ms;
    uint8_t nal_type;
};
struct JitterCase {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<uint16_t> delivered;
};

TEST_F(JitterBufferTest, DeliversInSequenceOrderAndGivesUpGapsAtTheirDeadlines) {
    const std::vector<JitterCase> cases = {
        {"reordered start", {{10, 0, 1}, {12, 0, 1}, {11, 0, 1}}, {}},
        {"fourth stored packet starts delivery",
         {{10, 0, 1}, {12, 0, 1}, {11, 0, 1}, {13, 0, 1}},
         {10, 11, 12, 13}},
        {"a gap waits while the packet behind it is young",
         {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}, {6, 0, 1}, {7, 299, 1}},
         {1, 2, 3, 4}},
        {"a gap is skipped once the packet behind it waited over 300 ms",
         {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}, {6, 0, 1}, {7, 301, 1}},
         {1, 2, 3, 4, 6, 7}},
        {"an SPS behind a gap goes after 20 ms, skipping older waiting packets",
         {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}, {6, 0, 1}, {8, 0, 7}, {9, 21, 1}},
         {1, 2, 3, 4, 8, 9}},
        {"the wrap from 65535 to 0 keeps the order and a late 65534 is old",
         {{65532, 0, 1},
          {65533, 0, 1},
          {65535, 0, 1},
          {0, 0, 1},
          {65534, 0, 1},
          {1, 0, 1},
          {65534, 0, 1}},
         {65532, 65533, 65534, 65535, 0, 1}},
        {"a stream starting at 40000 survives its wrap",
         {{40000, 0, 1}, {40001, 0, 1}, {40002, 0, 1}, {40003, 0, 1}},
         {40000, 40001, 40002, 40003}},
        {"packets from before the first, across the wrap, are old and the stream goes on",
         {{5, 0, 1}, {6, 0, 1}, {7, 0, 1}, {8, 0, 1}, {65530, 0, 1}, {65535, 0, 1}, {9, 0, 1}},
         {5, 6, 7, 8, 9}},
        {"a reordered start across the wrap is delivered in order",
         {{2, 0, 1}, {65534, 0, 1}, {65535, 0, 1}, {0, 0, 1}, {1, 0, 1}},
         {65534, 65535, 0, 1, 2}},
        {"a duplicate is dropped",
         {{5, 0, 1}, {6, 0, 1}, {6, 0, 1}, {7, 0, 1}, {8, 0, 1}},
         {5, 6, 7, 8}},
    };
    for (const JitterCase& c : cases) {
        SCOPED_TRACE(c.name);
        delivered_.clear();
        JitterBuffer fresh;
        fresh.start([this](const network::buffer& packet) {
            delivered_.push_back(testing::sequenceOf(packet));
        });
        for (const Arrival& a : c.arrivals) {
            clock_.advance(a.wait_ms);
            fresh.enqueue(rtpPacket(a.seq, 3000, nalUnit(a.nal_type)));
        }
        EXPECT_EQ(delivered_, c.delivered);
    }
}

TEST_F(JitterBufferTest, AStreamStartingHighKeepsDeliveringAfterItsWrap) {
    constexpr int kPackets = 30000;  // through 65535 and well beyond
    for (int i = 0; i < kPackets; ++i) add(static_cast<uint16_t>(40000 + i));
    ASSERT_EQ(delivered_.size(), static_cast<size_t>(kPackets));
    for (int i = 0; i < kPackets; ++i)
        ASSERT_EQ(delivered_[i], static_cast<uint16_t>(40000 + i)) << i;
    EXPECT_FALSE(qos::testing::logged("ignore old packets"));
}

TEST_F(JitterBufferTest, ShortPacketsAndPacketsBeforeStartAreRefusedBeforeTheyTouchState) {
    const std::vector<uint8_t> one_byte{0x61};
    network::buffer thirteen = rtpPacket(1, 0, one_byte);
    ASSERT_EQ(thirteen.size(), 13u);
    buffer_.enqueue(thirteen);
    EXPECT_TRUE(qos::testing::logged("JitterBuffer: Invalid RTP Packets with len 13"));
    // 14 bytes count as a stored packet (the fourth starts delivery).
    for (uint16_t s = 1; s <= 4; ++s) buffer_.enqueue(rtpPacket(s, 0, {0x61, 0x00}));
    EXPECT_EQ(delivered_, (std::vector<uint16_t>{1, 2, 3, 4}));
    // A header with CSRCs but nothing behind them carries no payload.
    network::buffer csrc_only = rtpPacket(5, 0, std::vector<uint8_t>(8, 0));
    csrc_only.data()[0] = static_cast<char>(0x82);
    buffer_.enqueue(csrc_only);
    EXPECT_EQ(qos::testing::count_logged("Invalid RTP Packets"), 2);

    JitterBuffer stopped;
    stopped.enqueue(rtpPacket(1, 0, nalUnit(1)));
    EXPECT_TRUE(qos::testing::logged("enqueue(): JitterBuffer has not been started"));
}

// Extended numbers start one cycle (65536) in.
TEST_F(JitterBufferTest, OldAndTooLatePacketsAreLoggedAndDropped) {
    for (uint16_t s = 300; s < 304; ++s) add(s);
    add(301);
    EXPECT_TRUE(qos::testing::logged("ignore old packets seq 65837"));
    // 600 slides the window past 344; 305 then lies below the window base.
    add(600);
    add(305);
    EXPECT_TRUE(qos::testing::logged("packet seq=65841 is too late or already in queue"));
    EXPECT_EQ(delivered_, (std::vector<uint16_t>{300, 301, 302, 303}));
}

TEST_F(JitterBufferTest, DeliveryBeginsEvenWhenTheSmallestFirstNumberWasNeverStored) {
    // 1000 is seen first, then a jump of over 256 slides it out of the window
    // during the first phase.
    add(1000);
    add(1400);
    add(1401);
    add(1402);
    EXPECT_EQ(delivered_, (std::vector<uint16_t>{1400, 1401, 1402}));
    add(1403);
    EXPECT_EQ(delivered_.back(), 1403);
}

TEST_F(JitterBufferTest, RestartEmptiesTheWindowAndStopRefuses) {
    add(1);
    add(2);
    buffer_.stop();
    add(3);
    EXPECT_TRUE(qos::testing::logged("enqueue(): JitterBuffer has not been started"));
    buffer_.start([this](const network::buffer& packet) {
        delivered_.push_back(testing::sequenceOf(packet));
    });
    for (uint16_t s = 10; s < 14; ++s) add(s);
    EXPECT_EQ(delivered_, (std::vector<uint16_t>{10, 11, 12, 13}));
}

TEST_F(JitterBufferTest, TheJitterStageMeasuresTheWaitInTheBuffer) {
    pipeline::VideoDelayCalc::initialize();
    auto* calc = pipeline::VideoDelayCalc::getInstance();
    ASSERT_NE(calc, nullptr);
    add(1);
    clock_.advance(30);
    add(2);
    add(3);
    add(4);
    EXPECT_EQ(calc->average(pipeline::VideoDelayCalc::kJitterBuffer), 7u);  // (30 + 0 + 0 + 0) / 4
    pipeline::VideoDelayCalc::shutdown();
}

}  // namespace
}  // namespace zindrok
