#include "platform/camera/v4l2_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "client_base/log/vemba_log.h"
#include "client_base/testing/eventually.h"
#include "platform/camera/v4l2_test_support.h"

namespace vemba::camera {
namespace {

constexpr FourCC kYuyv = V4L2_PIX_FMT_YUYV;
constexpr FourCC kMjpeg = V4L2_PIX_FMT_MJPEG;

class V4l2CameraTest : public ::testing::Test {
  protected:
    void SetUp() override { zindrok::log::initialize(); }
    void TearDown() override { zindrok::log::uninit(); }

    std::unique_ptr<Camera> open_camera() {
        std::unique_ptr<Camera> camera = system_.open(0);
        EXPECT_TRUE(camera);
        io_->clear_calls();
        return camera;
    }

    std::shared_ptr<FakeV4l2Io> io_ = std::make_shared<FakeV4l2Io>();
    V4l2CameraSystem system_{io_};
};

// Collects frames handed to the callback; waits for them in real time.
class FrameSink {
  public:
    FrameCallback callback() {
        return [this](const uint8_t* data, size_t length) {
            std::lock_guard<std::mutex> lock(m_);
            frames_.emplace_back(data, data + length);
            cv_.notify_all();
        };
    }
    bool wait_for(size_t count) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_.size() >= count; });
    }
    std::vector<std::vector<uint8_t>> frames() {
        std::lock_guard<std::mutex> lock(m_);
        return frames_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::vector<uint8_t>> frames_;
};

TEST(V4l2NodesTest, VideoNodesInDeviceNumberOrder) {
    std::vector<std::string> entries = {"video10", "video2",  "vbi0",   "video0", "videoX",
                                        "video",   "video1a", "media0", "video1"};
    EXPECT_EQ(
        video_nodes_in_order("/dev", entries),
        (std::vector<std::string>{"/dev/video0", "/dev/video1", "/dev/video2", "/dev/video10"}));
}

TEST_F(V4l2CameraTest, ListsTheCaptureNodeByCardAndDriverNotTheMetadataNode) {
    std::vector<DeviceInfo> listed = system_.list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, FakeV4l2Io::kCard);
    EXPECT_EQ(listed[0].description, FakeV4l2Io::kDriver);
    EXPECT_EQ(io_->open_descriptors(), 0);
    EXPECT_EQ(system_.open(1), nullptr);
}

TEST_F(V4l2CameraTest, CapabilitiesAreTheCamerasOwnSizesAndIntervals) {
    std::unique_ptr<Camera> camera = open_camera();
    std::vector<Capability> caps = camera->capabilities();
    ASSERT_EQ(caps.size(), 12u);  // six sizes each of MJPEG and YUYV; converted formats left out
    struct Expected {
        size_t index;
        FourCC fourcc;
        int width, height;
        int64_t interval;
    };
    const Expected table[] = {
        {0, kMjpeg, 1280, 720, 333333},
        {5, kMjpeg, 640, 480, 333333},
        {6, kYuyv, 640, 480, 333333},
        {11, kYuyv, 1280, 720, 1000000},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(e.index);
        const Capability& cap = caps[e.index];
        EXPECT_EQ(cap.fourcc, e.fourcc);
        EXPECT_EQ(cap.min_width, e.width);
        EXPECT_EQ(cap.max_width, e.width);
        EXPECT_EQ(cap.min_height, e.height);
        EXPECT_EQ(cap.max_height, e.height);
        EXPECT_EQ(cap.step_width, 1);
        EXPECT_EQ(cap.step_height, 1);
        EXPECT_EQ(cap.min_interval, e.interval);
        EXPECT_EQ(cap.max_interval, e.interval);
    }
}

