#include "client_core/common/qos/StreamStat.h"

#include <gtest/gtest.h>

#include <vector>

#include "client_base/sys/clock.h"
#include "client_core/common/qos/QCTypes.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"

namespace zindrok::qos {
namespace {

class StreamStatTest : public ::testing::Test {
  protected:
    StreamStatTest() { clock_.install(); }

    std::shared_ptr<StreamStat> stat(int type, int direction) {
        return StreamStat::create(type, direction, &send_window_, &recv_window_);
    }
    std::vector<uint64_t> loss_set(const StreamStat& s) {
        return std::vector<uint64_t>(s.m_loss_set.begin(), s.m_loss_set.end());
    }
    std::vector<uint64_t> requests(const StreamStat& s) {
        std::vector<uint64_t> out;
        s.get_retransmit_req(out);
        return out;
    }

    pr::fake_clock clock_;
    RateWindow send_window_{1000};
    RateWindow recv_window_{1000};
};

TEST_F(StreamStatTest, ReceivingVideoTracksLossesAndRequestsThemOnce) {
    auto s = stat(QC_STREAM_VIDEO, QC_DIR_RECV);
    for (uint64_t seq : {1, 2, 5}) s->on_recv(seq * 40, seq, 100);
    EXPECT_EQ(s->m_lost_count, 2u);
    EXPECT_EQ(s->m_burst_lost, 1u);
    EXPECT_EQ(loss_set(*s), (std::vector<uint64_t>{3, 4}));
    EXPECT_EQ(requests(*s), (std::vector<uint64_t>{3}));  // 4 waits for a packet two newer
    s->clear_retransmit_req();

    s->on_recv(120, 3, 100);  // late
    EXPECT_EQ(s->m_lost_count, 1u);
    EXPECT_EQ(s->m_burst_lost, 0u);
    EXPECT_EQ(loss_set(*s), (std::vector<uint64_t>{4}));
    EXPECT_TRUE(requests(*s).empty());

    s->on_recv(240, 6, 100);
    EXPECT_EQ(requests(*s), (std::vector<uint64_t>{4}));
    s->clear_retransmit_req();
    s->on_recv(280, 7, 100);
    EXPECT_TRUE(requests(*s).empty());  // asked once only
    EXPECT_EQ(s->m_recv_count, 6u);
    EXPECT_EQ(s->m_recv_bytes, 600u);
    EXPECT_EQ(s->m_last_seq, 7u);
    EXPECT_EQ(s->m_newest_ts, 280u);
}

TEST_F(StreamStatTest, GapsKeepTheTenHighestNumbers) {
    struct Case {
        const char* what;
        std::vector<uint64_t> seqs;
        uint32_t lost, burst;
        std::vector<uint64_t> set;
    };
    const Case cases[] = {
        {"a gap of one", {1, 3}, 1, 0, {2}},
        {"twelve in one gap", {1, 14}, 12, 11, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {"the first packet counts from 1", {4}, 3, 2, {1, 2, 3}},
        {"a peer's long jump",
         {1, 1u << 31, (1u << 31) + 2},
         (1u << 31) - 1,
         (1u << 31) - 3,
         {(1u << 31) - 9, (1u << 31) - 8, (1u << 31) - 7, (1u << 31) - 6, (1u << 31) - 5,
          (1u << 31) - 4, (1u << 31) - 3, (1u << 31) - 2, (1u << 31) - 1, (1u << 31) + 1}},
        {"repeats change nothing", {1, 2, 2, 1, 3}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        auto s = stat(QC_STREAM_AUDIO, QC_DIR_RECV);
        for (uint64_t seq : c.seqs) s->on_recv(seq, seq, 10);
        EXPECT_EQ(s->m_lost_count, c.lost) << c.what;
        EXPECT_EQ(s->m_burst_lost, c.burst) << c.what;
        EXPECT_EQ(loss_set(*s), c.set) << c.what;
        std::vector<uint64_t> out{99};
        EXPECT_FALSE(s->get_retransmit_req(out)) << c.what;  // audio never asks
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST_F(StreamStatTest, ReceiverReportsGiveLossRatios) {
    auto s = stat(QC_STREAM_VIDEO, QC_DIR_SEND);
    s->update_recver_report(1000, 100, 90, 9000, 10, 4);
    EXPECT_EQ(s->m_loss_rate, 1000u);
    EXPECT_EQ(s->m_random_lost, 6u);
    EXPECT_EQ(s->m_burst_lost, 4u);
    EXPECT_EQ(s->m_recent_loss_rate, 1000u);
    EXPECT_EQ(s->m_recent_random_loss_rate, 600u);

    // Without burst_lost every new loss counts as random; a lower count adds none.
    s->update_recver_report(1100, 110, 100, 10000, 12, std::nullopt);
    EXPECT_EQ(s->m_random_lost, 8u);
    EXPECT_EQ(s->m_recent_loss_rate, 1666u);  // 2 lost of 12
    s->update_recver_report(1200, 120, 110, 11000, 11, std::nullopt);
    EXPECT_EQ(s->m_random_lost, 8u);
    EXPECT_EQ(s->m_recent_loss_rate, 0u);

    // Counts whose products overflow 32 bits.
    auto big = stat(QC_STREAM_VIDEO, QC_DIR_SEND);
    big->update_recver_report(0, 0, 3000000000u, 0, 1000000000u, 0u);
    EXPECT_EQ(big->m_loss_rate, 2500u);
}

TEST_F(StreamStatTest, OwnDropsAreNotNetworkLoss) {
    auto s = stat(QC_STREAM_VIDEO, QC_DIR_SEND);
    for (uint64_t seq = 1; seq <= 10; ++seq) {
        if (seq == 4 || seq == 5)
            s->on_drop(seq, seq, 100);
        else
            s->on_send(seq, seq, 100);
    }
    EXPECT_EQ(s->m_inflight_bytes, 800u);
    s->update_recver_report(10, 10, 8, 800, 2, 1u);
    EXPECT_EQ(s->m_dropped_acked, 2u);
    EXPECT_EQ(s->m_lost_count, 0u);
    EXPECT_EQ(s->m_loss_rate, 0u);
    EXPECT_EQ(s->m_inflight_bytes, 0u);
}

TEST_F(StreamStatTest, AcknowledgementsAndInflightBytes) {
    struct Case {
        uint64_t ack;
        bool exclusive;
        uint64_t inflight;
    };
    const Case cases[] = {{1, true, 600}, {7, true, 100}, {0, false, 700}, {9, false, 0}};
    for (const Case& c : cases) {
        auto s = stat(QC_STREAM_VIDEO, QC_DIR_SEND);
        for (uint64_t seq = 1; seq <= 7; ++seq) s->on_send(seq, seq, 100);
        s->update_ack_seq(c.ack, c.exclusive);
        EXPECT_EQ(s->get_inflight_bytes(), c.inflight) << c.ack << c.exclusive;
    }

    auto s = stat(QC_STREAM_VIDEO, QC_DIR_SEND);
    s->on_send(1, 1, 300);
    clock_.advance(4999);
    EXPECT_EQ(s->get_inflight_bytes(), 300u);
    clock_.advance(1);
    EXPECT_EQ(s->get_inflight_bytes(), 0u);  // stale after 5 s
    EXPECT_EQ(s->m_inflight_bytes, 300u);
    s->on_send(2, 2, 200);
    EXPECT_EQ(s->get_inflight_bytes(), 500u);
}

TEST(RateWindowTest, CountsBytesOverItsWindowInFakeTime) {
    pr::fake_clock clock;
    clock.install();
    RateWindow window(1000);
    EXPECT_EQ(window.rate(), 0);
    window.add(500);
    clock.advance(500);
    window.add(500);
    EXPECT_EQ(window.rate(), 0);  // less than one window since the first byte
    clock.advance(500);
    EXPECT_EQ(window.rate(), 500);  // the first sample expired
    clock.advance(500);
    EXPECT_EQ(window.rate(), 0);
    window.reset();
    window.add(100);
    EXPECT_EQ(window.rate(), 0);
}

TEST_F(StreamStatTest, SentVideoFinishesItsQueueDelayAndDroppedVideoForgetsIt) {
    using pipeline::VideoDelayCalc;
    VideoDelayCalc::initialize();
    VideoDelayCalc* delays = VideoDelayCalc::getInstance();
    ASSERT_NE(delays, nullptr);
    auto video = stat(QC_STREAM_VIDEO, QC_DIR_SEND);
    auto audio = stat(QC_STREAM_AUDIO, QC_DIR_SEND);
    for (uint64_t s : {5, 6, 7}) delays->start_item(VideoDelayCalc::kQos, s);
    clock_.advance(30);
    video->on_send(0, 5, 100);
    video->on_drop(0, 6, 100);
    video->on_send(0, 6, 100);  // forgotten by the drop: not counted
    audio->on_send(0, 7, 100);  // audio has no queue stage
    EXPECT_EQ(delays->average(VideoDelayCalc::kQos), 30u);
    clock_.advance(10);
    video->on_send(0, 7, 100);
    EXPECT_EQ(delays->average(VideoDelayCalc::kQos), 35u);
    VideoDelayCalc::shutdown();
    // Without a calculator nothing is recorded and nothing is made.
    video->on_send(0, 8, 100);
    EXPECT_EQ(VideoDelayCalc::existingInstance(), nullptr);
}

}  // namespace
}  // namespace zindrok::qos
