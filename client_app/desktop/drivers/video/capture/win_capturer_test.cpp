// The camera driver over the synthetic camera: geometry, camera listing and
// choice, the state machine, and marked frames through to the frame ring.
#include "client_app/desktop/drivers/video/capture/win_capturer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client_app/desktop/drivers/video/capture/frame_ring_test_support.h"
#include "client_app/desktop/engine/desktop_config.h"
#include "client_base/log/vemba_log.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "platform/camera/synthetic/synthetic_camera.h"
#include "platform/camera/synthetic/synthetic_camera_test_support.h"

namespace zindrok::video {
namespace {

using vemba::camera::MarkedFrameFile;
using vemba::camera::SyntheticCameraSystem;
using vemba::camera::SyntheticDevice;
using vemba_pc::DesktopConfig;

constexpr uint32_t kI420 = 0x30323449;

class WinCapturerTest : public storage_test::UserFoldersTest {
  protected:
    void SetUp() override {
        UserFoldersTest::SetUp();
        log::initialize();
        log::setModuleLevel(log::mod::vcapture, 0xff);
        DesktopConfig::instance().reset();
    }
    void TearDown() override {
        log::uninit();
        UserFoldersTest::TearDown();
    }
    static bool logged(const std::string& text) {
        for (const auto& entry : log::memoryEntries())
            if (entry.second.find(text) != std::string::npos) return true;
        return false;
    }
    static std::shared_ptr<SyntheticCameraSystem> cameras(std::vector<SyntheticDevice> devices) {
        return std::make_shared<SyntheticCameraSystem>(std::move(devices));
    }
    static SyntheticDevice named(const MarkedFrameFile& file, const std::string& name) {
        SyntheticDevice d = file.device();
        d.name = name;
        return d;
    }
    static CapturerParams params(FrameReceiver* ring, unsigned w, unsigned h) {
        return CapturerParams{ring, kI420, 0, w, h};
    }
};

TEST_F(WinCapturerTest, GeometryFollowsTheGivenSizeAndTheCamera) {
    struct Case {
        unsigned givenW, givenH;
        int cameraW, cameraH;  // what the camera delivers
        unsigned cropW, cropH, encodeW, encodeH;
        const char* error;  // logged when init fails, or the warning
    };
    const Case cases[] = {
        {480, 320, 640, 480, 480, 320, 480, 320, nullptr},
        {384, 256, 352, 288, 288, 192, 288, 192, nullptr},
        {240, 160, 352, 288, 240, 160, 240, 160,
         "init(): cannot scale 288x192 -> 240x160, will crop"},
        {192, 128, 352, 288, 288, 192, 192, 128, nullptr},
        {480, 320, 320, 240, 240, 160, 240, 160, nullptr},
        {100, 100, 640, 480, 0, 0, 0, 0,
         "init(): maximal allowed size 100x100 is less than minimal available 192x128."},
        {480, 320, 200, 120, 0, 0, 0, 0,
         "init(): camera size 200x120 is too small for minimal available resolution 192x128."},
        // A portrait camera cannot hold the crop: refused, not read past.
        {480, 320, 240, 480, 0, 0, 0, 0,
         "init(): crop 480x320 does not fit the camera frame 240x480"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.givenW << "x" << c.givenH << " on " << c.cameraW << "x" << c.cameraH);
        MarkedFrameFile file(c.cameraW, c.cameraH, 1);
        WinCapturer capturer(true, cameras({file.device()}));
        TestFrameRing ring(2, 480 * 320 * 3 / 2);
        bool ok = capturer.init(params(&ring, c.givenW, c.givenH));
        if (c.error) {
            EXPECT_TRUE(logged(c.error));
        }
        ASSERT_EQ(ok, c.encodeW != 0);
        if (!ok) continue;
        FrameGeometry g = capturer.geometry();
        EXPECT_EQ(g.cameraWidth, unsigned(c.cameraW));
        EXPECT_EQ(g.cameraHeight, unsigned(c.cameraH));
        EXPECT_EQ(g.cropWidth, c.cropW);
        EXPECT_EQ(g.cropHeight, c.cropH);
        EXPECT_EQ(g.encodeWidth, c.encodeW);
        EXPECT_EQ(g.encodeHeight, c.encodeH);
        capturer.uninit();
        EXPECT_EQ(capturer.state(), CAP_IDLE);
    }
}

TEST_F(WinCapturerTest, FrameInfoAfterTheSmallestSize) {
    MarkedFrameFile file(352, 288, 1);
    WinCapturer capturer(true, cameras({file.device()}));
    TestFrameRing ring(2, 192 * 128 * 3 / 2);
    FrameInfo info;
    capturer.getFrameInfo(&info);
    EXPECT_TRUE(logged("getFrameInfo(): 0 == m_frameReceiver"));
    ASSERT_TRUE(capturer.init(params(&ring, 192, 128)));
    capturer.getFrameInfo(&info);
    EXPECT_EQ(info.width, 192u);
    EXPECT_EQ(info.height, 128u);
    EXPECT_EQ(info.format, kI420);
    EXPECT_EQ(info.stride, 576u);
    capturer.getFrameInfo(nullptr);
    EXPECT_TRUE(logged("getFrameInfo(): 0 == frame"));
    EXPECT_EQ(capturer.getDriverType(), driver::kCapturer);
}

// The call page's preview asks for a frame and then its size; at hang-up the
// capturer may already be released: no frame then, and so no size asked.
TEST_F(WinCapturerTest, ReleasedCapturerOffersNoPreviewFrame) {
    MarkedFrameFile file(640, 480, 1);
    WinCapturer capturer(true, cameras({file.device()}));
    TestFrameRing ring(2, 480 * 320 * 3 / 2);
    ASSERT_TRUE(capturer.init(params(&ring, 480, 320)));
    ASSERT_TRUE(capturer.start());
    ASSERT_TRUE(ring.waitReleased(1));
    FrameArray preview;
    ASSERT_TRUE(capturer.getLocalDisplayFrame(preview));
    capturer.stop();
    capturer.uninit();
    const size_t loggedBefore = log::memoryEntries().size();
    FrameArray afterRelease;
    if (capturer.getLocalDisplayFrame(afterRelease)) {
        FrameInfo info;
        capturer.getFrameInfo(&info);
    }
    EXPECT_FALSE(afterRelease);
    const auto entries = log::memoryEntries();
    for (size_t i = loggedBefore; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].second.find("getFrameInfo()"), std::string::npos) << entries[i].second;
}

TEST_F(WinCapturerTest, ListingFiltersNamesNumbersRepeatsAndRestoresTheStoredCamera) {
    MarkedFrameFile file(64, 48, 1);
    const std::string longName(40, 'L');
    struct Case {
        int storedId;  // -2: nothing stored
        std::string storedName;
        bool ready;
        int current;
    };
    const Case cases[] = {
        {-2, "", true, 0},
        {1, "USB Camera(1)", true, 1},
        {1, "Other camera", false, 0},
        {7, "USB Camera", true, 0},
        {2, longName.substr(0, 32) + "changed!", true, 2},  // 32-byte match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedName);
        DesktopConfig::instance().reset();
        if (c.storedId != -2)
            DesktopConfig::instance().set_device(DesktopConfig::kVideo, c.storedId,
                                                 QString::fromStdString(c.storedName));
        WinCapturer capturer(
            true, cameras({named(file, "google camera adapter 0"), named(file, "USB Camera"),
                           named(file, "USB Camera"), named(file, "Bluetooth Video 2"),
                           named(file, longName)}));
        std::vector<QString> names{"kept"};
        ASSERT_TRUE(capturer.get_device_list(names));
        EXPECT_EQ(names, (std::vector<QString>{"kept", "USB Camera", "USB Camera(1)",
                                               QString::fromStdString(longName)}));
        TestFrameRing ring(2, 480 * 320 * 3 / 2);
        if (!c.ready) {
            EXPECT_FALSE(capturer.init(params(&ring, 480, 320)));
            EXPECT_TRUE(logged("init(): !m_deviceIsReady"));
        }
        int id = -1;
        QString name;
        ASSERT_TRUE(capturer.current_device(id, name));  // selects the first when none is
        EXPECT_EQ(id, c.current);
        EXPECT_EQ(name, names[1 + c.current]);
        EXPECT_TRUE(capturer.deviceIsReady());
    }
}

TEST_F(WinCapturerTest, SelectDeviceMatchesNamesAndOnlyWhileIdle) {
    MarkedFrameFile file(640, 480, 1);
    const std::string longName(40, 'L');
    WinCapturer capturer(true, cameras({named(file, "Cam"), named(file, longName)}));
    EXPECT_FALSE(capturer.select_device(2, "Cam"));
    EXPECT_TRUE(logged("select_device(): display_device_id >= m_cameraMap.size()"));
    EXPECT_FALSE(capturer.select_device(0, "Cam2"));
    EXPECT_TRUE(logged("select_device(): device_name not found"));
    ASSERT_TRUE(capturer.select_device(1, QString::fromStdString(longName.substr(0, 32) + "x")));
    int id = -1;
    QString name;
    ASSERT_TRUE(capturer.current_device(id, name));
    EXPECT_EQ(id, 1);

    TestFrameRing ring(2, 480 * 320 * 3 / 2);
    ASSERT_TRUE(capturer.init(params(&ring, 480, 320)));
    EXPECT_FALSE(capturer.select_device(0, "Cam"));
    EXPECT_TRUE(logged("select_device(): CAP_IDLE != m_capturerState"));
    capturer.uninit();
    EXPECT_TRUE(capturer.select_device(0, "Cam"));
    // The camera switched while idle opens on the next init.
    ASSERT_TRUE(capturer.init(params(&ring, 480, 320)));
    capturer.uninit();
}

TEST_F(WinCapturerTest, StateMachineGuardsAndRestart) {
    MarkedFrameFile file(640, 480, 2);
    WinCapturer capturer(true, cameras({file.device()}));
    TestFrameRing ring(4, 480 * 320 * 3 / 2);
    EXPECT_FALSE(capturer.start());
    EXPECT_TRUE(logged("start(): CAP_INITED != m_capturerState"));
    EXPECT_FALSE(capturer.init(params(nullptr, 480, 320)));
    EXPECT_TRUE(logged("init(): 0 == params.receiver"));
    ASSERT_TRUE(capturer.init(params(&ring, 480, 320)));
    EXPECT_FALSE(capturer.init(params(&ring, 480, 320)));
    EXPECT_TRUE(logged("init(): CAP_IDLE != m_capturerState"));
    capturer.setFrameInterval(0);
    EXPECT_TRUE(logged("setFrameInterval(): 0 == ms"));
    capturer.setFrameInterval(33);
    ASSERT_TRUE(capturer.start());
    EXPECT_EQ(capturer.state(), CAP_STARTED);
    ASSERT_TRUE(ring.waitReleased(1));
    capturer.stop();
    EXPECT_EQ(capturer.state(), CAP_STOPPED);
    EXPECT_FALSE(capturer.start());
    capturer.uninit();
    EXPECT_EQ(capturer.state(), CAP_IDLE);
    ASSERT_TRUE(capturer.init(params(&ring, 480, 320)));
    ASSERT_TRUE(capturer.start());
    capturer.uninit();
    // After uninit the camera is closed: nothing more reaches the ring.
    int released = ring.released();
    EXPECT_EQ(capturer.state(), CAP_IDLE);
    capturer.uninit();
    EXPECT_EQ(ring.released(), released);
}

TEST_F(WinCapturerTest, RotationKeepsItsSignAndChoosesTheTransform) {
    MarkedFrameFile file(640, 480, 1);
    WinCapturer capturer(true, cameras({file.device()}));
    TestFrameRing ring(2, 480 * 320 * 3 / 2);
    ASSERT_TRUE(capturer.init(params(&ring, 480, 320)));
    EXPECT_TRUE(capturer.transposesCrop());  // rotation 0
    struct Case {
        int degrees, stored;
        bool transposes;
    };
    const Case cases[] = {
        {450, 90, false}, {-90, -90, false}, {180, 180, true}, {45, 45, false}, {720, 0, true}};
    for (const Case& c : cases) {
        capturer.setRotation(c.degrees);
        EXPECT_EQ(capturer.rotation(), c.stored) << c.degrees;
        EXPECT_EQ(capturer.transposesCrop(), c.transposes) << c.degrees;
    }
    capturer.uninit();
}

// Pixel (x, y) of the picture as the camera saw it (top row first), as R, G, B.
struct Picture {
    const std::vector<uint8_t>& bgr;
    int width;
    void rgb(int x, int y, uint8_t* out) const {
        const uint8_t* p = &bgr[(static_cast<size_t>(y) * width + x) * 3];
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
    }
};

TEST_F(WinCapturerTest, MarkedFramesReachTheRingWhereTheMappingPutsThem) {
    // Camera 640x480, encode 480x320 without scaling. Upright crop at (80,
    // 80); the transposed encodes take the centred 320x480 portrait region at
    // (160, 0), turned a quarter counter-clockwise and mirrored as the
    // transform table says.
    const int W = 640, H = 480, ws = 480, hs = 320;
    MarkedFrameFile file(W, H, 3);
    for (int rotation : {0, 90, 180, 270, 45}) {
        SCOPED_TRACE(rotation);
        WinCapturer capturer(true, cameras({file.device()}));
        TestFrameRing ring(2, ws * hs * 3 / 2);
        capturer.setRotation(rotation);
        ASSERT_TRUE(capturer.init(params(&ring, ws, hs)));
        ASSERT_TRUE(capturer.start());
        ASSERT_TRUE(ring.waitReleased(2));
        capturer.uninit();
        const bool transposed = rotation % 180 == 0;
        std::vector<std::vector<uint8_t>> frames = ring.filled();
        ASSERT_EQ(frames.size(), 2u);
        for (const auto& got : frames) {
            bool matched = false;
            for (int k = 0; k < 3 && !matched; ++k) {
                std::vector<uint8_t> bgr = file.frame(k);
                Picture picture{bgr, W};
                std::vector<uint8_t> expectedRgb(ws * hs * 3);
                for (int y = 0; y < hs; ++y)
                    for (int x = 0; x < ws; ++x) {
                        int px, py;
                        if (transposed) {
                            // Memory row r holds picture row H - 1 - r.
                            px = 160 + hs - 1 - y;
                            py = H - 1 - (0 + ws - 1 - x);
                        } else {
                            px = 80 + x;
                            py = 80 + y;
                        }
                        picture.rgb(px, py, &expectedRgb[(y * ws + x) * 3]);
                    }
                std::vector<uint8_t> expected(ws * hs * 3 / 2);
                ASSERT_TRUE(rgb24ToI420(ws, hs, expectedRgb.data(), expected.data()));
                matched = got == expected;
            }
            EXPECT_TRUE(matched);
        }
    }
}

TEST_F(WinCapturerTest, PreviewLandsWhereTheMappingPutsItForEveryRotation) {
    // Camera 640x480, encode 480x320 without scaling. The preview is made
    // from the last camera frame as the capture library keeps it (memory row
    // r is picture row H - 1 - r, R G B), by the transform table, rows
    // flipped after the transposing turns.
    const int W = 640, H = 480, ws = 480, hs = 320;
    MarkedFrameFile file(W, H, 1);
    const std::vector<uint8_t> bgr = file.frame(0);
    const Picture picture{bgr, W};
    // src(x, r) of the table in picture coordinates.
    auto src = [&](int x, int r, uint8_t* out) { picture.rgb(x, H - 1 - r, out); };
    struct Case {
        int rotation;
        // The source sample of preview sample (x, y).
        std::function<std::pair<int, int>(int, int)> from;
    };
    const Case cases[] = {
        {90,
         [](int x, int y) {
             return std::pair{80 + x, 80 + y};
         }},
        {270,
         [](int x, int y) {
             return std::pair{80 + x, 80 + 319 - y};
         }},
        {180,
         [](int x, int y) {
             return std::pair{160 + 319 - y, x};
         }},
        {0,
         [](int x, int y) {
             return std::pair{160 + y, 479 - x};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        WinCapturer capturer(true, cameras({file.device()}));
        TestFrameRing ring(1, ws * hs * 3 / 2);
        capturer.setRotation(c.rotation);
        ASSERT_TRUE(capturer.init(params(&ring, ws, hs)));
        ASSERT_TRUE(capturer.start());
        ASSERT_TRUE(ring.waitReleased(1));
        FrameArray preview;
        ASSERT_TRUE(capturer.getLocalDisplayFrame(preview));
        std::vector<uint8_t> expected(ws * hs * 3);
        for (int y = 0; y < hs; ++y)
            for (int x = 0; x < ws; ++x) {
                const auto [sx, sy] = c.from(x, y);
                src(sx, sy, &expected[(y * ws + x) * 3]);
            }
        EXPECT_EQ(std::vector<uint8_t>(preview.get(), preview.get() + ws * hs * 3), expected);

        // Any other angle leaves the preview as it was last composed.
        capturer.setRotation(45);
        FrameArray kept;
        ASSERT_TRUE(capturer.getLocalDisplayFrame(kept));
        EXPECT_EQ(std::vector<uint8_t>(kept.get(), kept.get() + ws * hs * 3), expected);
        capturer.uninit();
    }
}

TEST_F(WinCapturerTest, PreviewAtRotation90IsThePlainCropOfTheLastFrame) {
    const int W = 352, H = 288, ws = 192, hs = 128;  // the 3:2 path
    MarkedFrameFile file(W, H, 1);
    WinCapturer capturer(true, cameras({file.device()}));
    TestFrameRing ring(1, ws * hs * 3 / 2);
    FrameArray preview;
    EXPECT_FALSE(capturer.getLocalDisplayFrame(preview));  // nothing composed yet
    capturer.setRotation(90);
    ASSERT_TRUE(capturer.init(params(&ring, ws, hs)));
    ASSERT_TRUE(capturer.start());
    ASSERT_TRUE(ring.waitReleased(1));
    capturer.stop();
    ASSERT_TRUE(capturer.getLocalDisplayFrame(preview));
    // 288x192 crop at (32, 48) of the bottom-row-first frame, scaled 3:2;
    // a uniform check is enough here: compare with the scaled crop.
    std::vector<uint8_t> bgr = file.frame(0);
    std::vector<uint8_t> crop(288 * 192 * 3);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 288; ++x) {
            const uint8_t* p = &bgr[((H - 1 - (48 + y)) * W + 32 + x) * 3];
            uint8_t* d = &crop[(y * 288 + x) * 3];
            d[0] = p[2];
            d[1] = p[1];
            d[2] = p[0];
        }
    std::vector<uint8_t> expected(ws * hs * 3);
    downscale3to2(288, 192, crop.data(), ws, hs, expected.data());
    EXPECT_EQ(std::vector<uint8_t>(preview.get(), preview.get() + ws * hs * 3), expected);
    capturer.uninit();
}

}  // namespace
}  // namespace zindrok::video
