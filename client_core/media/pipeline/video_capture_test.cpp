// The capture pipeline from a synthetic camera through our encoder and the
// packetiser to the call's quality control, on its real threads in fake time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/random.h"
#include "client_base/sys/clock.h"
#include "client_core/common/driver/capturer.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/network/test_support.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/common/qos/qos_test_support.h"
#include "client_core/media/mformat/control_text.h"
#include "client_core/media/mformat/frame.h"
#include "client_core/media/mformat/frame_receiver.h"
#include "client_core/media/pipeline/camera_mgr.h"
#include "client_core/media/pipeline/h264_software_capture.h"
#include "client_core/media/pipeline/video_capture_media_pipeline.h"
#include "client_core/media/pipeline/video_rate_controller.h"

namespace zindrok::pipeline {
namespace {

using network::testing::count_log;
using network::testing::eventually;
using network::testing::log_lines;

// A camera of driver type 1 or 2 that hands the receiver one I420 picture
// each time the test asks, without waiting for a free buffer.
class SyntheticCamera : public video::Capturer {
  public:
    explicit SyntheticCamera(int32_t type) : m_type(type) {}
    int32_t getDriverType() const override { return m_type; }
    bool init(const video::CapturerParams& params) override {
        m_receiver = params.receiver;
        return params.format == kFourccI420;
    }
    void getFrameInfo(video::FrameInfo* info) override {
        info->width = 192;
        info->height = 128;
        info->format = kFourccI420;
        info->stride = 192;
    }
    void setFrameInterval(unsigned) override { ++intervalRequests; }
    bool start() override {
        ++starts;
        running = true;
        return true;
    }
    void stop() override { running = false; }
    void uninit() override { m_receiver = nullptr; }

    // False when the picture was dropped (buffer still being encoded).
    bool deliver(uint8_t shade) {
        if (!running || m_receiver == nullptr) return false;
        uint8_t index = 0;
        if (m_receiver->lockBufferForWrite(0, &index, nullptr) != 0) return false;
        void* bytes = nullptr;
        m_receiver->getBufferInfo(index, &bytes);
        std::memset(bytes, shade, 192 * 128);
        std::memset(static_cast<uint8_t*>(bytes) + 192 * 128, 128, 192 * 64);
        m_receiver->setBufferTimestamp(index, pr::wall_ms());
        m_receiver->releaseWriteBuffer(index);
        return true;
    }

    std::atomic<int> starts{0};
    std::atomic<int> intervalRequests{0};
    std::atomic<bool> running{false};

  private:
    int32_t m_type;
    video::FrameReceiver* m_receiver = nullptr;
};

class VideoCaptureTest : public network::testing::NetworkTest {
  protected:
    VideoCaptureTest() : NetworkTest(true) {}
    void SetUp() override {
        NetworkTest::SetUp();
        log::configFromString(
            "RTPPacketizer=trace,force_idr=trace,engine_capture=trace,h264_capture=trace");
        ASSERT_EQ(driver::registerDriver(&m_first), driver::kRegistered);
        ASSERT_EQ(driver::registerDriver(&m_second), driver::kRegistered);
        VideoRateController::create();
        CameraMgr::create();
        CameraMgr::getInstance()->init();
        m_stub = network::QCStubChannel::create(service_);
        m_impl = qos::testing::attach_recording_impl(m_stub);
        m_qos = qos::QOSController::create(service_, m_stub);
    }
    void TearDown() override {
        m_qos.reset();
        m_stub->close();
        CameraMgr::destroy();
        VideoRateController::destroy();
        driver::unregisterDriver(&m_first);
        driver::unregisterDriver(&m_second);
        NetworkTest::TearDown();
    }

    // Pictures from `camera` until `packets` more packets reached quality
    // control.
    bool packetsFrom(SyntheticCamera& camera, int packets) {
        const int before = sentPackets();
        uint8_t shade = 0;
        return eventually([&] {
            camera.deliver(shade += 37);
            return sentPackets() >= before + packets;
        });
    }
    static int sentPackets() {
        int n = 0;
        for (const std::string& line : log_lines()) n += line.rfind("sending to QOS seq=", 0) == 0;
        return n;
    }
    // Moves fake time on (the encoding thread's read waits) until `done`.
    bool advanceUntil(const std::function<bool()>& done) {
        return eventually([&] {
            if (done()) return true;
            clock_->advance(50);
            return done();
        });
    }
    std::vector<std::string> sentTexts(uint8_t type) {
        std::vector<std::string> texts;
        network::testing::run_on_poll(service_, [&] {
            for (const auto& sent : m_impl->sent) {
                if (sent.type == type) texts.push_back(sent.bytes);
            }
        });
        return texts;
    }
    void deliverText(uint8_t type, const std::vector<uint8_t>& text) {
        network::testing::run_on_poll(
            service_, [&] { m_impl->deliver(type, std::string(text.begin(), text.end())); });
    }

