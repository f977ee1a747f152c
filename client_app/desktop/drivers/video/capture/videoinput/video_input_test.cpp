#include "client_app/desktop/drivers/video/capture/videoinput/video_input.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "client_app/desktop/drivers/video/capture/videoinput/capturer_test_support.h"
#include "client_base/log/vemba_log.h"
#include "client_base/testing/eventually.h"
#include "platform/camera/synthetic/synthetic_camera.h"
#include "platform/camera/synthetic/synthetic_camera_test_support.h"
#include "platform/camera/v4l2_camera.h"
#include "platform/camera/v4l2_test_support.h"

namespace zindrok::video {
namespace {

using vemba::camera::Capability;
using vemba::camera::make_fourcc;
using vemba::camera::MarkedFrameFile;
using vemba::camera::SyntheticCameraSystem;
using vemba::camera::SyntheticDevice;

constexpr vemba::camera::FourCC kYuyv = make_fourcc('Y', 'U', 'Y', 'V');
constexpr vemba::camera::FourCC kMjpg = make_fourcc('M', 'J', 'P', 'G');
constexpr vemba::camera::FourCC kBgr24 = vemba::camera::kFourccBgr24;

Capability sizes(vemba::camera::FourCC fourcc, int minW, int minH, int maxW, int maxH, int stepW,
                 int stepH, int64_t minInterval = 333333, int64_t maxInterval = 2000000) {
    return {fourcc, minW, minH, maxW, maxH, stepW, stepH, minInterval, maxInterval};
}

Capability fixedSize(vemba::camera::FourCC fourcc, int w, int h, int64_t minInterval = 333333,
                     int64_t maxInterval = 2000000) {
    return sizes(fourcc, w, h, w, h, 1, 1, minInterval, maxInterval);
}

class VideoInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::initialize();
        videoInput::setVerbose(false);
    }
    void TearDown() override {
        videoInput::setVerbose(true);
        log::uninit();
    }

    static bool logged(const std::string& text, int* count = nullptr) {
        int n = 0;
        for (const auto& [level, line] : log::memoryEntries()) {
            if (line.find(text) != std::string::npos) ++n;
        }
        if (count) *count = n;
        return n > 0;
    }
};

