#include "client_core/media/voip/trans_zindrok.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client_core/common/config/ptree_config.h"
#include "client_core/common/driver/driver_registry.h"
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

// The stream's side of the transport.
struct StreamEnd {
    std::vector<std::vector<uint8_t>> rtp, rtcp;
    static void on_rtp(void* user, const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        static_cast<StreamEnd*>(user)->rtp.emplace_back(b, b + n);
    }
    static void on_rtcp(void* user, const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        static_cast<StreamEnd*>(user)->rtcp.emplace_back(b, b + n);
    }
};

class TransZindrok : public ::testing::Test {
  protected:
    void SetUp() override {
        config_ = std::make_shared<config::PTreeConfig>();
        util::GlobalConfig::getInstance()->setConfig(config_);
        ASSERT_EQ(driver::registerDriver(&modes_), driver::kRegistered);
        ASSERT_EQ(pjmedia_transport_zindrok_create(make_front_end(&front_end_), &tp_), sm::kOk);
        ASSERT_EQ(tp_->op->attach(tp_, &end_, nullptr, nullptr, 0, StreamEnd::on_rtp,
                                  StreamEnd::on_rtcp),
                  sm::kOk);
        ASSERT_EQ(pjmedia_transport_zindrok_start(tp_), sm::kOk);
    }
    void TearDown() override {
        if (tp_) tp_->op->destroy(tp_);
        driver::unregisterDriver(&modes_);
        util::GlobalConfig::deleteInstance();
    }
    static std::shared_ptr<qos::QOSController> make_front_end(
        std::shared_ptr<testing::FrontEndDouble>* state) {
        return testing::make_front_end(state);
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
    std::shared_ptr<testing::FrontEndDouble> front_end_;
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
    EXPECT_EQ(front_end_->recv_type, 1);
}

TEST_F(TransZindrok, GroupsFivePacketsToADatagram) {
    send(12);
    auto sent = front_end_->take_sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, 1);
    EXPECT_EQ(sent[0].payload.size(), 27u + 5 * 30);
    EXPECT_EQ(sent[0].sequence, 1u);
    EXPECT_EQ(sent[1].sequence, 2u);
    EXPECT_EQ(sent[0].timestamp, 0u);  // times count from the first datagram
    TransportCounters c = zindrok_transport_take_counters(tp_);
    EXPECT_EQ(c.transrs, 12u);
    EXPECT_EQ(c.transgs, 2u);
    // Received datagrams are split for the stream.
    front_end_->deliver(sent[0].payload);
    ASSERT_EQ(end_.rtp.size(), 5u);
    EXPECT_EQ(end_.rtp[3], rtp(3, 1000 + 3 * 160, 30));
    c = zindrok_transport_take_counters(tp_);
    EXPECT_EQ(c.transgr, 1u);
    EXPECT_EQ(c.transrr, 5u);
}

TEST_F(TransZindrok, MuteDropsDatagramsWhileTransrsCounts) {
    for (const char* grouping : {"true", "false"}) {
        SCOPED_TRACE(grouping);
        config_->set("media.group_audio_packet", grouping);
        modes_.muted = true;
        send(10);
        EXPECT_TRUE(front_end_->take_sent().empty());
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
    auto sent = front_end_->take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, p);
    front_end_->deliver(p);
    ASSERT_EQ(end_.rtp.size(), 1u);
    EXPECT_EQ(end_.rtp[0], p);
    TransportCounters c = zindrok_transport_take_counters(tp_);
    EXPECT_EQ(c.transrs, 1u);
    EXPECT_EQ(c.transgs, 1u);
    EXPECT_EQ(c.transgr, 1u);
    EXPECT_EQ(c.transrr, 1u);
}

TEST_F(TransZindrok, RtcpNeverLeaves) {
    uint8_t report[sm::kRtcpSenderReportSize];
    sm::write_rtcp_sender_report(1, 2, 3, 4, 5, report);
    EXPECT_EQ(tp_->op->send_rtcp(tp_, report, sizeof report), sm::kOk);
    EXPECT_EQ(tp_->op->send_rtcp2(tp_, nullptr, 0, report, sizeof report), sm::kOk);
    EXPECT_TRUE(front_end_->take_sent().empty());
    // Whatever arrives goes to the RTP callback only.
    config_->set("media.group_audio_packet", "false");
    front_end_->deliver(std::vector<uint8_t>(report, report + sizeof report));
    EXPECT_TRUE(end_.rtcp.empty());
}

TEST_F(TransZindrok, NothingReachesADetachedOrDestroyedStream) {
    send(5);
    auto sent = front_end_->take_sent();
    ASSERT_EQ(sent.size(), 1u);
    tp_->op->detach(tp_, &end_);
    front_end_->deliver(sent[0].payload);
    EXPECT_TRUE(end_.rtp.empty());
    tp_->op->destroy(tp_);
    tp_ = nullptr;
    front_end_->deliver(sent[0].payload);  // the callback outlives the transport
}

}  // namespace
}  // namespace zindrok::voip
