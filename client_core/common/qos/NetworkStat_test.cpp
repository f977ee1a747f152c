#include "client_core/common/qos/NetworkStat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "client_base/util/thread_prio_manager.h"
#include "client_core/common/network/test_support.h"
#include "client_core/common/qos/FeedbackWire.h"
#include "client_core/common/qos/qos_test_support.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"

namespace zindrok::qos {
namespace {

using testing::QosTest;

class NetworkStatTest : public QosTest {
  protected:
    void SetUp() override {
        QosTest::SetUp();
        stub_ = network::QCStubChannel::create(nullptr);
        impl_ = testing::attach_recording_impl(stub_);
    }
    void TearDown() override {
        stub_->close();
        init::DynamicCfg::shutdown();
        QosTest::TearDown();
    }
    std::shared_ptr<NetworkStat> make() { return std::make_shared<NetworkStat>(nullptr, stub_); }
    std::vector<QCFeedbackProto> feedbacks() {
        std::vector<QCFeedbackProto> out;
        for (const auto& sent : impl_->sent) {
            if (sent.type != kFeedbackChannelType) continue;
            QCFeedbackProto f;
            EXPECT_TRUE(parse_message(f, network::buffer(sent.bytes.data(), sent.bytes.size())));
            out.push_back(f);
        }
        return out;
    }
    // A window of 400 ms that reports `rate` bytes per second: a first byte
    // that has expired, then the rest 200 ms before the end.
    void fill_window(RateWindow& window, uint32_t rate) {
        window.add(1);
        clock_.advance(200);
        window.add(static_cast<int32_t>(rate * 400 / 1000));
        clock_.advance(200);
        ASSERT_EQ(window.rate(), static_cast<int32_t>(rate));
    }

    std::shared_ptr<network::QCStubChannel> stub_;
    std::shared_ptr<testing::RecordingImpl> impl_;
};

TEST_F(NetworkStatTest, FirstFeedbackCarriesOnlyNumbersAndTheReports) {
    auto stat = make();
    ASSERT_EQ(stat->init_stream(2, QC_DIR_SEND), QC_OK);
    ASSERT_EQ(stat->init_stream(1, QC_DIR_RECV), QC_OK);
    EXPECT_EQ(stat->init_stream(2, QC_DIR_SEND), QC_ERROR);
    for (auto [type, dir] : {std::pair{6, 0}, {-1, 0}, {1, 2}}) {
        EXPECT_EQ(stat->init_stream(type, dir), QC_ERROR);
        EXPECT_EQ(stat->stop_stream(type, dir), QC_ERROR);
        EXPECT_FALSE(stat->get_stream_stat(type, dir));
    }
    stat->start();
    auto sent = feedbacks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].seq(), 1u);
    EXPECT_EQ(sent[0].acked_seq(), 0u);
    EXPECT_FALSE(sent[0].has_rtt());
    EXPECT_FALSE(sent[0].has_ack_dly());
    EXPECT_FALSE(sent[0].has_sent_at());  // no audio has arrived
    EXPECT_EQ(sent[0].sender_report_size(), 1);
    EXPECT_EQ(sent[0].recver_report_size(), 1);
    // Fresh audio gives sent_at: its timestamp plus the time held.
    stat->get_stream_stat(1, QC_DIR_RECV)->on_recv(7000, 1, 100);
    clock_.advance(30);
    stat->send_feedback();
    sent = feedbacks();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].seq(), 2u);
    EXPECT_EQ(sent[1].sent_at(), 7030u);
    stat->stop();
    stat->send_feedback();  // after stop: nothing
    EXPECT_EQ(feedbacks().size(), 2u);
}

// Each feedback run tells the media threads' throttle how late it ran: the
// load delay follows the lateness, not the 250 ms between runs.
TEST_F(NetworkStatTest, FeedbackRunsReportTheirLatenessToTheThrottle) {
    struct Case {
        int64_t late_ms;     // how long after its schedule the second run comes
        int32_t load_delay;  // the throttle's load delay after it
    };
    const Case cases[] = {{0, 0}, {20, 0}, {40, 1}, {70, 1}, {100, 1}, {-30, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.late_ms);
        thread_prio_manager::initialize();
        auto stat = make();
        stat->start();  // on time: lateness 0
        clock_.advance(NetworkStat::kFeedbackPeriodMs + c.late_ms);
        stat->send_feedback();
        EXPECT_EQ(thread_prio_manager::instance()->loadDelay(), c.load_delay);
        stat->stop();
        thread_prio_manager::shutdown();
    }
    // Without the throttle (outside common start-up) a run only sends.
    auto stat = make();
    stat->start();
    EXPECT_EQ(feedbacks().size(), 13u);
    stat->stop();
}

