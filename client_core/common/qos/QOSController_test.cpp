#include "client_core/common/qos/QOSController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client_core/common/network/test_support.h"
#include "client_core/common/qos/qos_test_support.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"

namespace zindrok::qos {
namespace {

using network::testing::run_on_poll;

class QOSControllerTest : public network::testing::FakeClockNetworkTest {
  protected:
    void SetUp() override {
        FakeClockNetworkTest::SetUp();
        log::setModuleLevel(log::mod::qosctrl, log::kMaskTrace);
        stub_ = network::QCStubChannel::create(service_);
        impl_ = testing::attach_recording_impl(stub_);
        qc_ = QOSController::create(service_, stub_);
    }
    void TearDown() override {
        qc_.reset();
        stub_->close();
        FakeClockNetworkTest::TearDown();
    }
    // Lets the poll thread run the timers due in `ms` of fake time.
    void advance(int64_t ms) {
        for (int64_t t = 0; t < ms; t += 10) {
            settle();
            clock_->advance(10);
        }
        settle();
    }
    size_t media_datagrams() {
        size_t n = 0;
        run_on_poll(service_, [&] {
            for (const auto& s : impl_->sent) n += s.type == network::QCStubChannel::kMediaType;
        });
        return n;
    }

    std::shared_ptr<network::QCStubChannel> stub_;
    std::shared_ptr<testing::RecordingImpl> impl_;
    std::shared_ptr<QOSController> qc_;
};

TEST_F(QOSControllerTest, StartAndStopOnceAndADestroyedControllerStops) {
    qc_->stop();  // not started: nothing
    EXPECT_FALSE(qc_->started());
    qc_->start();
    qc_->start();
    EXPECT_TRUE(qc_->started());
    auto rc = qc_->rate_controller();
    ASSERT_TRUE(rc->net_stat());
    qc_.reset();  // the destructor stops the rate controller
    EXPECT_FALSE(rc->net_stat());
}

TEST_F(QOSControllerTest, SyncCallsOnThePollThreadRunInline) {
    ASSERT_EQ(qc_->init_stream(2, QC_DIR_SEND), QC_OK);
    bool fec = false;
    int32_t again = QC_OK;
    run_on_poll(service_, [&] {
        fec = qc_->is_fec_enabled();
        again = qc_->init_stream(2, QC_DIR_SEND);
    });
    EXPECT_TRUE(fec);
    EXPECT_EQ(again, QC_ERROR);
    qc_->enable_fec(false);
    EXPECT_FALSE(qc_->is_fec_enabled());
    EXPECT_EQ(qc_->register_recv_callback(2, nullptr), QC_ERROR);  // no receiving stream
    qc_->register_bandwidth_callback(nullptr);
    int64_t offset = 0;
    EXPECT_EQ(qc_->set_int_param(QC_PARAM_TRACE_TIME_OFFSET, -5), QC_OK);
    EXPECT_EQ(qc_->get_int_param(QC_PARAM_TRACE_TIME_OFFSET, offset), QC_OK);
    EXPECT_EQ(offset, -5);
    std::string metrics;
    qc_->get_metrics_str(metrics);
    EXPECT_EQ(metrics.rfind("nsalgo=", 0), 0u);
}

TEST_F(QOSControllerTest, PostedPacketsArePacedOutAndOversizedOnesDropped) {
    pipeline::VideoDelayCalc::initialize();
    ASSERT_EQ(qc_->init_stream(2, QC_DIR_SEND), QC_OK);
    qc_->enable_fec(false);
    qc_->start();
    EXPECT_EQ(qc_->enqueue(2, std::string(2000, 'x').data(), 2000, 1, 0, 0), QC_OK);
    // Before any round trip is known the cycle's budget is 20 ms at the
    // start rate of 10000 B/s: 200 bytes.
    EXPECT_EQ(qc_->enqueue(2, std::string(150, 'v').data(), 150, 2, 0, 0), QC_OK);
    advance(200);
    EXPECT_EQ(media_datagrams(), 1u);
    // Queued at 0, sent in the first cycle with budget for it.
    auto* delays = pipeline::VideoDelayCalc::getInstance();
    ASSERT_NE(delays, nullptr);
    EXPECT_GT(delays->average(pipeline::VideoDelayCalc::kQos), 0u);
    qc_->stop();
    pipeline::VideoDelayCalc::shutdown();
}

TEST_F(QOSControllerTest, CallsFromOtherThreadsAfterTheServiceStoppedReturnAtOnce) {
    std::atomic<int> done{0};
    std::vector<std::thread> pipelines;
    for (int i = 0; i < 3; ++i) {
        pipelines.emplace_back([&, i] {
            qc_->init_stream(i == 0 ? 1 : 2, i == 2 ? QC_DIR_RECV : QC_DIR_SEND);
            for (uint64_t s = 1; s <= 50; ++s) qc_->enqueue(1, "abc", 3, s, s * 20, 0);
            ++done;
        });
    }
    for (auto& t : pipelines) t.join();
    EXPECT_EQ(done.load(), 3);
    service_->stop();
    EXPECT_EQ(qc_->init_stream(5, QC_DIR_SEND), QC_ERROR);
    EXPECT_FALSE(qc_->is_fec_enabled());
}

}  // namespace
}  // namespace zindrok::qos