// The size in use after setupDevice, against tables of capabilities.
TEST_F(VideoInputTest, FormatChoiceAgainstCapabilityTables) {
    struct Case {
        const char* what;
        std::vector<Capability> caps;
        int defaultWidth, defaultHeight;  // the file's size, the camera's default
        int fps;                          // setFrameRate before the setup; 0: none
        int requestWidth, requestHeight;
        int width, height;
        int64_t interval;
    };
    const Case cases[] = {
        {"exact size in RGB24", {}, 64, 48, 0, 64, 48, 64, 48, 333333},
        {"YUY2 only", {fixedSize(kYuyv, 320, 240)}, 320, 240, 0, 320, 240, 320, 240, 333333},
        {"granularity 0: default size",
         {sizes(kBgr24, 160, 120, 1280, 1024, 0, 0)},
         320,
         240,
         0,
         640,
         480,
         320,
         240,
         333333},
        {"steps of 160x120: exact",
         {sizes(kMjpg, 320, 240, 1280, 1024, 160, 120)},
         320,
         240,
         0,
         640,
         480,
         640,
         480,
         333333},
        {"steps of 100x100 from 300x200: closest",
         {sizes(kMjpg, 300, 200, 1280, 1024, 100, 100)},
         320,
         240,
         0,
         640,
         480,
         600,
         500,
         333333},
        {"equal distance: the earlier",
         {fixedSize(kMjpg, 620, 480), fixedSize(kMjpg, 660, 480)},
         320,
         240,
         0,
         640,
         480,
         620,
         480,
         333333},
        {"equal distance, other order",
         {fixedSize(kMjpg, 660, 480), fixedSize(kMjpg, 620, 480)},
         320,
         240,
         0,
         640,
         480,
         660,
         480,
         333333},
        {"nearer capability wins",
         {fixedSize(kMjpg, 1280, 720), fixedSize(kMjpg, 640, 360)},
         320,
         240,
         0,
         640,
         480,
         640,
         360,
         333333},
        {"interval below the range: its lower end",
         {fixedSize(kMjpg, 640, 480, 400000, 666666)},
         320,
         240,
         60,
         800,
         600,
         640,
         480,
         400000},
        {"interval above the range: its upper end",
         {fixedSize(kMjpg, 640, 480, 400000, 666666)},
         320,
         240,
         2,
         800,
         600,
         640,
         480,
         666666},
        {"interval in the range",
         {fixedSize(kMjpg, 640, 480, 333333, 1000000)},
         320,
         240,
         2,
         800,
         600,
         640,
         480,
         1000000},
        {"requested interval on the default path",
         {sizes(kBgr24, 320, 240, 1280, 1024, 0, 0)},
         320,
         240,
         10,
         640,
         480,
         320,
         240,
         1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MarkedFrameFile file(c.defaultWidth, c.defaultHeight, 1);
        auto cameras = std::make_shared<SyntheticCameraSystem>(
            std::vector<SyntheticDevice>{file.device(c.caps)});
        videoInput capture(cameras);
        if (c.fps) capture.setFrameRate(0, c.fps);
        ASSERT_TRUE(capture.setupDevice(0, c.requestWidth, c.requestHeight, 0));
        EXPECT_TRUE(capture.isDeviceSetup(0));
        EXPECT_EQ(capture.getWidth(0), c.width);
        EXPECT_EQ(capture.getHeight(0), c.height);
        EXPECT_EQ(capture.getSize(0), c.width * c.height * 3);
        int w = 0, h = 0;
        int64_t interval = 0;
        ASSERT_TRUE(capture.getCurrentFormat(0, w, h, interval));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(interval, c.interval);
    }
}

TEST_F(VideoInputTest, AYuy2OnlySizeIsReachedByTheTrialAndDeliversRgb24Frames) {
    MarkedFrameFile file(32, 24, 2);
    auto cameras = std::make_shared<SyntheticCameraSystem>(
        std::vector<SyntheticDevice>{file.device({fixedSize(kYuyv, 32, 24)})});
    videoInput capture(cameras);
    RecordingCapturer capturer(32 * 24 * 3, false, false);
    capture.setCapturerCallback(&capturer);

    videoInput::setVerbose(true);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(capture.setupDevice(0, 32, 24, 0));
    std::string out = testing::internal::GetCapturedStdout();
    videoInput::setVerbose(false);
    for (const char* tried : {"RGB24", "RGB32", "RGB555", "RGB565", "YUY2"}) {
        EXPECT_NE(out.find(std::string("SETUP: trying format ") + tried + " @ 32 by 24\n"),
                  std::string::npos)
            << tried;
    }
    EXPECT_EQ(out.find("SETUP: trying format YVYU"), std::string::npos);
    EXPECT_NE(out.find("SETUP: Device is setup and ready to capture."), std::string::npos);

    ASSERT_TRUE(capturer.waitForFrames(1));
    capture.stopDevice(0);
    std::vector<uint8_t> frame = capturer.frames()[0];
    EXPECT_TRUE(frame == rowsReversed(file.frame(0), 32) ||
                frame == rowsReversed(file.frame(1), 32));
}

// The frames a callback gets are the file's, bottom row first, in the byte
// order it asks for, and in the file's order.
TEST_F(VideoInputTest, MarkedFramesReachTheCallbackAsTheFileHoldsThem) {
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swap" : "no swap");
        MarkedFrameFile file(16, 8, 3);
        auto cameras =
            std::make_shared<SyntheticCameraSystem>(std::vector<SyntheticDevice>{file.device()});
        videoInput capture(cameras);
        RecordingCapturer capturer(16 * 8 * 3, swap, false);
        capture.setCapturerCallback(&capturer);
        ASSERT_TRUE(capture.setupDevice(0, 16, 8, 0));
        ASSERT_TRUE(capturer.waitForFrames(4));
        capture.stopDevice(0);

        auto expected = [&](int k) {
            std::vector<uint8_t> frame = rowsReversed(file.frame(k % 3), 16);
            return swap ? redBlueSwapped(frame) : frame;
        };
        std::vector<std::vector<uint8_t>> frames = capturer.frames();
        int first = -1;
        for (int k = 0; k < 3; ++k) {
            if (frames[0] == expected(k)) first = k;
        }
        ASSERT_NE(first, -1) << "the first frame is none of the file's";
        for (size_t i = 1; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i], expected(first + static_cast<int>(i))) << "frame " << i;
        }
    }
}