// The value of `key` in a metrics text; -1 when absent.
int64_t metric(const std::string& text, const std::string& key) {
    const std::string wanted = key + "=";
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('&', at), text.size());
        if (text.compare(at, wanted.size(), wanted) == 0)
            return std::atoll(text.c_str() + at + wanted.size());
        at = end + 1;
    }
    return -1;
}

TEST_F(NetworkStatTest, QualityMetricsReportWhatChangedSinceThePreviousReport) {
    auto stat = make();
    ASSERT_EQ(stat->init_stream(QC_STREAM_AUDIO, QC_DIR_RECV), QC_OK);
    std::string text;
    // An audio-only call: no video keys; no round trip yet: maxrtt 1500.
    stat->get_quality_metrics(text);
    EXPECT_EQ(text.rfind("nsalgo=", 0), 0u) << text;
    for (const char* key : {"vbps", "vtotpkt", "vloss", "fec_ratio", "vfecrecv", "vfdrop"})
        EXPECT_EQ(metric(text, key), -1) << key << " in " << text;
    EXPECT_EQ(metric(text, "maxrtt"), 1500);
    EXPECT_EQ(metric(text, "aloss"), 0);
    stat->get_quality_metrics(text);
    EXPECT_EQ(metric(text, "maxrtt"), 0) << "a report resets it";

    // Video: 90 received and 10 lost, 4 of them dropped, since the last report.
    ASSERT_EQ(stat->init_stream(QC_STREAM_VIDEO, QC_DIR_RECV), QC_OK);
    ASSERT_EQ(stat->init_stream(QC_STREAM_VIDEO_FEC, QC_DIR_RECV), QC_OK);
    auto video = stat->get_stream_stat(QC_STREAM_VIDEO, QC_DIR_RECV);
    video->m_recv_count = 90;
    video->m_lost_count = 10;
    video->m_drop_count = 4;
    video->m_recovered_count = 3;
    auto fec = stat->get_stream_stat(QC_STREAM_VIDEO_FEC, QC_DIR_RECV);
    fec->m_recv_count = 20;
    fec->m_lost_count = 2;
    struct Expected {
        const char* key;
        int64_t first, second;  // in this report and in one right after it
    };
    const Expected expected[] = {
        {"vtotpkt", 100, 0}, {"vloss", 1000, 0},
        {"vdrop", 400, 0},   {"vlosspkt", 10, 0},
        {"vrecoved", 3, 0},  {"vfecrecv", 20, 0},
        {"vfecloss", 2, 0},  {"vbps", 0, 0},
        {"resendreq", 0, 0}, {"nsalgo", netstat_strategy(), netstat_strategy()},
    };
    std::string again;
    stat->get_quality_metrics(text);
    stat->get_quality_metrics(again);
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.key);
        EXPECT_EQ(metric(text, e.key), e.first) << text;
        EXPECT_EQ(metric(again, e.key), e.second) << again;
    }
}