    SyntheticCamera m_first{driver::kCapturer};
    SyntheticCamera m_second{driver::kSecondCapturer};
    std::shared_ptr<network::QCStubChannel> m_stub;
    std::shared_ptr<qos::testing::RecordingImpl> m_impl;
    std::shared_ptr<qos::QOSController> m_qos;
};

TEST_F(VideoCaptureTest, PicturesReachQualityControlAndCameraSwitchIsAnnouncedFirst) {
    ASSERT_EQ(CameraMgr::getInstance()->count(), 2);
    ASSERT_EQ(CameraMgr::getInstance()->current(), 2) << "with both cameras the second is current";
    // A known seed of this thread's generator: the first camera's SSRC is
    // its second draw, 18467.
    pr::srand(1);
    auto pipeline = std::make_shared<VideoCaptureMediaPipeline>("bob@vemba.test");
    ASSERT_TRUE(pipeline);
    pipeline->start(m_qos);
    ASSERT_EQ(pipeline->state(), MediaPipeline::kStarted);
    ASSERT_TRUE(eventually([&] { return m_second.starts == 1; }));
    ASSERT_TRUE(packetsFrom(m_second, 3));
    EXPECT_EQ(count_log("sending to QOS seq=1 timestamp=0"), 1)
        << "the first packet of the capture";

    // PacketLoss requests 3, 3, 2, 4 (time stamp 1: always honoured) force two IDRs.
    for (uint32_t sequence : {3u, 3u, 2u, 4u}) {
        deliverText(mformat::kPacketLossPacketType,
                    mformat::formatControlText(mformat::kPacketLossKeyword, sequence, 1));
    }
    EXPECT_EQ(count_log("forceIDR due to received PacketLoss pts=1"), 2);
    EXPECT_EQ(count_log("forceIDR 1"), 2);

    pipeline->changeCamera();
    ASSERT_TRUE(advanceUntil([&] { return m_first.starts == 1; }));
    ASSERT_TRUE(
        eventually([&] { return count_log("Sending event VideoModeChanged (camera=1)") == 1; }));
    EXPECT_EQ(CameraMgr::getInstance()->current(), 1);
    EXPECT_EQ(sentTexts(mformat::kChannelChangePacketType),
              std::vector<std::string>(3, std::string("ChannelChange 18467 1", 22)));
    ASSERT_TRUE(packetsFrom(m_first, 3));

    // The announcement went out before the camera switch was asked for, the
    // new camera's packets after it.
    const std::vector<std::string> lines = log_lines();
    size_t lastAnnouncement = 0, switched = 0, firstNewPacket = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "Sending ChannelChange target=18467 seq=1") lastAnnouncement = i;
        if (lines[i] == "setCamera(1)" && switched == 0) switched = i;
        if (switched != 0 && firstNewPacket == 0 && lines[i].rfind("sending to QOS seq=", 0) == 0 &&
            m_first.starts == 1 && i > switched) {
            firstNewPacket = i;
        }
    }
    EXPECT_LT(lastAnnouncement, switched);
    EXPECT_LT(switched, firstNewPacket);
    // Both cameras ran at their own rate: the controller's frame period is
    // measured from them, never asked of them.
    EXPECT_EQ(m_second.intervalRequests + m_first.intervalRequests, 0);

    // The camera goes silent: stop ends within one read wait.
    // Read waits that end empty are logged; the stop takes effect in the one
    // under way.
    const char* kEmptyWait = "Can't lock the buffer for reading (capturer->fill() failed)";
    const int stops = count_log("stopP()");
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        pipeline->stop();
        stopped = true;
    });
    // The engine's stop and then the software capture's.
    ASSERT_TRUE(eventually([&] { return count_log("stopP()") == stops + 2; }));
    const int emptyWaits = count_log(kEmptyWait);
    ASSERT_TRUE(advanceUntil([&] { return stopped.load(); }));
    stopper.join();
    EXPECT_LE(count_log(kEmptyWait) - emptyWaits, 1);
    EXPECT_EQ(pipeline->state(), MediaPipeline::kStopped);
    EXPECT_FALSE(m_first.running);
}

TEST_F(VideoCaptureTest, HighRoundTripForcesOneIdrPerSecond) {
    auto pipeline = std::make_shared<VideoCaptureMediaPipeline>("bob@vemba.test");
    pipeline->start(m_qos);
    ASSERT_TRUE(eventually([&] { return m_second.starts == 1; }));
    ASSERT_TRUE(packetsFrom(m_second, 1));
    clock_->advance(1001);
    network::testing::run_on_poll(service_, [] {
        VideoRateController::getInstance()->set_rtt(900);
        VideoRateController::getInstance()->set_rtt(900);
    });
    EXPECT_EQ(count_log("forceIDR due to high RTT"), 1);

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        pipeline->stop();
        stopped = true;
    });
    ASSERT_TRUE(advanceUntil([&] { return stopped.load(); }));
    stopper.join();
}

}  // namespace
}  // namespace zindrok::pipeline