TEST_F(VideoInputTest, NoCallbackAfterStopDeviceReturnsEvenFromASlowOne) {
    MarkedFrameFile file(16, 8, 1);
    auto cameras =
        std::make_shared<SyntheticCameraSystem>(std::vector<SyntheticDevice>{file.device()});
    videoInput capture(cameras);
    RecordingCapturer capturer(16 * 8 * 3, true, false);
    capturer.slowFrame = 2;
    capturer.slowMs = 150;
    capture.setCapturerCallback(&capturer);
    ASSERT_TRUE(capture.setupDevice(0, 16, 8, 0));
    for (int i = 0; i < 2500 && !capturer.slowFrameStarted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(capturer.slowFrameStarted) << "the slow frame never came";
    capture.stopDevice(0);
    EXPECT_FALSE(capturer.inCallback);
    EXPECT_FALSE(capture.isDeviceSetup(0));
    // The slow frame was finished (a frame may still pass while stopDevice
    // waits for the gate); nothing comes afterwards.
    size_t seen = capturer.frameCount();
    EXPECT_GE(seen, 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(capturer.frameCount(), seen);
}

TEST_F(VideoInputTest, TwoDevicesNeverDeliverAtOnce) {
    MarkedFrameFile file(16, 8, 2);
    auto cameras = std::make_shared<SyntheticCameraSystem>(
        std::vector<SyntheticDevice>{file.device(), file.device()});
    videoInput first(cameras);
    videoInput second(cameras);
    RecordingCapturer a(16 * 8 * 3, true, false);
    RecordingCapturer b(16 * 8 * 3, true, false);
    b.activeCounter = a.activeCounter;
    b.maxActive = a.maxActive;
    a.eachFrameMs = b.eachFrameMs = 15;  // half the interval: overlaps would show
    first.setCapturerCallback(&a);
    second.setCapturerCallback(&b);
    ASSERT_TRUE(first.setupDevice(0, 16, 8, 0));
    ASSERT_TRUE(second.setupDevice(1, 16, 8, 0));
    ASSERT_TRUE(a.waitForFrames(10));
    ASSERT_TRUE(b.waitForFrames(10));
    first.stopDevice(0);
    second.stopDevice(1);
    EXPECT_EQ(a.maxActive->load(), 1);
}

TEST_F(VideoInputTest, SetFrameRateRebuildsARunningDeviceAtItsSize) {
    MarkedFrameFile file(64, 48, 1);
    auto cameras =
        std::make_shared<SyntheticCameraSystem>(std::vector<SyntheticDevice>{file.device()});
    videoInput capture(cameras);
    RecordingCapturer capturer(64 * 48 * 3, true, false);
    capture.setCapturerCallback(&capturer);
    capture.setFrameRate(0, 10);  // not running: only remembered
    EXPECT_EQ(cameras->open_count(), 0);
    ASSERT_TRUE(capture.setupDevice(0, 64, 48, 0));
    EXPECT_EQ(cameras->open_count(), 1);

    struct Step {
        int fps;
        int opens;
        int64_t interval;
    };
    const Step steps[] = {{30, 2, 333333}, {0, 2, 333333}, {-5, 2, 333333}, {7, 3, 1428571}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.fps);
        int w = 0, h = 0;
        int64_t interval = 0;
        capture.setFrameRate(0, s.fps);
        EXPECT_EQ(cameras->open_count(), s.opens);
        ASSERT_TRUE(capture.isDeviceSetup(0));
        ASSERT_TRUE(capture.getCurrentFormat(0, w, h, interval));
        EXPECT_EQ(interval, s.interval);
        EXPECT_EQ(capture.getWidth(0), 64);
    }
    // The rebuilt device delivers to the same callback.
    size_t seen = capturer.frameCount();
    ASSERT_TRUE(capturer.waitForFrames(seen + 1));
    capture.stopDevice(0);
}

// A camera that is another one after its first opening (a camera swapped on
// the same device node).
class SwappedCameraSystem : public vemba::camera::CameraSystem {
  public:
    SwappedCameraSystem(SyntheticDevice before, SyntheticDevice after)
        : before_({std::move(before)}), after_({std::move(after)}) {}
    std::vector<vemba::camera::DeviceInfo> list() override { return before_.list(); }
    std::unique_ptr<vemba::camera::Camera> open(size_t index) override {
        return opens_++ == 0 ? before_.open(index) : after_.open(index);
    }

  private:
    SyntheticCameraSystem before_;
    SyntheticCameraSystem after_;
    int opens_ = 0;
};

TEST_F(VideoInputTest, ARebuildThatCannotKeepTheSizeStopsTheDeviceAndIsLogged) {
    MarkedFrameFile big(64, 48, 1);
    MarkedFrameFile small(32, 24, 1);
    auto cameras = std::make_shared<SwappedCameraSystem>(big.device(), small.device());
    videoInput capture(cameras);
    RecordingCapturer capturer(64 * 48 * 3, true, false);
    capture.setCapturerCallback(&capturer);
    ASSERT_TRUE(capture.setupDevice(0, 64, 48, 0));

    testing::internal::CaptureStdout();
    capture.setFrameRate(0, 15);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR: device 0 would run at 32 by 24 instead of 64 by 48"),
              std::string::npos);
    EXPECT_TRUE(logged("camera 0 could not be rebuilt at 64x48; it is stopped"));
    EXPECT_FALSE(capture.isDeviceSetup(0));
    EXPECT_EQ(capture.getWidth(0), 0);
    EXPECT_FALSE(capture.restartDevice(0));
}