// Every accepted feedback counts its interval in the audio block while no
// video stream exists, whatever the peer reports lost, and in the video block
// once one does: a report of the video part of a call has atotal 0 on any
// link, and one of the audio-only part counts it all.
TEST_F(NetworkStatTest, FeedbackIntervalsCountForAudioUntilVideoExistsLossesOrNot) {
    auto stat = make();
    ASSERT_EQ(stat->init_stream(QC_STREAM_AUDIO, QC_DIR_SEND), QC_OK);
    ASSERT_EQ(stat->init_stream(QC_STREAM_AUDIO, QC_DIR_RECV), QC_OK);
    uint32_t seq = 0, sent = 0, lost = 0;
    auto feedback = [&](uint32_t lost_now) {
        clock_.advance(NetworkStat::kFeedbackPeriodMs);
        sent += 12;
        lost += lost_now;
        QCFeedbackProto f;
        f.set_seq(++seq);
        f.set_acked_seq(0);
        f.set_rtt(120);
        auto* report = f.add_recver_report();
        report->set_type(QC_STREAM_AUDIO);
        report->set_last_ts(sent * 20);
        report->set_last_seq(sent);
        report->set_pkt_count(sent - lost);
        report->set_byte_count(60 * (sent - lost));
        report->set_lost_count(lost);
        network::buffer payload;
        ASSERT_TRUE(serialize_message(f, payload));
        stat->on_recv_feedback(payload);
    };
    // Each report as the controller takes it: the text, then the blocks reset.
    std::string text;
    auto report = [&] {
        stat->get_quality_metrics(text);
        stat->reset_cong_stats();
    };
    feedback(0);
    report();
    for (uint32_t lost_now : {0u, 3u, 12u, 1u}) feedback(lost_now);
    report();
    EXPECT_EQ(metric(text, "atotal"), 4 * NetworkStat::kFeedbackPeriodMs) << text;
    EXPECT_EQ(metric(text, "vtotal"), 0) << text;
    EXPECT_EQ(metric(text, "aavgrtt"), 120) << text;

    ASSERT_EQ(stat->init_stream(QC_STREAM_VIDEO, QC_DIR_SEND), QC_OK);
    for (uint32_t lost_now : {2u, 0u}) feedback(lost_now);
    report();
    EXPECT_EQ(metric(text, "atotal"), 0) << text;
    EXPECT_EQ(metric(text, "vtotal"), 2 * NetworkStat::kFeedbackPeriodMs) << text;
}

// The feedback schedule on a running service in fake time.
class NetworkStatScheduleTest : public network::testing::FakeClockNetworkTest {
  protected:
    void SetUp() override {
        FakeClockNetworkTest::SetUp();
        stub_ = network::QCStubChannel::create(service_);
        impl_ = testing::attach_recording_impl(stub_);
    }
    void TearDown() override {
        stub_->close();
        FakeClockNetworkTest::TearDown();
    }
    // The numbers of the feedbacks sent so far, after the poll thread ran
    // what was due.
    std::vector<uint32_t> numbers() {
        std::vector<uint32_t> out;
        network::testing::run_on_poll(service_, [&] {
            for (const auto& sent : impl_->sent) {
                QCFeedbackProto f;
                if (sent.type == kFeedbackChannelType &&
                    parse_message(f, network::buffer(sent.bytes.data(), sent.bytes.size())))
                    out.push_back(f.seq());
            }
        });
        return out;
    }
    // Moves fake time in 10 ms steps, each step's timers run before the next.
    void advance(int64_t ms) {
        for (int64_t t = 0; t < ms; t += 10) {
            settle();
            clock_->advance(10);
        }
        settle();
    }

    std::shared_ptr<network::QCStubChannel> stub_;
    std::shared_ptr<testing::RecordingImpl> impl_;
};

TEST_F(NetworkStatScheduleTest, ABlockedSecondIsCaughtUpWithBackToBackFeedbacks) {
    auto stat = std::make_shared<NetworkStat>(service_, stub_);
    network::testing::run_on_poll(service_, [&] { stat->start(); });
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{1}));
    // The poll thread is held for a second: the runs due at 250, 500, 750
    // and 1000 ms follow each other at once, numbered on.
    network::testing::run_on_poll(service_, [&] { clock_->advance(1000); });
    const std::vector<uint32_t> caught_up{1, 2, 3, 4, 5};
    settle();
    EXPECT_EQ(numbers(), caught_up);
    // Then the schedule goes on from the start time: the next at 1250 ms.
    advance(240);
    EXPECT_EQ(numbers(), caught_up);
    advance(20);
    EXPECT_EQ(numbers().size(), 6u);
    network::testing::run_on_poll(service_, [&] { stat->stop(); });
}

TEST(AlgoStatsTest, CountsRaisesAndCutsAndNamesTheTwoMostFrequentCodes) {
    AlgoStats stats;
    uint32_t rate = 1000;
    for (int i = 0; i < 7; ++i) stats.record(9, ++rate);
    for (int i = 0; i < 3; ++i) stats.record(4, ++rate);
    stats.record(4, rate);  // unchanged rate: not a decision that moved it
    EXPECT_EQ(
        stats.report(),
        "&algoinctimes=10&algodectimes=0&algoinc1=9&algoinc1times=7&algoinc2=4&algoinc2times=3");
    stats.clear();
    // Equal counts: the lower code first; cuts in their own map.
    stats.record(8, --rate);
    stats.record(8, --rate);
    stats.record(2, --rate);
    stats.record(2, --rate);
    EXPECT_EQ(
        stats.report(),
        "&algoinctimes=0&algodectimes=4&algodec1=2&algodec1times=2&algodec2=8&algodec2times=2");
}

