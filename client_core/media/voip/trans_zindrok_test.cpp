#include "client_core/media/voip/trans_zindrok.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "client_base/testing/eventually.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/qos/QCTypes.h"
#include "client_core/common/util/global_config.h"
#include "client_core/media/voip/voip_test_doubles.h"
#include "stack/media/rtp.h"
#include "stack/media/status.h"

namespace zindrok::voip {
namespace {
namespace sm = stack::media;

std::vector<uint8_t> rtp(uint16_t seq, uint32_t ts, size_t payload) {
    std::vector<uint8_t> p(sm::kRtpHeaderSize + payload, 0x5A);
    sm::RtpHeader h;
    h.payload_type = 97;
    h.sequence = seq;
    h.timestamp = ts;
    h.ssrc = 0xABCDEF01;
    sm::write_rtp_header(h, p.data());
    return p;
}

// The stream's side of the transport; packets arrive on the poll thread.
struct StreamEnd {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> rtp, rtcp;  // guarded by lock
    static void on_rtp(void* user, const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        auto* end = static_cast<StreamEnd*>(user);
        std::lock_guard<std::mutex> hold(end->lock);
        end->rtp.emplace_back(b, b + n);
    }
    static void on_rtcp(void* user, const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        auto* end = static_cast<StreamEnd*>(user);
        std::lock_guard<std::mutex> hold(end->lock);
        end->rtcp.emplace_back(b, b + n);
    }
    std::vector<std::vector<uint8_t>> rtp_packets() {
        std::lock_guard<std::mutex> hold(lock);
        return rtp;
    }
    size_t rtcp_count() {
        std::lock_guard<std::mutex> hold(lock);
        return rtcp.size();
    }
};

class TransZindrok : public ::testing::Test {
  protected:
    void SetUp() override {
        config_ = std::make_shared<config::PTreeConfig>();
        util::GlobalConfig::getInstance()->setConfig(config_);
        ASSERT_EQ(driver::registerDriver(&modes_), driver::kRegistered);
        // The media layer's side inits the front end's audio streams.
        links_.near_end()->init_stream(qos::QC_STREAM_AUDIO, qos::QC_DIR_SEND);
        links_.near_end()->init_stream(qos::QC_STREAM_AUDIO, qos::QC_DIR_RECV);
        links_.listen_at_far_end();
        ASSERT_EQ(pjmedia_transport_zindrok_create(links_.near_end(), &tp_), sm::kOk);
        ASSERT_EQ(
            tp_->op->attach(tp_, &end_, nullptr, nullptr, 0, StreamEnd::on_rtp, StreamEnd::on_rtcp),
            sm::kOk);
        ASSERT_EQ(pjmedia_transport_zindrok_start(tp_), sm::kOk);
    }
    void TearDown() override {
        if (tp_) tp_->op->destroy(tp_);
        driver::unregisterDriver(&modes_);
        util::GlobalConfig::deleteInstance();
    }
    // Sends from the far end and waits until the transport has handed the
    // datagram to the stream; the counters are then zeroed.
    TransportCounters deliver(const std::vector<uint8_t>& payload) {
        links_.send_from_far_end(payload);
        TransportCounters total;
        auto add = [&] {
            TransportCounters c = zindrok_transport_take_counters(tp_);
            total.transrs += c.transrs;
            total.transgs += c.transgs;
            total.transrr += c.transrr;
            total.transgr += c.transgr;
        };
        EXPECT_TRUE(vemba_testing::eventually([&] {
            add();
            return total.transgr > 0;
        }));
        // The counter moves before the stream gets the packets: let the poll
        // thread finish that delivery.
        links_.run_on_poll([] {});
        add();
        return total;
    }
    void send(int packets, uint32_t first_ts = 1000) {
        for (int i = 0; i < packets; ++i) {
            auto p = rtp(static_cast<uint16_t>(sent_), first_ts + 160 * i, 30);
            ++sent_;
            EXPECT_EQ(tp_->op->send_rtp(tp_, p.data(), p.size()), sm::kOk);
        }
    }