TEST_F(VideoInputTest, SetupRefusesSlot20AReadySlotAndMissingDevicesWithoutBuilding) {
    MarkedFrameFile file(16, 8, 1);
    auto cameras =
        std::make_shared<SyntheticCameraSystem>(std::vector<SyntheticDevice>{file.device()});
    videoInput capture(cameras);
    EXPECT_FALSE(capture.setupDevice(20, 16, 8, 0));
    EXPECT_FALSE(capture.setupDevice(-1, 16, 8, 0));
    EXPECT_EQ(cameras->open_count(), 0);

    videoInput::setVerbose(true);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(capture.setupDevice(1, 16, 8, 0));
    std::string out = testing::internal::GetCapturedStdout();
    videoInput::setVerbose(false);
    EXPECT_NE(out.find("SETUP: device[1] not found - you have 1 devices available\n"
                       "SETUP: this means that the last device you can use is device[0] \n"),
              std::string::npos);
    EXPECT_EQ(cameras->open_count(), 0);

    ASSERT_TRUE(capture.setupDevice(0, 16, 8, 0));
    EXPECT_FALSE(capture.setupDevice(0, 16, 8, 0));
    EXPECT_EQ(cameras->open_count(), 1);
    EXPECT_EQ(capture.getWidth(0), 16);

    testing::internal::CaptureStdout();
    capture.setUseCallback(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: setUseCallback can only be called before setup\n");
}

TEST_F(VideoInputTest, ListingNamesEveryCameraItCanAsk) {
    SyntheticDevice descriptionOnly;
    descriptionOnly.name.reset();
    descriptionOnly.description = "Description only";
    SyntheticDevice nameless;
    nameless.name.reset();
    nameless.description.reset();
    SyntheticDevice longName;
    longName.name = std::string(121, 'n');
    SyntheticDevice accented;
    accented.name = "Caméra \xF0\x9F\x98\x80";  // U+1F600 takes two units
    SyntheticDevice pairAtTheCut;
    pairAtTheCut.name = std::string(119, 'a') + "\xF0\x9F\x98\x80";
    SyntheticDevice malformed;
    malformed.name = "bad \xC3 byte";
    auto cameras = std::make_shared<SyntheticCameraSystem>(std::vector<SyntheticDevice>{
        descriptionOnly, nameless, longName, accented, pairAtTheCut, malformed});
    videoInput capture(cameras);

    testing::internal::CaptureStdout();
    EXPECT_EQ(capture.listDevices(false), 6);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::u16string(videoInput::getDeviceName(0)), u"Description only");
    EXPECT_EQ(std::u16string(videoInput::getDeviceName(1)), u"");
    EXPECT_EQ(std::u16string(videoInput::getDeviceName(2)), std::u16string(120, u'n'));
    EXPECT_EQ(std::u16string(videoInput::getDeviceName(3)), u"Caméra \U0001F600");
    EXPECT_EQ(std::u16string(videoInput::getDeviceName(4)), std::u16string(119, u'a'));
    EXPECT_EQ(std::u16string(videoInput::getDeviceName(5)), u"bad \uFFFD byte");
    EXPECT_EQ(videoInput::getDeviceName(20), nullptr);
    EXPECT_EQ(out.find("\nVIDEOINPUT SPY MODE!\n\nSETUP: Looking For Capture Devices\n"
                       "SETUP: 0) Description only \nSETUP: 1)  \n"),
              0u);
    EXPECT_NE(out.find("SETUP: 3) Caméra \xF0\x9F\x98\x80 \n"), std::string::npos);
    EXPECT_NE(out.find("SETUP: 6 Device(s) found\n\n"), std::string::npos);
}

