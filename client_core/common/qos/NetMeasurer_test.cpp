#include "client_core/common/qos/NetMeasurer.h"

#include <gtest/gtest.h>

#include <tuple>

#include "client_core/common/network/test_support.h"
#include "client_core/common/qos/FeedbackWire.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/common/qos/qos_test_support.h"

namespace zindrok::qos {
namespace {

using network::testing::run_on_poll;

std::string hex(const network::buffer& b) {
    std::string out;
    char two[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(two, sizeof two, "%02X ", static_cast<uint8_t>(b.data()[i]));
        out += two;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

TEST(MeasureWireTest, VectorsAndTheTwentyByteProbe) {
    RTTMeasurerProto rtt;
    rtt.set_measure_id(300);
    network::buffer out;
    ASSERT_TRUE(serialize_message(rtt, out));
    EXPECT_EQ(hex(out), "08 AC 02");

    BWMeasurerProto probe;
    probe.set_measure_id(5);
    probe.set_pkt_id(1);
    probe.set_pkt_count(100);
    probe.set_pkt_size(1000);
    ASSERT_TRUE(serialize_message(probe, out));
    EXPECT_EQ(hex(out), "0D 05 00 00 00 15 01 00 00 00 1D 64 00 00 00 25 E8 03 00 00");
    network::buffer padded(1000);
    padded.write(out.data(), out.size(), 0);
    BWMeasurerProto back;
    EXPECT_FALSE(parse_message(back, padded));
    network::buffer first = padded;
    first.set_size(20);
    ASSERT_TRUE(parse_message(back, first));
    EXPECT_EQ(back.pkt_count(), 100u);

    BWResultProto partial;
    partial.set_measure_id(1);
    partial.set_bandwidth(2);
    EXPECT_FALSE(serialize_message(partial, out));  // loss_rate missing
    partial.set_loss_rate(-1);
    ASSERT_TRUE(serialize_message(partial, out));
    EXPECT_EQ(out.size(), 2u + 2u + 11u);
}

class NetMeasurerTest : public network::testing::FakeClockNetworkTest {
  protected:
    void SetUp() override {
        FakeClockNetworkTest::SetUp();
        stub_ = network::QCStubChannel::create(service_);
        impl_ = testing::attach_recording_impl(stub_);
    }
    void TearDown() override {
        run_on_poll(service_, [this] {
            RTTMeasurer::stop_all();
            BandwidthMeasurer::stop_all();
        });
        stub_->close();
        FakeClockNetworkTest::TearDown();
    }
    // Moves fake time in 10 ms steps, each step's timers run before the next.
    void advance(int64_t ms) {
        for (int64_t t = 0; t < ms; t += 10) {
            settle();
            clock_->advance(10);
        }
        settle();
    }
    std::vector<std::string> sent(uint8_t type) {
        std::vector<std::string> out;
        run_on_poll(service_, [&] {
            for (const auto& s : impl_->sent)
                if (s.type == type) out.push_back(s.bytes);
        });
        return out;
    }
    void deliver(uint8_t type, const std::string& bytes) {
        run_on_poll(service_, [&] { impl_->deliver(type, bytes); });
    }

    std::shared_ptr<network::QCStubChannel> stub_;
    std::shared_ptr<testing::RecordingImpl> impl_;
};

TEST_F(NetMeasurerTest, RoundTripOfAnEchoAfter80MsAndATimeOutWithout) {
    std::vector<std::pair<int32_t, int>> results;
    auto measurer = RTTMeasurer::create(service_, stub_,
                                        [&](int32_t r, int rtt) { results.emplace_back(r, rtt); });
    run_on_poll(service_, [&] { measurer->start_measure_i(); });
    auto probes = sent(kRttProbeType);
    ASSERT_EQ(probes.size(), 1u);
    advance(80);
    deliver(kRttEchoType, probes[0]);
    deliver(kRttEchoType, probes[0]);  // a second echo is ignored
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::make_pair(int32_t{QC_OK}, 80));

    run_on_poll(service_, [&] { measurer->start_measure_i(); });
    advance(1010);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], std::make_pair(int32_t{QC_ERR_TIMEOUT}, 0));
}

TEST_F(NetMeasurerTest, DaemonEchoesProbesAndReportsATrainOf90Of100) {
    auto daemon = NetMeasurerDaemon::create(stub_);
    run_on_poll(service_, [&] { daemon->start(); });
    RTTMeasurerProto rtt;
    rtt.set_measure_id(1234);
    network::buffer b;
    ASSERT_TRUE(serialize_message(rtt, b));
    deliver(kRttProbeType, std::string(b.data(), b.size()));
    EXPECT_EQ(sent(kRttEchoType), std::vector<std::string>{std::string(b.data(), b.size())});

    // 90 of 100 probes of 1000 bytes over 1980 ms, then silence.
    for (int i = 0; i < 90; ++i) {
        BWMeasurerProto probe;
        probe.set_measure_id(77);
        probe.set_pkt_id(static_cast<uint32_t>(i + 1));
        probe.set_pkt_count(100);
        probe.set_pkt_size(1000);
        network::buffer message;
        ASSERT_TRUE(serialize_message(probe, message));
        std::string payload(1000, '\0');
        payload.replace(0, message.size(), message.data(), message.size());
        deliver(kBandwidthProbeType, payload);
        if (i < 89) {
            const int64_t step = i < 88 ? 22 : 1980 - 22 * 88;
            clock_->advance(step);
        }
    }
    advance(1300);
    ASSERT_EQ(sent(kBandwidthResultType).size(), 3u);
    auto results = sent(kBandwidthResultType);
    BWResultProto result;
    ASSERT_TRUE(parse_message(result, network::buffer(results[0].data(), results[0].size())));
    EXPECT_EQ(result.measure_id(), 77);
    EXPECT_EQ(result.loss_rate(), 10);
    EXPECT_EQ(result.bandwidth(), 44949);
    run_on_poll(service_, [&] { daemon->close(); });
}

TEST_F(NetMeasurerTest, BandwidthTrainIsPacedAndInvalidSizesAreRefused) {
    std::vector<int32_t> results;
    for (int32_t size : {20, 70000, 60000}) {
        auto bad = BandwidthMeasurer::create(
            service_, stub_, [&](int32_t r, int, int) { results.push_back(r); }, size, 50000, 2);
        run_on_poll(service_, [&] { bad->start_measure_i(); });
    }
    EXPECT_EQ(results, (std::vector<int32_t>{QC_ERROR, QC_ERROR, QC_ERROR}));
    EXPECT_TRUE(sent(kBandwidthProbeType).empty());

    auto train = BandwidthMeasurer::create(
        service_, stub_, [&](int32_t r, int, int) { results.push_back(r); }, 1000, 50000, 2);
    EXPECT_EQ(train->total(), 100);
    run_on_poll(service_, [&] { train->start_measure_i(); });
    advance(1000);
    // 2.5 probes per 50 ms step.
    EXPECT_EQ(sent(kBandwidthProbeType).size(), 50u);
    advance(1100);
    ASSERT_EQ(sent(kBandwidthProbeType).size(), 100u);
    EXPECT_EQ(sent(kBandwidthProbeType).front().size(), 1000u);
    advance(3100);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results.back(), QC_ERR_TIMEOUT);
}

