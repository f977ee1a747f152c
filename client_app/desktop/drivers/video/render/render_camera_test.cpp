// The camera's frames on the render widget, at rotation 0 on both: a frame
// from the encoder's ring, converted to RGB 5-6-5 as the receive pipeline
// does, shows the camera's picture upright; the preview shows it upright
// and mirrored. The camera is the synthetic one, showing four coloured
// quarters.
#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client_app/desktop/drivers/video/capture/frame_ring_test_support.h"
#include "client_app/desktop/drivers/video/capture/win_capturer.h"
#include "client_app/desktop/drivers/video/render/win_renderer.h"
#include "client_app/desktop/engine/desktop_config.h"
#include "client_base/log/vemba_log.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "platform/camera/synthetic/synthetic_camera.h"

namespace zindrok::video {
namespace {

constexpr int kCameraW = 640, kCameraH = 480;
constexpr int kEncodeW = 480, kEncodeH = 320;
constexpr uint32_t kI420 = 0x30323449;

enum Quarter { kTopLeft, kTopRight, kBottomLeft, kBottomRight };
const QColor kQuarterColours[] = {Qt::red, Qt::green, Qt::blue, Qt::white};

// One camera frame, B, G, R, top row first: a colour per quarter.
std::vector<uint8_t> quarters() {
    std::vector<uint8_t> bgr(static_cast<size_t>(kCameraW) * kCameraH * 3);
    for (int y = 0; y < kCameraH; ++y)
        for (int x = 0; x < kCameraW; ++x) {
            const int q = (y < kCameraH / 2 ? 0 : 2) + (x < kCameraW / 2 ? 0 : 1);
            const QColor c = kQuarterColours[q];
            uint8_t* p = &bgr[(static_cast<size_t>(y) * kCameraW + x) * 3];
            p[0] = static_cast<uint8_t>(c.blue());
            p[1] = static_cast<uint8_t>(c.green());
            p[2] = static_cast<uint8_t>(c.red());
        }
    return bgr;
}

uint8_t clip(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

// I420 to RGB 5-6-5 (BT.601, limited range), rows top first.
std::vector<uint8_t> i420ToRgb565(const std::vector<uint8_t>& i420, int w, int h) {
    const uint8_t* Y = i420.data();
    const uint8_t* U = Y + w * h;
    const uint8_t* V = U + (w / 2) * (h / 2);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double l = 1.164 * (Y[y * w + x] - 16);
            const double u = U[(y / 2) * (w / 2) + x / 2] - 128;
            const double v = V[(y / 2) * (w / 2) + x / 2] - 128;
            const uint8_t r = clip(l + 1.596 * v), g = clip(l - 0.391 * u - 0.813 * v),
                          b = clip(l + 2.018 * u);
            const uint16_t p = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
            std::memcpy(&out[(static_cast<size_t>(y) * w + x) * 2], &p, 2);
        }
    return out;
}

// Near enough to the quarter's colour (the conversions round).
bool near(QColor got, QColor want) {
    return std::abs(got.red() - want.red()) < 24 && std::abs(got.green() - want.green()) < 24 &&
           std::abs(got.blue() - want.blue()) < 24;
}

class RenderCameraTest : public storage_test::UserFoldersTest {
  protected:
    void SetUp() override {
        UserFoldersTest::SetUp();
        log::initialize();
        vemba_pc::DesktopConfig::instance().reset();
        file_ = root_ + "/quarters.bgr";
        const std::vector<uint8_t> frame = quarters();
        FILE* f = std::fopen(file_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(frame.data(), 1, frame.size(), f), frame.size());
        ASSERT_EQ(std::fclose(f), 0);
    }
    void TearDown() override {
        log::uninit();
        UserFoldersTest::TearDown();
    }

    // The colour at the centre of each quarter of the shown picture.
    static std::vector<QColor> shownQuarters(WinRenderer& renderer) {
        const QImage shot = renderer.grab().toImage();
        const QRect r = renderer.mainRect();
        std::vector<QColor> out;
        for (int q = 0; q < 4; ++q) {
            const int x = r.left() + r.width() / 4 + (q % 2) * r.width() / 2;
            const int y = r.top() + r.height() / 4 + (q / 2) * r.height() / 2;
            out.push_back(shot.pixelColor(x, y));
        }
        return out;
    }
    static void expectQuarters(const std::vector<QColor>& shown, const Quarter (&from)[4]) {
        for (int q = 0; q < 4; ++q) {
            SCOPED_TRACE(q);
            EXPECT_TRUE(near(shown[q], kQuarterColours[from[q]])) << shown[q].name().toStdString();
        }
    }

    std::string file_;
};

TEST_F(RenderCameraTest, RingFrameUprightAndPreviewUprightMirroredAtRotationZero) {
    vemba::camera::SyntheticDevice device;
    device.file = file_;
    device.width = kCameraW;
    device.height = kCameraH;
    auto cameras = std::make_shared<vemba::camera::SyntheticCameraSystem>(std::vector{device});
    WinCapturer capturer(true, cameras);
    TestFrameRing ring(1, kEncodeW * kEncodeH * 3 / 2);
    capturer.setRotation(0);
    ASSERT_TRUE(capturer.init(CapturerParams{&ring, kI420, 0, kEncodeW, kEncodeH}));
    FrameInfo info;
    capturer.getFrameInfo(&info);
    ASSERT_TRUE(capturer.start());
    ASSERT_TRUE(ring.waitReleased(1));
    capturer.stop();
    FrameArray preview;
    ASSERT_TRUE(capturer.getLocalDisplayFrame(preview));
    capturer.uninit();
    const std::vector<uint8_t> i420 = ring.filled().at(0);

    WinRenderer renderer;
    renderer.setRotation(0);
    renderer.setFixedSize(400, 400);
    renderer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&renderer));

    // The peer's side: the encoder's frame, decoded, presented.
    const std::vector<uint8_t> rgb565 = i420ToRgb565(i420, info.width, info.height);
    renderer.render(rgb565.data(), info.width, info.height, info.width * 2);
    QCoreApplication::processEvents();  // the queued composition
    // Turned a quarter, the 480x320 frame stands 320 wide and 480 high.
    EXPECT_EQ(renderer.mainRect().height(), 400);
    EXPECT_LT(renderer.mainRect().width(), 400);
    expectQuarters(shownQuarters(renderer), {kTopLeft, kTopRight, kBottomLeft, kBottomRight});

    // The preview: the same picture as in a mirror.
    renderer.renderLocal(preview.get(), info.width, info.height, info.width * 3);
    expectQuarters(shownQuarters(renderer), {kTopRight, kTopLeft, kBottomRight, kBottomLeft});
}

}  // namespace
}  // namespace zindrok::video