TEST_F(NetworkStatTest, RoundTripFromSentAtKeepsTheLow16Bits) {
    auto stat = make();
    ASSERT_EQ(stat->init_stream(1, QC_DIR_SEND), QC_OK);
    auto audio = stat->get_stream_stat(1, QC_DIR_SEND);
    audio->m_time_base = static_cast<uint64_t>(now()) - 1000;
    QCFeedbackProto f;
    f.set_seq(1);
    f.set_acked_seq(0);
    f.set_sent_at(1000 - 65636);  // now is sent_at + base + 65636
    network::buffer b;
    ASSERT_TRUE(serialize_message(f, b));
    stat->on_recv_feedback(b);
    EXPECT_EQ(stat->rtt(), 100u);
    EXPECT_TRUE(stat->has_rtt());
    EXPECT_EQ(stat->srtt(), 100u);
    // The same number again is stale.
    f.set_sent_at(1000);
    ASSERT_TRUE(serialize_message(f, b));
    stat->on_recv_feedback(b);
    EXPECT_EQ(stat->rtt(), 100u);
    EXPECT_EQ(stat->feedbacks_accepted(), 1u);
}

// The peer's receive rate (bytes per second) and round trip are its own
// 32-bit numbers: the statistics report them in bits and milliseconds as
// ints, at most the largest int, never wrapped below zero.
TEST_F(NetworkStatTest, ReportsThePeersRateAndRoundTripWithoutWrapping) {
    struct Case {
        uint32_t recv_rate, rtt;
        int reported_rate, reported_rtt;
    };
    const Case cases[] = {
        {1000, 120, 8000, 120},
        {0x0FFFFFFF, 0x7FFFFFFF, 0x7FFFFFF8, 0x7FFFFFFF},
        {0x10000000, 0x80000000, INT32_MAX, INT32_MAX},
        {0xFFFFFFFF, 0xFFFFFFF0, INT32_MAX, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recv_rate);
        auto stat = make();
        int rate = -1, rtt = -1;
        stat->set_ratestat_callback(0, [&rate](int value) { rate = value; });
        stat->set_rttstat_callback([&rtt](int value) { rtt = value; });
        stat->start();
        QCFeedbackProto f;
        f.set_seq(1);
        f.set_acked_seq(0);
        f.set_recv_rate(c.recv_rate);
        f.set_rtt(c.rtt);
        network::buffer b;
        ASSERT_TRUE(serialize_message(f, b));
        stat->on_recv_feedback(b);
        stat->send_feedback();
        EXPECT_EQ(rate, c.reported_rate);
        EXPECT_EQ(rtt, c.reported_rtt);
        stat->stop();
    }
}

TEST_F(NetworkStatTest, AudioOnlyCallWithoutControlGetsFixedBudgets) {
    init::DynamicCfg::init();
    init::DynamicCfg::getInstance()->set_cfg_attr("noctl_in_audio_call", "1", 0);
    init::DynamicCfg::getInstance()->set_cfg_attr("rate_calc_window", "0", 0);
    auto stat = make();
    EXPECT_EQ(stat->tuning().rate_calc_window, 400);
    int32_t left = 0, fec = 0;
    bool drop = true;
    stat->get_send_bytes(left, drop, fec);
    EXPECT_EQ(left, 100000);
    EXPECT_EQ(fec, 100000);
    EXPECT_FALSE(drop);
    EXPECT_TRUE(testing::logged("noctl_in_audio_call has been set to 1"));
}

TEST_F(NetworkStatTest, VideoEncoderTypeSetsTheRateInterval) {
    init::DynamicCfg::init();
    init::DynamicCfg::getInstance()->set_cfg_attr("videoenc", "2",
                                                  init::DynamicCfg::kExtendedCallee);
    EXPECT_EQ(make()->cur_rate(), 25000u);
    EXPECT_EQ(make()->max_rate(), 200000u);
    init::DynamicCfg::getInstance()->set_cfg_attr("cfg_max_rate", "150000", 0);
    EXPECT_EQ(make()->max_rate(), 150000u);
}