TEST_F(VideoInputTest, AtMostTwentyCamerasAreListedAndTheRestLoggedOnce) {
    std::vector<SyntheticDevice> many(22);
    for (size_t i = 0; i < many.size(); ++i) many[i].name = "camera " + std::to_string(i);
    videoInput capture(std::make_shared<SyntheticCameraSystem>(many));
    EXPECT_EQ(capture.listDevices(true), 20);
    EXPECT_EQ(std::u16string(videoInput::getDeviceName(19)), u"camera 19");
    int lines = 0;
    EXPECT_TRUE(logged("22 cameras found; only the first 20 are listed", &lines));
    EXPECT_EQ(lines, 1);
}

TEST_F(VideoInputTest, StreamCapsListTheCamerasCapabilities) {
    MarkedFrameFile file(16, 8, 1);
    auto cameras = std::make_shared<SyntheticCameraSystem>(std::vector<SyntheticDevice>{
        file.device({sizes(kBgr24, 16, 8, 64, 48, 16, 8), fixedSize(kMjpg, 640, 480, 1, 2)})});
    videoInput capture(cameras);
    std::vector<StreamCapsRecord> caps;
    EXPECT_FALSE(capture.getStreamCaps(0, caps));  // not set up
    EXPECT_FALSE(capture.getStreamCaps(3, caps));
    ASSERT_TRUE(capture.setupDevice(0, 16, 8, 0));
    ASSERT_TRUE(capture.getStreamCaps(0, caps));
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_EQ(caps[0].minOutputWidth, 16);
    EXPECT_EQ(caps[0].maxOutputHeight, 48);
    EXPECT_EQ(caps[0].subtype, kBgr24);
    EXPECT_EQ(caps[1].minFrameInterval, 1);
    EXPECT_EQ(caps[1].maxFrameInterval, 2);
    EXPECT_STREQ(videoInput::getMediaSubtypeAsString(caps[0].subtype), "RGB24");
    EXPECT_STREQ(videoInput::getMediaSubtypeAsString(caps[1].subtype), "OTHER");
}

