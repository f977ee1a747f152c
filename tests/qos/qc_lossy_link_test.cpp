// Two front ends over real transport channels through the user-space
// impairment router, 10 % loss and 25 ms each way: forward error correction
// and retransmissions both repair video losses, and the round trip measured
// over the channel is the router's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/runtime.h"
#include "client_base/sys/clock.h"
#include "client_base/testing/eventually.h"
#include "client_core/common/util/global_config.h"
#include "tests/qos/qc_link_lab.h"

namespace zindrok::qos {
namespace {

using lab::LinkLab;
using vemba_testing::eventually;

// The value of `key` in a metrics text ("a=1&b=2"); -1 when absent.
int64_t metric(const std::string& text, const std::string& key) {
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('&', at), text.size());
        const std::string item = text.substr(at, end - at);
        if (item.rfind(key + "=", 0) == 0) return std::atoll(item.c_str() + key.size() + 1);
        at = end + 1;
    }
    return -1;
}

class QCLossyLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pr::initialize();
        log::initialize();
    }
    void TearDown() override {
        util::GlobalConfig::getInstance()->setConfig(nullptr);
        log::uninit();
        pr::shutdown();
    }
};

TEST_F(QCLossyLinkTest, FecAndRetransmissionsRepairTenPercentLossOverTheRouter) {
    constexpr int kOneWayMs = 25;
    // What the receiver's callback fills outlives the front ends.
    std::mutex lock;
    std::set<uint64_t> video;
    LinkLab link("--delay 25 --loss 10 --seed 11", "--delay 25 --loss 10 --seed 12");
    std::string error;
    ASSERT_TRUE(link.up(error)) << error;
    QOSController& a = link.front_end(LinkLab::kA);
    QOSController& b = link.front_end(LinkLab::kB);
    for (QOSController* qc : {&a, &b}) {
        qc->enable_rate_control(true);
        qc->enable_fec(true);
        ASSERT_EQ(qc->init_stream(QC_STREAM_AUDIO, QC_DIR_SEND), QC_OK);
        ASSERT_EQ(qc->init_stream(QC_STREAM_AUDIO, QC_DIR_RECV), QC_OK);
    }
    ASSERT_EQ(a.init_stream(QC_STREAM_VIDEO, QC_DIR_SEND), QC_OK);
    ASSERT_EQ(b.init_stream(QC_STREAM_VIDEO, QC_DIR_RECV), QC_OK);
    ASSERT_EQ(b.register_recv_callback(QC_STREAM_VIDEO,
                                       [&](const network::buffer&, uint64_t seq, uint64_t) {
                                           std::lock_guard<std::mutex> g(lock);
                                           video.insert(seq);
                                       }),
              QC_OK);
    ASSERT_EQ(a.set_int_param(QC_PARAM_SEND_RATE, 60000), QC_OK);

    // 8 s of a call: 20 ms of audio both ways, 15 video frames a second of
    // three 900-byte packets (about 40 kB/s), the first of every 150 a key
    // frame.
    const std::string voice(60, 'a'), picture(900, 'v');
    uint64_t video_seq = 0;
    for (uint64_t tick = 1; tick <= 400; ++tick) {
        const uint64_t ts = tick * 20;
        a.enqueue(QC_STREAM_AUDIO, voice.data(), voice.size(), tick, ts, 0);
        b.enqueue(QC_STREAM_AUDIO, voice.data(), voice.size(), tick, ts, 0);
        if (tick % 10 == 0 || tick % 10 == 3 || tick % 10 == 7) {
            const int32_t flags = tick % 500 == 10 ? MediaPacket::kKeyFrameFlag : 0;
            for (int i = 0; i < 3; ++i)
                a.enqueue(QC_STREAM_VIDEO, picture.data(), picture.size(), ++video_seq, ts, flags);
        }
        pr::sleep_ms(20);
    }
    // The router dropped about a tenth; parity packets and answered requests
    // bring part of it back. Each report gives what happened since the one
    // before, so the reports are summed until all three have been seen.
    std::string sent, received;
    int64_t recovered = 0, requested = 0, resent = 0;
    const bool repaired = eventually([&] {
        a.get_metrics_str(sent);
        b.get_metrics_str(received);
        recovered += std::max<int64_t>(metric(received, "vrecoved"), 0);
        requested += std::max<int64_t>(metric(received, "resendreq"), 0);
        resent += std::max<int64_t>(metric(sent, "resend"), 0);
        if (recovered > 0 && requested > 0 && resent > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // between reports
        return false;
    });
    SCOPED_TRACE("sender: " + sent + "\nreceiver: " + received);
    EXPECT_TRUE(repaired) << "recovered " << recovered << ", requested " << requested << ", resent "
                          << resent;
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_FALSE(video.empty());
    }

    // A probe or its echo may be lost: a few tries.
    int rtt = -1;
    int32_t result = QC_ERROR;
    for (int attempt = 0; attempt < 6 && result != QC_OK; ++attempt) result = a.measure_rtt(&rtt);
    ASSERT_EQ(result, QC_OK);
    EXPECT_GE(rtt, 2 * kOneWayMs);
    EXPECT_LT(rtt, 2 * kOneWayMs + 60);
}

}  // namespace
}  // namespace zindrok::qos