// Every tuning value by its key, as the statistics hold it.
int64_t tuning_value(const NetStatTuning& t, const std::string& key) {
    const std::pair<const char*, int64_t> values[] = {
        {"cfg_max_rate", t.cfg_max_rate},
        {"expected_rtt", t.expected_rtt},
        {"rtt_drop_audio", t.rtt_drop_audio},
        {"rtt_cong_high", t.rtt_cong_high},
        {"rtt_cong_slight", t.rtt_cong_slight},
        {"rtt_normal", t.rtt_normal},
        {"send_dly_chg_drop_audio", t.send_dly_chg_drop_audio},
        {"send_dly_chg_high", t.send_dly_chg_high},
        {"send_dly_chg_slight", t.send_dly_chg_slight},
        {"dly_on_wire_high", t.dly_on_wire_high},
        {"dly_on_wire_mid", t.dly_on_wire_mid},
        {"dly_on_wire_low", t.dly_on_wire_low},
        {"inc_ratio_low", t.inc_ratio_low},
        {"dec_ratio_low", t.dec_ratio_low},
        {"dec_ratio_mid", t.dec_ratio_mid},
        {"dec_ratio_high", t.dec_ratio_high},
        {"ratio_fast_recover", t.ratio_fast_recover},
        {"ratio_recover_upper", t.ratio_recover_upper},
        {"ratio_recover_lower", t.ratio_recover_lower},
        {"ratio_recover_speed", t.ratio_recover_speed},
        {"dly_allowed_lowest", t.dly_allowed_lowest},
        {"dly_allowed_low", t.dly_allowed_low},
        {"dly_allowed_mid", t.dly_allowed_mid},
        {"dly_allowed_normal", t.dly_allowed_normal},
        {"noctl_in_audio_call", t.noctl_in_audio_call},
        {"calc_ack0_with_all_rtt", t.calc_ack0_with_all_rtt},
        {"algo_dly_on_wire", t.algo_dly_on_wire},
        {"algo_check_recv_rate", t.algo_check_recv_rate},
        {"cfg_adjust_interval", t.cfg_adjust_interval},
        {"rate_calc_window", t.rate_calc_window},
        {"strategy3_pkt_loss_score", t.strategy3_pkt_loss_score},
        {"strategy3_calc_delay_score", t.strategy3_calc_delay_score},
        {"strategy3_higher_bps", t.strategy3_higher_bps},
        {"strategy3_rtt_score_factor", t.strategy3_rtt_score_factor},
    };
    for (const auto& [name, value] : values)
        if (key == name) return value;
    ADD_FAILURE() << "no tuning value " << key;
    return -1;
}

// The tuning the project's own service serves (the "name = value" lines of
// its tuning file, as the service reads them) is taken as written: no value
// is refused.
TEST_F(NetworkStatTest, TheServedTuningIsTakenAsWritten) {
    const std::string path =
        std::string(VEMBA_QOS_SOURCE_DIR) + "/../../../service/prosody/call_tuning.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::vector<std::pair<std::string, std::string>> served;
    const std::regex line_form(R"(^\s*([A-Za-z0-9_]+)\s*=\s*(\S+)\s*$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        const std::string code = line.substr(0, line.find('#'));
        if (std::regex_match(code, m, line_form)) served.emplace_back(m[1], m[2]);
    }
    ASSERT_GE(served.size(), 5u);
    init::DynamicCfg::init();
    for (const auto& [key, text] : served)
        init::DynamicCfg::getInstance()->set_cfg_attr(key, text, init::DynamicCfg::kDynamic);
    const NetStatConfig config;
    create_network_stat(nullptr, stub_);
    for (const auto& [key, text] : served) {
        SCOPED_TRACE(key + " = " + text);
        const int64_t written = std::stoll(text);
        if (key == "netstat_strategy") {
            EXPECT_EQ(netstat_strategy(), written);
        } else {
            EXPECT_EQ(tuning_value(config.tuning(), key), written);
        }
        EXPECT_FALSE(testing::logged("setting " + key + ": \"" + text + "\""));
    }
}