// Over V4L2, against the recorded answers of a YUYV and MJPEG camera.
class VideoInputV4l2Test : public VideoInputTest {
  protected:
    std::shared_ptr<vemba::camera::FakeV4l2Io> io_ = std::make_shared<vemba::camera::FakeV4l2Io>();
    videoInput capture_{std::make_shared<vemba::camera::V4l2CameraSystem>(io_)};
};

TEST_F(VideoInputV4l2Test, ListsTheCameraAndRunsItAtARequestedSizeInRgb24) {
    EXPECT_EQ(capture_.listDevices(true), 1);
    EXPECT_EQ(std::u16string(videoInput::getDeviceName(0)), u"Integrated Camera: Integrated C");

    RecordingCapturer capturer(640 * 480 * 3, false, false);
    capture_.setCapturerCallback(&capturer);
    ASSERT_TRUE(capture_.setupDevice(0, 640, 480, 0));
    EXPECT_EQ(io_->format().pixelformat, static_cast<uint32_t>(kBgr24));
    std::vector<uint8_t> frame(640 * 480 * 3);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i / 3 + i % 7);
    ASSERT_TRUE(io_->deliver(frame));
    ASSERT_TRUE(capturer.waitForFrames(1));
    capture_.stopDevice(0);
    EXPECT_EQ(capturer.frames()[0], rowsReversed(frame, 640));

    std::vector<StreamCapsRecord> caps;
    EXPECT_FALSE(capture_.getStreamCaps(0, caps));
}

TEST_F(VideoInputV4l2Test, AnUnpluggedCameraStopsDeliveringAndStillStops) {
    RecordingCapturer capturer(640 * 480 * 3, true, false);
    capture_.setCapturerCallback(&capturer);
    ASSERT_TRUE(capture_.setupDevice(0, 640, 480, 0));
    io_->unplug();
    vemba_testing::eventually([] { return logged("the camera stopped delivering frames"); });
    EXPECT_TRUE(logged("/dev/video0: the camera stopped delivering frames (No such device)"));
    capture_.stopDevice(0);
    EXPECT_FALSE(capture_.isDeviceSetup(0));
    EXPECT_EQ(capturer.frameCount(), 0u);
    EXPECT_FALSE(capture_.setupDevice(0, 640, 480, 0));  // gone: not listed any more
}

TEST_F(VideoInputV4l2Test, AnOfferedSizeIsFoundAmongTheCamerasOwnFormats) {
    videoInput::setVerbose(true);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(capture_.setupDevice(0, 800, 600, 0));
    std::string out = testing::internal::GetCapturedStdout();
    videoInput::setVerbose(false);
    EXPECT_NE(out.find("SETUP: closest supported size is OTHER @ 640 480 -1\n"), std::string::npos);
    EXPECT_EQ(capture_.getWidth(0), 640);
    EXPECT_EQ(capture_.getHeight(0), 480);
    std::vector<StreamCapsRecord> caps;
    ASSERT_TRUE(capture_.getStreamCaps(0, caps));
    ASSERT_EQ(caps.size(), 12u);
    EXPECT_EQ(caps[0].subtype, kMjpg);
    EXPECT_EQ(caps[11].subtype, kYuyv);
    EXPECT_EQ(caps[11].minFrameInterval, 1000000);
}

}  // namespace
}  // namespace zindrok::video
