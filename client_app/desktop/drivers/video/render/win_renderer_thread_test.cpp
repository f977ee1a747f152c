// The renderer's driver side called the way the core calls it: init, render
// and clear on the pipeline's own thread while the widget is shown and the
// GUI thread resizes, turns, activates and previews on it. Run under
// ThreadSanitizer: the canvas may only be touched on the GUI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QResizeEvent>
#include <QTest>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "client_app/desktop/drivers/video/render/win_renderer.h"
#include "client_base/log/vemba_log.h"

namespace zindrok::video {
namespace {

std::vector<unsigned char> rgb16(int w, int h, QColor c) {
    const uint16_t v =
        static_cast<uint16_t>(((c.red() >> 3) << 11) | ((c.green() >> 2) << 5) | (c.blue() >> 3));
    std::vector<unsigned char> f(static_cast<size_t>(w) * h * 2);
    for (size_t i = 0; i < f.size(); i += 2) std::memcpy(&f[i], &v, 2);
    return f;
}
std::vector<unsigned char> rgb24(int w, int h, QColor c) {
    std::vector<unsigned char> f(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < f.size(); i += 3) {
        f[i] = static_cast<unsigned char>(c.red());
        f[i + 1] = static_cast<unsigned char>(c.green());
        f[i + 2] = static_cast<unsigned char>(c.blue());
    }
    return f;
}

class WinRendererThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::initialize();
        renderer_.setFixedSize(400, 300);
        renderer_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&renderer_));
        renderer_.setRotation(270);
    }
    void TearDown() override { log::uninit(); }
    QColor at(int x, int y) { return renderer_.grab().toImage().pixelColor(x, y); }
    // Runs the pipeline's calls on their own thread while the GUI thread
    // keeps working on the widget, then delivers what was queued to it.
    template <typename Pipeline>
    void whileTheGuiWorks(Pipeline pipeline) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            pipeline();
            done = true;
        });
        const auto preview = rgb24(400, 300, Qt::red);
        for (int i = 0; !done; ++i) {
            renderer_.setActive(i % 2 == 0);
            renderer_.setRotation(i % 3 == 0 ? 270 : 90);
            // A new canvas, as when the page lays the widget out again.
            QResizeEvent resize(renderer_.size(), renderer_.size());
            QCoreApplication::sendEvent(&renderer_, &resize);
            renderer_.renderLocal(preview.data(), 400, 300, 400 * 3);
            QCoreApplication::sendPostedEvents(&renderer_);
        }
        worker.join();
        renderer_.setActive(false);
        renderer_.setRotation(270);
        QCoreApplication::sendPostedEvents(&renderer_);
    }
    WinRenderer renderer_;
};

TEST_F(WinRendererThreadTest, DriverSideFromThePipelinesThread) {
    const auto blue = rgb16(400, 300, Qt::blue);
    const auto green = rgb16(400, 300, Qt::green);
    whileTheGuiWorks([&] {
        for (int i = 0; i < 300; ++i) {
            if (i % 50 == 0) {
                EXPECT_TRUE(renderer_.init());
            }
            renderer_.render(blue.data(), 400, 300, 400 * 2);
            if (i % 10 == 0) renderer_.clear();
        }
        renderer_.clear();  // the engine stops
    });
    // A frame from the pipeline's thread after all that reaches the widget.
    std::thread([&] { renderer_.render(green.data(), 400, 300, 400 * 2); }).join();
    QCoreApplication::sendPostedEvents(&renderer_);
    EXPECT_EQ(at(200, 150), QColor(Qt::green));
    EXPECT_EQ(renderer_.mainRect(), QRect(0, 0, 400, 300));
}

TEST_F(WinRendererThreadTest, ClearFromThePipelinesThreadLeavesTheNextFrameWhole) {
    const auto blue = rgb16(400, 300, Qt::blue);
    whileTheGuiWorks([&] {
        for (int i = 0; i < 300; ++i) renderer_.clear();
    });
    // The canvas was blacked, not the pictures: the next frame shows in full.
    renderer_.render(blue.data(), 400, 300, 400 * 2);
    EXPECT_EQ(at(200, 150), QColor(Qt::blue));
    EXPECT_EQ(at(0, 0), QColor(Qt::blue));
}

}  // namespace
}  // namespace zindrok::video
