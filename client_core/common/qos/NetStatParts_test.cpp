// Each part of the network statistics built alone, fed the inputs the whole
// would hand it.
#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "client_core/common/network/buffer.h"
#include "client_core/common/qos/FeedbackWire.h"
#include "client_core/common/qos/NetStatBudget.h"
#include "client_core/common/qos/NetStatEncoder.h"
#include "client_core/common/qos/NetStatFec.h"
#include "client_core/common/qos/NetStatPacing.h"
#include "client_core/common/qos/NetStatRate.h"
#include "client_core/common/qos/NetStatRetransmit.h"
#include "client_core/common/qos/QCTypes.h"

namespace zindrok::qos {
namespace {

constexpr int64_t kNow = 100000;

TEST(NetStatBudgetTest, BudgetFollowsTheRateAndTheAllowanceOfTheCongestionState) {
    const NetStatTuning tuning;
    NetStatPacing pacing(10000, kNow);
    pacing.set_rate(20000);
    pacing.set_rate(0);  // refused: the rate divides
    ASSERT_EQ(pacing.cur_rate(), 20000u);
    struct Case {
        const char* what;
        int32_t cstat;
        uint32_t rtt;
        int32_t send_delay;
        int32_t left, fec;  // 20 bytes per ms of allowance; FEC 1200 ms less
    };
    const Case cases[] = {
        {"calm: normal allowance", 1, 100, 1000, 30000, 6000},
        {"slight congestion: middle", 2, 100, 1000, 16000, 0},
        {"recovering: middle", 4, 100, 1000, 16000, 0},
        {"heavy congestion: low", 3, 100, 1000, 6000, 0},
        {"huge round trip: lowest", 1, 1001, 1000, 0, 0},
        {"huge round trip, short send delay", 1, 1001, 300, 30000, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetStatBudget budget(tuning);
        PathReading path;
        path.now = kNow;
        path.rtt = c.rtt;
        path.send_delay = c.send_delay;
        path.cur_rate = pacing.cur_rate();
        int32_t left = 0, fec = 0;
        bool drop = true;
        budget.get_send_bytes(path, {500, c.cstat, kNow, true}, left, drop, fec);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(fec, c.fec);
        EXPECT_FALSE(drop);
    }
    // 1000 bytes at 20000 B/s occupy the path for 50 ms more.
    pacing.on_bytes_sent(1000, kNow);
    EXPECT_EQ(pacing.occupied_time(), kNow + 50);
}

TEST(NetStatRateTest, RateDecisionSteps) {
    const NetStatTuning tuning;
    struct Case {
        const char* what;
        int32_t cstat;
        int32_t state;
        uint32_t rate, snd, peer, stable, max_peer;
        uint32_t expected;
        int32_t code;
        int32_t cstat_after;
    };
    const Case cases[] = {
        {"good, try to increase", 1, 5, 20000, 20000, 0, 0, 0, 21875, 102, 1},
        {"congestion starts, to recv_rate", 1, 3, 64000, 0, 30000, 0, 0, 30000, 2111, 3},
        {"recover", 3, 5, 30000, 0, 0, 40000, 30000, 35000, 121, 4},
        {"keep it above 1k", 1, 3, 1200, 0, 1000000, 0, 0, 1000, 1111, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RateState start;
        start.cstat = c.cstat;
        start.stable_rate = c.stable;
        start.max_peer_recv = c.max_peer;
        start.last_rate_change_time = kNow - 5000;
        NetStatRate rate(tuning, start);
        PathReading path;
        path.now = kNow;
        path.rtt = 1500;
        path.cur_rate = c.rate;
        path.peer_recv_rate = c.peer;
        path.send_rate = static_cast<int32_t>(c.snd);
        int32_t code = 0;
        std::string reason;
        EXPECT_EQ(rate.calc_new_rate(path, c.state, tuning.cfg_adjust_interval, code, reason),
                  c.expected);
        EXPECT_EQ(code, c.code) << reason;
        EXPECT_EQ(rate.state().cstat, c.cstat_after);
    }
    NetStatRate rate(tuning, RateState{});
    int32_t code = 0;
    std::string reason;
    EXPECT_EQ(rate.limit_max_rate(250000, code, reason), 100000u);
    EXPECT_EQ(code, 151);
    EXPECT_EQ(reason, " keep it below MAX_RATE");
}

// A ratio may be as large as the service writes it: a rate made with it stops
// at the largest rate instead of wrapping to a small one.
TEST(NetStatRateTest, ALargeRatioSaturatesTheRate) {
    NetStatTuning tuning;
    tuning.dec_ratio_high = INT32_MAX;
    tuning.dec_ratio_mid = INT32_MAX;
    tuning.algo_check_recv_rate = 65536;
    RateState start;
    start.cstat = 4;
    start.stable_rate = 3000000000u;
    NetStatRate rate(tuning, start);
    PathReading path;
    path.now = kNow;
    path.cur_rate = 100000;
    int32_t code = 0;
    std::string reason;
    EXPECT_EQ(rate.calc_new_rate(path, 3, tuning.cfg_adjust_interval, code, reason), UINT32_MAX);
    EXPECT_EQ(rate.state().stable_rate, UINT32_MAX);
    EXPECT_EQ(rate.limit_max_rate(UINT32_MAX, code, reason), tuning.cfg_max_rate);
}

// The rate decision fed one feedback at a time, as the network statistics
// feed it, with the call tuning the service serves.
class RateDecisionRun {
  public:
    RateDecisionRun() {
        m_tuning.dly_on_wire_low = 175;
        m_tuning.dly_on_wire_mid = 200;
        m_tuning.dly_on_wire_high = 400;
        m_tuning.inc_ratio_low = 75;
        m_tuning.ratio_recover_lower = 0;
        m_tuning.cfg_adjust_interval = 500;
        RateState start;
        start.cstat = 1;
        start.stable_rate = 30000;
        m_rate = std::make_unique<NetStatRate>(m_tuning, start);
    }
    struct Feedback {
        int64_t at;
        uint32_t rtt;
        int32_t on_wire;
        uint32_t snd, rcv;
    };
    // The rate after the feedback, and the code of its decision less the
    // thresholds' base.
    uint32_t decide(const Feedback& f, int32_t& code) {
        PathReading path;
        path.now = kNow + f.at;
        path.rtt = f.rtt;
        path.data_on_wire = f.on_wire;
        path.send_rate = static_cast<int32_t>(f.snd);
        path.peer_recv_rate = f.rcv;
        path.cur_rate = m_cur;
        code = 0;
        std::string reason;
        m_rate->note_peer_recv_rate(f.rcv);
        // A base round trip of 60 ms, as a 30 ms path learns it.
        const int32_t state = m_rate->classify(path, {460, 260, 110, 20000000, 60}, code, reason);
        const uint32_t next =
            m_rate->calc_new_rate(path, state, m_tuning.cfg_adjust_interval, code, reason);
        if (next != m_cur) m_rate->on_rate_changed(path.now, path.rtt);
        m_cur = next;
        code -= 20000000;
        return next;
    }
    struct Step {
        Feedback feedback;
        uint32_t rate;
        int32_t code;
    };
    void play(std::initializer_list<Step> steps) {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.feedback.at);
            int32_t code = 0;
            EXPECT_EQ(decide(s.feedback, code), s.rate);
            EXPECT_EQ(code, s.code);
        }
    }
    uint32_t m_cur = 30000;

  private:
    NetStatTuning m_tuning;
    std::unique_ptr<NetStatRate> m_rate;
};

// A step up that the queue answers is taken back, and a queue left standing
// drains; one picture's burst past the good round trip changes nothing. Held
// instead, the queue stood at the link for the rest of the call.
TEST(NetStatRateTest, AStepUpThatBuildsAQueueIsTakenBackAndAStandingQueueDrains) {
    RateDecisionRun run;
    run.play({
        {{0, 80, 20, 30000, 30000}, 34000, 500102},      // good: a step up, snd + 4000
        {{250, 140, 80, 34000, 31000}, 34000, 0},        // one burst or the queue's start
        {{500, 150, 100, 34000, 31000}, 30000, 104},     // it stays: taken back
        {{1000, 150, 100, 30000, 30000}, 30000, 0},      // standing since 250
        {{1250, 150, 100, 30000, 30000}, 26250, 103},    // for 1 s: drains an eighth
        {{1500, 150, 100, 26250, 30000}, 26250, 0},      // just changed
        {{1750, 100, 60, 26250, 30000}, 26250, 500000},  // between two bursts
        {{2000, 150, 100, 26250, 30000}, 22968, 103},    // again: it still stands
        {{2250, 90, 20, 22968, 22968}, 22968, 500000},   // drained: good, just changed
        {{2500, 90, 20, 22968, 22968}, 22968, 500000},
        {{2750, 90, 20, 22968, 22968}, 23685, 500102},  // a step up again, a 32nd
        {{3000, 150, 100, 23685, 23685}, 23685, 0},     // a burst alone
        {{3500, 90, 20, 23685, 23685}, 24425, 500102},
    });
}

// Once a queue has answered a rate, the steps up are a 32nd and stop short of
// that rate, as a sixth at a narrow link's rate stood a queue of 100 ms each
// time; a path that comes clear three feedbacks in a row has widened, and
// full steps follow.
TEST(NetStatRateTest, StepsUpCreepTowardsTheRateAQueueAnsweredUntilThePathComesClear) {
    RateDecisionRun run;
    run.play({
        {{0, 100, 60, 30000, 30000}, 34000, 500102},     // a full step
        {{250, 140, 80, 34000, 31000}, 34000, 0},        // a queue starts
        {{500, 150, 100, 34000, 31000}, 30000, 104},     // taken back: 34000 built it
        {{1100, 100, 60, 30000, 30000}, 30937, 500102},  // a 32nd
        {{1700, 100, 60, 30937, 30937}, 31903, 500102},
        {{2300, 100, 60, 31903, 31903}, 32899, 500102},
        {{2900, 100, 60, 32899, 32899}, 32937, 500102},  // up to 31/32 of 34000
        {{3500, 100, 60, 32937, 32937}, 32937, 500000},  // and no further
        {{3750, 70, 20, 32937, 32937}, 32937, 500000},   // clear once
        {{4000, 70, 20, 32937, 32937}, 32937, 500000},   // twice
        {{4250, 70, 20, 32937, 32937}, 36937, 500102},   // three times: snd + 4000
    });
}

// A link that narrows shows first in the far end's receive rate falling
// behind what is sent: the rate falls before the queue passes the mark, and
// falls again to what the far end then gets, as the first receive rate still
// counted the wider link; the recovery does not go back to that either.
TEST(NetStatRateTest, ALinkThatNarrowsIsFollowedDownBeforeTheQueueReachesTheMark) {
    RateDecisionRun run;
    run.m_cur = 115000;
    run.play({
        {{0, 120, 90, 115000, 112000}, 115000, 0},         // full, holds
        {{250, 120, 180, 115000, 100000}, 115000, 0},      // within 13/16: holds
        {{500, 120, 190, 115000, 90000}, 90000, 602111},   // behind: to recv_rate
        {{750, 300, 1000, 110000, 40000}, 40000, 200116},  // again, at once
        {{1000, 400, 900, 40000, 36000}, 40000, 200000},   // then held, as before
        // Recovers to 60/64 of what the far end gets while the queue drains,
        // not of the highest receive rate, which counted the wider link.
        {{1250, 100, 60, 20000, 34000}, 31875, 500121},
        {{1800, 100, 60, 31875, 31875}, 31875, 500000},  // recovered stably
        // That still counts the sound and the headers: no step up from it.
        {{2400, 100, 60, 31875, 31875}, 31875, 500000},
    });
}

TEST(NetStatEncoderTest,
     EncoderBandwidthRisesAtMost15PercentAfterTheFirstTenSecondsAndFallsAtOnce) {
    struct Case {
        int64_t bw;
        int64_t video_for_ms;
        int64_t expected;
    };
    const Case cases[] = {
        {300000, 10001, 230000},
        {100000, 10001, 100000},  // the link narrowed: no seconds of too much
        {210000, 10001, 210000},
        {300000, 5000, 300000},  // in the first 10 s an increase is not limited
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bw);
        NetStatEncoder encoder;
        ASSERT_EQ(encoder.smooth_encoder_bandwidth(200000, kNow - c.video_for_ms), 200000);
        encoder.on_video_send_start(kNow - c.video_for_ms);
        EXPECT_EQ(encoder.smooth_encoder_bandwidth(c.bw, kNow), c.expected);
        EXPECT_EQ(encoder.last_encode_rate(), static_cast<uint32_t>(c.expected));
        EXPECT_EQ(encoder.in_video_initial(), c.video_for_ms <= 10000);
        EXPECT_EQ(encoder.behind_target(), c.expected < c.bw);
    }
}

// A rise held back leaves the encoder behind its target, and stepping on
// toward the target reaches it.
TEST(NetStatEncoderTest, AHeldBackRiseStepsOnToTheTarget) {
    NetStatEncoder encoder;
    encoder.on_video_send_start(kNow - 20000);
    ASSERT_EQ(encoder.smooth_encoder_bandwidth(100000, kNow), 100000);
    EXPECT_FALSE(encoder.behind_target());
    EXPECT_EQ(encoder.smooth_encoder_bandwidth(200000, kNow), 115000);
    ASSERT_TRUE(encoder.behind_target());
    std::vector<int64_t> steps;
    while (encoder.behind_target() && steps.size() < 10)
        steps.push_back(encoder.smooth_encoder_bandwidth(encoder.target(), kNow));
    EXPECT_EQ(steps, (std::vector<int64_t>{132250, 152087, 174900, 200000}));
}

TEST(NetStatFecTest, FecShareFollowsTheSmoothedLoss) {
    NetStatFec fec;
    EXPECT_EQ(fec.calc_fec_ratio(300000, nullptr), 0u);  // no video sending stream
    RateWindow send_window(400), recv_window(400);
    auto video = StreamStat::create(QC_STREAM_VIDEO, QC_DIR_SEND, &send_window, &recv_window);
    video->m_recent_random_loss_rate = 900;
    // The average moves 30 % of the way per call: 270, 459, ... 793 keep the
    // share of 25 per 125, then 825 gives 35 per 135.
    for (int call = 1; call <= 6; ++call) EXPECT_EQ(fec.calc_fec_ratio(300000, video.get()), 20u);
    EXPECT_EQ(fec.calc_fec_ratio(300000, video.get()), 25u);
    EXPECT_EQ(fec.calc_fec_ratio(90000, video.get()), 0u);
    EXPECT_EQ(fec.fec_ratio(), 0u);
}

TEST(NetStatRetransmitTest, RequestsBothWaysAsThePathAllows) {
    NetStatRetransmit retransmit;
    network::buffer payload;
    // Not with a round trip of 450 or more, nor a receive rate of 25000 or less.
    EXPECT_FALSE(retransmit.make_request(2, {5, 6}, 450, 30000, payload));
    EXPECT_FALSE(retransmit.make_request(2, {5, 6}, 449, 25000, payload));
    ASSERT_TRUE(retransmit.make_request(2, {5, 6}, 449, 30000, payload));
    EXPECT_EQ(std::string(payload.data(), payload.size()),
              std::string("\x08\x02\x18\x05\x18\x06", 6));
    EXPECT_EQ(retransmit.resend_requests(), 1);

    // The peer's requests accumulate, bounded to 128 numbers.
    QCRetransmitProto request;
    request.set_type(7);  // names no stream; passed on as it came
    for (uint64_t s = 1; s <= 200; ++s) request.add_seq(s);
    network::buffer b;
    ASSERT_TRUE(serialize_message(request, b));
    retransmit.on_recv_retransmit(b);
    uint32_t type = 0;
    std::vector<uint64_t> seqs = {99};
    // A send rate not above 20000 refuses, the request stays.
    EXPECT_FALSE(retransmit.get_retransmit_req(type, seqs, 449, 20000));
    EXPECT_TRUE(seqs.empty());
    EXPECT_FALSE(retransmit.get_retransmit_req(type, seqs, 600, 20001));
    EXPECT_TRUE(retransmit.get_retransmit_req(type, seqs, 100, 20001));
    EXPECT_EQ(type, 7u);
    ASSERT_EQ(seqs.size(), 128u);
    EXPECT_EQ(seqs.front(), 73u);
    retransmit.on_resend();
    EXPECT_EQ(retransmit.resent(), 1);
    EXPECT_FALSE(retransmit.get_retransmit_req(type, seqs, 100, 20001));
    retransmit.reset_counts();
    EXPECT_EQ(retransmit.resend_requests(), 0);
    EXPECT_EQ(retransmit.resent(), 0);
}

}  // namespace
}  // namespace zindrok::qos