    std::shared_ptr<config::PTreeConfig> config_;
    testing::AudioModeDouble modes_;
    testing::LinkedFrontEnds links_;
    sm::MediaTransport* tp_ = nullptr;
    StreamEnd end_;
    int sent_ = 0;
};

TEST_F(TransZindrok, Identity) {
    EXPECT_STREQ(tp_->name, "trans_zindrok");
    EXPECT_EQ(tp_->type, 3);
    sm::MediaTransport* none = nullptr;
    EXPECT_EQ(pjmedia_transport_zindrok_create(nullptr, &none), sm::kInvalid);
    EXPECT_EQ(pjmedia_transport_zindrok_start(nullptr), sm::kInvalid);
    EXPECT_EQ(tp_->op->simulate_lost(tp_, 1, 101), sm::kInvalid);
    EXPECT_EQ(tp_->op->simulate_lost(tp_, 3, 5), sm::kOk);
    EXPECT_EQ(tp_->op->media_start(tp_, nullptr, nullptr, nullptr, 0), sm::kInvalid);
}

TEST_F(TransZindrok, GroupsFivePacketsToADatagram) {
    send(12);
    TransportCounters c = zindrok_transport_take_counters(tp_);
    EXPECT_EQ(c.transrs, 12u);
    EXPECT_EQ(c.transgs, 2u);
    // Through quality control to the far end, with their numbers.
    auto sent = links_.take_received(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload.size(), 27u + 5 * 30);
    EXPECT_EQ(sent[0].sequence, 1u);
    EXPECT_EQ(sent[1].sequence, 2u);
    // Received datagrams are split for the stream.
    c = deliver(sent[0].payload);
    const auto received = end_.rtp_packets();
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[3], rtp(3, 1000 + 3 * 160, 30));
    EXPECT_EQ(c.transgr, 1u);
    EXPECT_EQ(c.transrr, 5u);
}

TEST_F(TransZindrok, MuteDropsDatagramsWhileTransrsCounts) {
    for (const char* grouping : {"true", "false"}) {
        SCOPED_TRACE(grouping);
        config_->set("media.group_audio_packet", grouping);
        modes_.muted = true;
        send(10);
        TransportCounters c = zindrok_transport_take_counters(tp_);
        EXPECT_EQ(c.transrs, 10u);
        EXPECT_EQ(c.transgs, 0u);
        modes_.muted = false;
        pjmedia_transport_zindrok_start(tp_);
    }
}

TEST_F(TransZindrok, UngroupedPassesPacketsUnchanged) {
    config_->set("media.group_audio_packet", "false");
    auto p = rtp(9, 5000, 40);
    tp_->op->send_rtp(tp_, p.data(), p.size());
    TransportCounters c = zindrok_transport_take_counters(tp_);
    EXPECT_EQ(c.transrs, 1u);
    EXPECT_EQ(c.transgs, 1u);
    auto sent = links_.take_received(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, p);
    c = deliver(p);
    const auto received = end_.rtp_packets();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], p);
    EXPECT_EQ(c.transgr, 1u);
    EXPECT_EQ(c.transrr, 1u);
}

TEST_F(TransZindrok, RtcpNeverLeaves) {
    uint8_t report[sm::kRtcpSenderReportSize];
    sm::write_rtcp_sender_report(1, 2, 3, 4, 5, report);
    EXPECT_EQ(tp_->op->send_rtcp(tp_, report, sizeof report), sm::kOk);
    EXPECT_EQ(tp_->op->send_rtcp2(tp_, nullptr, 0, report, sizeof report), sm::kOk);
    EXPECT_EQ(zindrok_transport_take_counters(tp_).transgs, 0u);
    // Whatever arrives goes to the RTP callback only.
    config_->set("media.group_audio_packet", "false");
    deliver(std::vector<uint8_t>(report, report + sizeof report));
    EXPECT_EQ(end_.rtcp_count(), 0u);
}

TEST_F(TransZindrok, NothingReachesADetachedOrDestroyedStream) {
    send(5);
    auto sent = links_.take_received(1);
    ASSERT_EQ(sent.size(), 1u);
    tp_->op->detach(tp_, &end_);
    deliver(sent[0].payload);
    EXPECT_TRUE(end_.rtp_packets().empty());
    tp_->op->destroy(tp_);
    tp_ = nullptr;
    // The front end's callback outlives the transport.
    links_.send_from_far_end(sent[0].payload);
    links_.run_on_poll([] {});
}

}  // namespace
}  // namespace zindrok::voip