// The peer's verdict on our train is taken only when it is a bandwidth and
// a loss share that can be: the time-out ends a measurement without one.
TEST_F(NetMeasurerTest, BandwidthVerdictOutOfRangeIsRefused) {
    struct Case {
        int32_t bandwidth, loss;
        bool taken;
    };
    const Case cases[] = {
        {50000, 10, true}, {0, 100, true}, {-1, 10, false}, {50000, 101, false}, {50000, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bandwidth) + " " + std::to_string(c.loss));
        std::vector<std::tuple<int32_t, int, int>> results;
        auto measurer = BandwidthMeasurer::create(
            service_, stub_,
            [&](int32_t r, int bw, int loss) { results.emplace_back(r, bw, loss); }, 1000, 50000,
            2);
        run_on_poll(service_, [&] { measurer->start_measure_i(); });
        BWResultProto verdict;
        verdict.set_measure_id(measurer->probe_id());
        verdict.set_bandwidth(c.bandwidth);
        verdict.set_loss_rate(c.loss);
        network::buffer b;
        ASSERT_TRUE(serialize_message(verdict, b));
        deliver(kBandwidthResultType, std::string(b.data(), b.size()));
        run_on_poll(service_, [&] { BandwidthMeasurer::stop_all(); });
        ASSERT_EQ(results.size(), 1u);
        if (c.taken) {
            EXPECT_EQ(results[0], std::make_tuple(int32_t{QC_OK}, c.bandwidth, c.loss));
        } else {
            EXPECT_EQ(std::get<0>(results[0]), QC_ERROR) << "ended by the stop, not the verdict";
        }
    }
}

// What our answering side reports stays a bandwidth an int32 holds, whatever
// probe size and pace the peer announces.
TEST_F(NetMeasurerTest, DaemonReportsNoNegativeOrWrappedBandwidth) {
    struct Case {
        uint32_t size;
        int probes;
        bool answered;
        int32_t bandwidth;
    };
    const Case cases[] = {
        {1000, 3, true, 2000000},
        {65535, 34, true, INT32_MAX},  // 33 x 65535 bytes in 1 ms
        {0xFFFFFF00, 3, false, 0},     // not a probe size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        auto daemon = NetMeasurerDaemon::create(stub_);
        run_on_poll(service_, [&] { daemon->start(); });
        run_on_poll(service_, [&] { impl_->sent.clear(); });
        for (int i = 0; i < c.probes; ++i) {
            BWMeasurerProto probe;
            probe.set_measure_id(77);
            probe.set_pkt_id(static_cast<uint32_t>(i + 1));
            probe.set_pkt_count(static_cast<uint32_t>(c.probes));
            probe.set_pkt_size(c.size);
            network::buffer message;
            ASSERT_TRUE(serialize_message(probe, message));
            deliver(kBandwidthProbeType, std::string(message.data(), message.size()));
        }
        run_on_poll(service_, [&] { daemon->finish_session(); });
        const auto results = sent(kBandwidthResultType);
        ASSERT_EQ(results.empty(), !c.answered);
        if (c.answered) {
            BWResultProto result;
            ASSERT_TRUE(
                parse_message(result, network::buffer(results[0].data(), results[0].size())));
            EXPECT_EQ(result.bandwidth(), c.bandwidth);
        }
        run_on_poll(service_, [&] { daemon->close(); });
    }
}

TEST_F(NetMeasurerTest, FrontEndMeasurementsOnThePollThreadFailAtOnce) {
    auto qc = QOSController::create(service_, stub_);
    int32_t rtt_result = QC_OK, bw_result = QC_OK;
    run_on_poll(service_, [&] {
        int rtt = 0, bw = 0, loss = 0;
        rtt_result = qc->measure_rtt(&rtt);
        bw_result = qc->measure_bandwidth(&bw, &loss, 1000, 50000, 1);
    });
    EXPECT_EQ(rtt_result, QC_ERROR);
    EXPECT_EQ(bw_result, QC_ERROR);
    EXPECT_TRUE(sent(kRttProbeType).empty());
}

}  // namespace
}  // namespace zindrok::qos