// A pushed tuning value is read from its leading number, as the service
// writes it; refused, with a line naming the key and the text and the default
// kept, are only a text that does not begin with a number, a number past 32
// bits or one that would wrap an unsigned value, a maximum rate that would
// undo the rate's floor of 1000 or its int in bits per second, and a rate
// window of no length.
TEST_F(NetworkStatTest, PushedTuningIsReadFromItsLeadingNumber) {
    struct Case {
        const char* key;
        const char* text;
        int64_t expected;  // the default when refused
        bool refused;
    };
    const Case cases[] = {
        {"cfg_max_rate", "150000", 150000, false},
        {"cfg_max_rate", "0", 100000, true},
        {"cfg_max_rate", "999", 100000, true},
        {"cfg_max_rate", "1000", 1000, false},
        {"cfg_max_rate", "268435456", 100000, true},
        {"cfg_max_rate", "4294967295", 100000, true},
        {"expected_rtt", "-1", 500, true},
        {"expected_rtt", "2147483647", 2147483647, false},
        {"expected_rtt", "2147483648", 500, true},
        {"rtt_cong_high", "4294967000", 500, true},
        {"send_dly_chg_high", "-2147483648", -2147483648LL, false},
        {"send_dly_chg_slight", "-50", -50, false},
        {"dly_on_wire_mid", "700", 700, false},
        {"dly_on_wire_low", "-1", -1, false},
        {"inc_ratio_low", "0", 0, false},
        {"ratio_recover_lower", "0", 0, false},
        {"dec_ratio_mid", "100000", 100000, false},
        {"ratio_recover_speed", "99999999999", 64000, true},
        {"dly_allowed_normal", " 500", 500, false},
        {"dly_allowed_normal", "+500", 500, false},
        {"dly_allowed_normal", "500ms", 500, false},
        {"dly_allowed_normal", "\t500\n", 500, false},
        {"dly_allowed_normal", "12x", 12, false},
        {"dly_allowed_normal", "ms500", 1500, true},
        {"dly_allowed_normal", "", 1500, true},
        {"dly_allowed_normal", "  ", 1500, true},
        {"dly_allowed_normal", "-", 1500, true},
        {"dly_allowed_normal", "+ 5", 1500, true},
        {"algo_check_recv_rate", "65536", 65536, false},
        {"algo_dly_on_wire", "-4", -4, false},
        {"cfg_adjust_interval", "9223372036854775807", 1000, true},
        {"cfg_adjust_interval", "500", 500, false},
        {"rate_calc_window", "0", 400, true},
        {"rate_calc_window", "-400", 400, true},
        {"rate_calc_window", "100000", 100000, false},
        {"strategy3_rtt_score_factor", "2000000", 2000000, false},
        {"noctl_in_audio_call", "99999999999", 0, true},
        {"noctl_in_audio_call", "-3", 1, false},
        {"noctl_in_audio_call", "yes", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=\"" + c.text + "\"");
        init::DynamicCfg::init();
        init::DynamicCfg::getInstance()->set_cfg_attr(c.key, c.text, init::DynamicCfg::kDynamic);
        const NetStatConfig config;
        EXPECT_EQ(tuning_value(config.tuning(), c.key), c.expected);
        const std::string refusal = std::string("setting ") + c.key + ": \"" + c.text + "\"";
        EXPECT_EQ(testing::logged(refusal), c.refused);
        init::DynamicCfg::shutdown();
    }
}

// A strategy number past 32 bits is refused: the number of the latest call
// stays, as when the key is absent.
TEST_F(NetworkStatTest, AStrategyNumberPast32BitsIsRefused) {
    init::DynamicCfg::init();
    init::DynamicCfg::getInstance()->set_cfg_attr("netstat_strategy", "3", 0);
    create_network_stat(nullptr, stub_);
    EXPECT_EQ(netstat_strategy(), 3);
    init::DynamicCfg::getInstance()->set_cfg_attr("netstat_strategy", "4294967299", 0);
    create_network_stat(nullptr, stub_);
    EXPECT_EQ(netstat_strategy(), 3);
    EXPECT_TRUE(testing::logged("setting netstat_strategy: \"4294967299\""));
    init::DynamicCfg::getInstance()->set_cfg_attr("netstat_strategy", "7", 0);
    create_network_stat(nullptr, stub_);
    EXPECT_EQ(netstat_strategy(), 7);
}