TEST_F(V4l2CameraTest, FormatIsTakenOnlyWhenTheDriverGivesBackExactlyIt) {
    std::unique_ptr<Camera> camera = open_camera();
    struct Case {
        FourCC fourcc;
        int width, height;
        bool taken;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {kYuyv, 320, 240, true, {"TRY_FMT", "S_FMT"}},
        {kMjpeg, 1280, 720, true, {"TRY_FMT", "S_FMT"}},
        {kFourccBgr24, 640, 360, true, {"TRY_FMT", "S_FMT"}},  // converted by libv4l2
        {kYuyv, 800, 600, false, {"TRY_FMT"}},                 // the driver offers 640x480
        {make_fourcc('Y', '4', '1', 'P'), 640, 480, false, {"TRY_FMT"}},  // it answers YUYV
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fourcc_text(c.fourcc) + " " + std::to_string(c.width));
        io_->clear_calls();
        EXPECT_EQ(camera->set_format({c.width, c.height, c.fourcc, kNoInterval}), c.taken);
        EXPECT_EQ(io_->calls(), c.calls);
        Format now;
        ASSERT_TRUE(camera->current_format(&now));
        if (c.taken) {
            EXPECT_EQ(now.width, c.width);
            EXPECT_EQ(now.fourcc, c.fourcc);
        }
    }

    ASSERT_TRUE(camera->set_format({640, 480, kYuyv, 666666}));
    EXPECT_EQ(io_->time_per_frame().numerator, 1u);
    EXPECT_EQ(io_->time_per_frame().denominator, 15u);
    Format now;
    ASSERT_TRUE(camera->current_format(&now));
    EXPECT_EQ(now.interval, 666666);
}

TEST_F(V4l2CameraTest, StreamsBgr24FramesThroughMappedBuffersUntilStopped) {
    std::unique_ptr<Camera> camera = open_camera();
    ASSERT_TRUE(camera->set_format({320, 240, kYuyv, 333333}));
    io_->clear_calls();
    FrameSink sink;
    ASSERT_TRUE(camera->start(sink.callback()));
    EXPECT_EQ(io_->format().pixelformat, V4L2_PIX_FMT_BGR24);
    EXPECT_EQ(io_->format().width, 320u);
    std::vector<std::string> calls = io_->calls();
    std::vector<std::string> start_calls = {"G_FMT", "G_PARM", "S_FMT", "S_PARM", "REQBUFS"};
    ASSERT_GE(calls.size(), start_calls.size());
    EXPECT_TRUE(std::equal(start_calls.begin(), start_calls.end(), calls.begin()));
    EXPECT_EQ(calls.back(), "STREAMON");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "QBUF"), 4);
    EXPECT_FALSE(camera->set_format({640, 480, kYuyv, kNoInterval}));

    std::vector<uint8_t> first(320 * 240 * 3), second(320 * 240 * 3);
    for (size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<uint8_t>(i * 7);
        second[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    // More frames than buffers: each buffer goes back to the driver.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(io_->deliver(first));
        ASSERT_TRUE(io_->deliver(second));
        ASSERT_TRUE(sink.wait_for(2 * (round + 1)));
    }
    camera->stop();
    std::vector<std::vector<uint8_t>> frames = sink.frames();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[0], first);
    EXPECT_EQ(frames[5], second);
    calls = io_->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "STREAMOFF"), calls.end());
    EXPECT_EQ(calls.back(), "REQBUFS");  // buffers given back

    EXPECT_FALSE(io_->deliver(first));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sink.frames().size(), 6u);
    // It runs again after a stop.
    ASSERT_TRUE(camera->start(sink.callback()));
    ASSERT_TRUE(io_->deliver(first));
    ASSERT_TRUE(sink.wait_for(7));
    camera.reset();  // stops and closes
    EXPECT_EQ(io_->open_descriptors(), 0);
}

TEST_F(V4l2CameraTest, AnUnpluggedCameraEndsItsThreadWithALogLineAndStillStops) {
    std::unique_ptr<Camera> camera = open_camera();
    ASSERT_TRUE(camera->set_format({640, 480, kYuyv, kNoInterval}));
    FrameSink sink;
    ASSERT_TRUE(camera->start(sink.callback()));
    io_->unplug();
    EXPECT_TRUE(vemba_testing::eventually([] {
        bool as_error = false;
        for (const auto& [level, text] : zindrok::log::memoryEntries()) {
            if (text.find("/dev/video0: the camera stopped delivering frames") != std::string::npos)
                as_error = level == zindrok::log::kError;
        }
        return as_error;
    }));
    camera->stop();
    EXPECT_TRUE(sink.frames().empty());
    EXPECT_FALSE(camera->start(sink.callback()));  // a camera that is gone does not run
}

}  // namespace
}  // namespace vemba::camera
