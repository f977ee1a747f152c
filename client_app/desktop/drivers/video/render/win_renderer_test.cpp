// The renderer on the test display: where the pictures land (read back with
// QWidget::grab), the inset and its swap, and which picture wins.
#include "client_app/desktop/drivers/video/render/win_renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "client_base/log/vemba_log.h"

namespace zindrok::video {
namespace {

// Uniform frames: RGB24 for the local preview, RGB 5-6-5 for the peer.
std::vector<unsigned char> rgb24(int w, int h, QColor c, int bytesPerLine = 0) {
    if (bytesPerLine == 0) bytesPerLine = w * 3;
    std::vector<unsigned char> f(static_cast<size_t>(bytesPerLine) * h, 0x55);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &f[static_cast<size_t>(y) * bytesPerLine + x * 3];
            p[0] = c.red();
            p[1] = c.green();
            p[2] = c.blue();
        }
    return f;
}
std::vector<unsigned char> rgb16(int w, int h, QColor c) {
    uint16_t v =
        static_cast<uint16_t>(((c.red() >> 3) << 11) | ((c.green() >> 2) << 5) | (c.blue() >> 3));
    std::vector<unsigned char> f(static_cast<size_t>(w) * h * 2);
    for (size_t i = 0; i < f.size(); i += 2) std::memcpy(&f[i], &v, 2);
    return f;
}

class WinRendererTest : public ::testing::Test {
  protected:
    void SetUp() override { log::initialize(); }
    void TearDown() override { log::uninit(); }
    void showAt(int w, int h) {
        renderer_.setFixedSize(w, h);
        renderer_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&renderer_));
    }
    QColor at(int x, int y) { return renderer_.grab().toImage().pixelColor(x, y); }
    void feedLocal(int w, int h, QColor c) {
        auto f = rgb24(w, h, c);
        renderer_.renderLocal(f.data(), w, h, w * 3);
    }
    void feedRemote(int w, int h, QColor c) {
        auto f = rgb16(w, h, c);
        renderer_.render(f.data(), w, h, w * 2);
    }
    WinRenderer renderer_;
};

TEST_F(WinRendererTest, DriverSide) {
    EXPECT_EQ(renderer_.getDriverType(), driver::kRenderer);
    EXPECT_EQ(renderer_.getFormat(), 0x10424752u);
    EXPECT_TRUE(renderer_.init());
}

// Every program makes a renderer at start-up; most never show a picture.
TEST_F(WinRendererTest, HoldsNoPictureMemoryUntilAPictureComes) {
    auto residentKb = [] {
        long pages = 0, resident = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
            std::fclose(statm);
        }
        return resident * (sysconf(_SC_PAGESIZE) / 1024);
    };
    const long before = residentKb();
    auto idle = std::make_unique<WinRenderer>();
    ASSERT_TRUE(idle->init());
    EXPECT_LT(residentKb() - before, 1024);
    auto f = rgb24(640, 480, Qt::green);
    idle->renderLocal(f.data(), 640, 480, 640 * 3);
    EXPECT_GE(residentKb() - before, 640 * 480 * 3 / 1024);
}

TEST_F(WinRendererTest, TurnedPictureIsLetterboxedInTheMiddle) {
    showAt(400, 400);
    feedLocal(640, 480, Qt::red);  // 480 x 640 after the turn
    EXPECT_EQ(renderer_.mainRect(), QRect(50, 0, 300, 400));
    EXPECT_EQ(at(49, 200), QColor(Qt::black));
    EXPECT_EQ(at(50, 200), QColor(Qt::red));
    EXPECT_EQ(at(349, 200), QColor(Qt::red));
    EXPECT_EQ(at(350, 200), QColor(Qt::black));

    // A picture that, turned, has the canvas's shape fills it: no bars.
    feedLocal(400, 400, Qt::green);
    EXPECT_EQ(renderer_.mainRect(), QRect(0, 0, 400, 400));
    EXPECT_EQ(at(0, 0), QColor(Qt::green));
    EXPECT_EQ(at(399, 399), QColor(Qt::green));

    renderer_.setRotation(630);  // 270: drawn as it comes
    EXPECT_EQ(renderer_.rotation(), 270);
    feedLocal(640, 480, Qt::blue);
    EXPECT_EQ(renderer_.mainRect(), QRect(0, 50, 400, 300));
    EXPECT_EQ(at(200, 49), QColor(Qt::black));
    EXPECT_EQ(at(200, 50), QColor(Qt::blue));
}