// After the first 10 s of video a rise reaches the encoder by at most 15 %
// a step. When the rate then stays where it rose to, the encoder steps on
// toward it with the next decisions instead of staying below it: the rate
// rises only when as much is sent as it allows, so an encoder held below it
// would hold it there.
TEST_F(NetworkStatTest, AHeldBackRiseReachesTheEncoderWhileTheRateStays) {
    init::DynamicCfg::init();
    init::DynamicCfg::getInstance()->set_cfg_attr("inc_ratio_low", "100", 0);
    auto stat = make();
    std::vector<int> given;
    stat->set_bandwidth_callback([&](int bps) { given.push_back(bps); });
    ASSERT_EQ(stat->init_stream(QC_STREAM_VIDEO, QC_DIR_SEND), QC_OK);
    clock_.advance(11000);
    auto video = stat->get_stream_stat(QC_STREAM_VIDEO, QC_DIR_SEND);
    uint32_t seq = 0, sent = 0;
    // Every 250 ms 12000 bytes sent (48000 bytes a second) and acknowledged
    // at once, on a path without a queue: the rate rises whenever it may.
    auto feedback = [&] {
        for (int i = 0; i < 10; ++i) {
            ++sent;
            video->on_send(sent * 25, sent, 1200);
        }
        clock_.advance(NetworkStat::kFeedbackPeriodMs);
        QCFeedbackProto f;
        f.set_seq(++seq);
        f.set_acked_seq(0);
        f.set_rtt(100);
        f.set_recv_rate(48000);
        auto* report = f.add_recver_report();
        report->set_type(QC_STREAM_VIDEO);
        report->set_last_ts(sent * 25);
        report->set_last_seq(sent);
        report->set_pkt_count(sent);
        report->set_byte_count(1200 * sent);
        report->set_lost_count(0);
        network::buffer payload;
        ASSERT_TRUE(serialize_message(f, payload));
        stat->on_recv_feedback(payload);
    };
    // 10000 -> 15625 -> 24414 bytes a second, a second apart.
    while (stat->cur_rate() < 24414u && seq < 40) feedback();
    ASSERT_EQ(stat->cur_rate(), 24414u);
    ASSERT_EQ(given.size(), 2u);
    // 15625 * 8 - 12000 is given in full the first time; then 15 % more.
    EXPECT_EQ(given[0], 113000);
    EXPECT_EQ(given[1], 129950);
    // The rate stays (just increased) for the next three decisions.
    for (int i = 0; i < 3; ++i) feedback();
    EXPECT_EQ(stat->cur_rate(), 24414u);
    EXPECT_EQ(given, (std::vector<int>{113000, 129950, 149442, 171858, 183312}));
}

// The requests go out on the channel, and the peer's come back through it,
// as the round trip and the rates allow.
TEST_F(NetworkStatTest, RetransmissionRequestsTravelOnTheirChannel) {
    auto stat = make();
    stat->start();
    const size_t feedbacks_only = impl_->sent.size();
    // Not with the first round trip of 1500.
    stat->request_retransmit(2, {5, 6});
    EXPECT_EQ(impl_->sent.size(), feedbacks_only);
    QCFeedbackProto f;
    f.set_seq(1);
    f.set_acked_seq(0);
    f.set_rtt(100);
    network::buffer b;
    ASSERT_TRUE(serialize_message(f, b));
    impl_->deliver(kFeedbackChannelType, std::string(b.data(), b.size()));
    ASSERT_EQ(stat->rtt(), 100u);
    fill_window(stat->recv_window(), 30000);
    stat->request_retransmit(2, {5, 6});
    ASSERT_EQ(impl_->sent.size(), feedbacks_only + 1);
    EXPECT_EQ(impl_->sent.back().type, kRetransmitChannelType);
    EXPECT_EQ(impl_->sent.back().bytes, std::string("\x08\x02\x18\x05\x18\x06", 6));
    EXPECT_EQ(stat->resend_requests(), 1);

    QCRetransmitProto request;
    request.set_type(2);
    request.add_seq(9);
    ASSERT_TRUE(serialize_message(request, b));
    impl_->deliver(kRetransmitChannelType, std::string(b.data(), b.size()));
    stat->set_rate(20001);
    uint32_t type = 0;
    std::vector<uint64_t> seqs;
    EXPECT_TRUE(stat->get_retransmit_req(type, seqs));
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(seqs, std::vector<uint64_t>{9});
    stat->stop();
}

}  // namespace
}  // namespace zindrok::qos