TEST_F(WinRendererTest, InsetSitsAboveTheBottomBar) {
    showAt(400, 300);
    renderer_.setRotation(270);
    renderer_.setActive(true);
    struct Case {
        int pictureHeight;  // of a 400-wide picture: bars of (300 - h) / 2
        int offset;
    };
    const Case cases[] = {{220, 4}, {280, 26}, {228, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pictureHeight);
        feedLocal(400, c.pictureHeight, Qt::green);
        feedRemote(400, c.pictureHeight, Qt::blue);
        const QRect main = renderer_.mainRect();
        EXPECT_EQ(main, QRect(0, (300 - c.pictureHeight) / 2, 400, c.pictureHeight));
        const QRect inset = renderer_.insetRect();
        EXPECT_EQ(inset.left(), 5);
        EXPECT_EQ(inset.width(), 100);
        EXPECT_EQ(inset.height(), c.pictureHeight / 4);
        EXPECT_EQ(inset.bottom(), main.bottom() - c.offset - 1);
        EXPECT_EQ(at(inset.center().x(), inset.center().y()), QColor(Qt::green));
        EXPECT_EQ(at(inset.right() + 10, inset.center().y()), QColor(Qt::blue));
    }
}

TEST_F(WinRendererTest, ClickSwapsOnlyWhenActiveWithBothPictures) {
    showAt(400, 300);
    renderer_.setRotation(270);
    feedLocal(400, 220, Qt::green);
    feedRemote(400, 220, Qt::blue);
    QTest::mouseClick(&renderer_, Qt::LeftButton, {}, QPoint(30, 230));
    EXPECT_FALSE(renderer_.swapped());  // inactive: no inset

    renderer_.setActive(true);
    feedLocal(400, 220, Qt::green);
    feedRemote(400, 220, Qt::blue);
    const QRect inset = renderer_.insetRect();
    ASSERT_FALSE(inset.isNull());
    QTest::mouseClick(&renderer_, Qt::LeftButton, {},
                      QPoint(inset.right() + 20, inset.center().y()));
    EXPECT_FALSE(renderer_.swapped());  // outside the inset
    QTest::mouseClick(&renderer_, Qt::LeftButton, {}, inset.center());
    EXPECT_TRUE(renderer_.swapped());
    feedRemote(400, 220, Qt::blue);
    EXPECT_EQ(at(200, 100), QColor(Qt::green));  // the preview is the main picture now
    EXPECT_EQ(at(inset.center().x(), inset.center().y()), QColor(Qt::blue));

    renderer_.setActive(false);
    EXPECT_FALSE(renderer_.swapped());
    EXPECT_TRUE(renderer_.insetRect().isNull());
}

TEST_F(WinRendererTest, InactiveThePictureFedLastWins) {
    showAt(400, 300);
    renderer_.setRotation(270);
    feedLocal(400, 300, Qt::red);
    EXPECT_EQ(at(200, 150), QColor(Qt::red));
    feedRemote(400, 300, Qt::blue);
    EXPECT_EQ(at(200, 150), QColor(Qt::blue));
    feedLocal(400, 300, Qt::green);
    EXPECT_EQ(at(200, 150), QColor(Qt::green));
}

TEST_F(WinRendererTest, PaddedRowsAndOversizedFrames) {
    showAt(400, 300);
    renderer_.setRotation(270);
    // Rows padded to 1212 bytes: the image reads them with that stride.
    auto padded = rgb24(400, 300, Qt::red, 1212);
    renderer_.renderLocal(padded.data(), 400, 300, 1212);
    EXPECT_EQ(at(0, 299), QColor(Qt::red));
    EXPECT_EQ(at(399, 150), QColor(Qt::red));
    // Too large for the buffers: dropped with a warning, the picture stays.
    std::vector<unsigned char> huge(2000 * 1300 * 3);
    renderer_.renderLocal(huge.data(), 2000, 1300, 6000);
    EXPECT_EQ(at(200, 150), QColor(Qt::red));
    bool warned = false;
    for (const auto& entry : log::memoryEntries())
        warned |= entry.second.find("renderLocal: frame of 1300 lines of 6000 bytes dropped") !=
                  std::string::npos;
    EXPECT_TRUE(warned);
    renderer_.render(nullptr, 400, 300, 800);
    renderer_.render(huge.data(), 0, 300, 800);
    EXPECT_EQ(at(200, 150), QColor(Qt::red));
}

}  // namespace
}  // namespace zindrok::video
