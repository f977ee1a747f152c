#include "platform/camera/synthetic/synthetic_camera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "platform/camera/synthetic/synthetic_camera_test_support.h"
#include "platform/camera/synthetic/test_pattern.h"

namespace vemba::camera {
namespace {

using zindrok::pr::fake_clock;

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

TEST(SyntheticSettingTest, FileAndSizeFromTheVariable) {
    std::optional<SyntheticDevice> device = parse_synthetic_setting("/tmp/a:b/clip.bgr:640x480");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->file, "/tmp/a:b/clip.bgr");
    EXPECT_EQ(device->width, 640);
    EXPECT_EQ(device->height, 480);
    EXPECT_EQ(device->name, "Synthetic camera");

    for (const char* bad :
         {"clip.bgr", ":64x48", "clip:64x", "clip:x48", "clip:0x48", "clip:64x48x", "clip:8193x10",
          "clip:-1x5", "clip:64X48", "clip: 64x48"}) {
        EXPECT_FALSE(parse_synthetic_setting(bad)) << bad;
    }
}

TEST(SyntheticSettingTest, PatternSelectsTheTestPicture) {
    std::optional<SyntheticDevice> device = parse_synthetic_setting("pattern:320x240");
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->test_pattern);
    EXPECT_EQ(device->file, "");
    EXPECT_EQ(device->width, 320);
    device = parse_synthetic_setting("/clips/pattern:320x240");
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->test_pattern);
    EXPECT_EQ(device->file, "/clips/pattern");
    EXPECT_FALSE(parse_synthetic_setting("pattern:"));
    EXPECT_FALSE(parse_synthetic_setting("pattern:0x240"));
}

// The black (true) and white cells of code line `line`, read at the cells'
// centres.
std::vector<bool> code_cells(const std::vector<uint8_t>& bgr, int width, int height, int line) {
    const int unit = code_cell_width(width, height);
    const int x0 = (width - kCodeCells * unit) / 2;
    const int y = height / 2 - height / 12 + line * (height / 12) + height / 24;
    std::vector<bool> cells;
    for (int cell = 0; cell < kCodeCells; ++cell) {
        const uint8_t* p = &bgr[(static_cast<size_t>(y) * width + x0 + cell * unit + unit / 2) * 3];
        EXPECT_TRUE((p[0] == 0 && p[1] == 0 && p[2] == 0) ||
                    (p[0] == 255 && p[1] == 255 && p[2] == 255))
            << "cell " << cell << " of line " << line << " is neither black nor white";
        cells.push_back(p[0] == 0);
    }
    return cells;
}

TEST(TestPatternTest, CodeLinesHoldGuardsPayloadAndCheck) {
    // CRC-8 with polynomial 0x07 of "1234".
    EXPECT_EQ(code_line_crc(0x31, 0x323334), 0xC2);
    EXPECT_NE(code_line_crc(0, 0x123456), code_line_crc(1, 0x123456));

    struct Case {
        int width, height;
        uint32_t picture;
        int64_t capture_ms;
    };
    for (const Case& c : {Case{640, 480, 0x123456, 0x1ABCDEF01}, Case{176, 144, 7, 0},
                          Case{100, 120, 0xFFFFFF, 0xFFFFFF}}) {
        std::vector<uint8_t> bgr(static_cast<size_t>(c.width) * c.height * 3);
        draw_test_pattern(bgr.data(), c.width, c.height, c.picture, c.capture_ms);
        const uint32_t payloads[2] = {c.picture & kCodePayloadMask,
                                      static_cast<uint32_t>(c.capture_ms) & kCodePayloadMask};
        for (int line = 0; line < 2; ++line) {
            std::vector<bool> cells = code_cells(bgr, c.width, c.height, line);
            const std::vector<bool> start(cells.begin(), cells.begin() + 4);
            const std::vector<bool> end(cells.end() - 4, cells.end());
            EXPECT_EQ(start, (std::vector<bool>{true, false, true, false}));
            EXPECT_EQ(end, (std::vector<bool>{false, true, false, true}));
            uint32_t bits = 0;
            for (int k = 4; k < 36; ++k) bits = bits << 1 | (cells[k] ? 1 : 0);
            EXPECT_EQ(bits >> 8, payloads[line]) << c.width << " line " << line;
            EXPECT_EQ(bits & 0xFF, code_line_crc(line, payloads[line]));
        }
    }
}

TEST(TestPatternTest, ThePatternMovesFromPictureToPicture) {
    std::vector<uint8_t> a(320 * 240 * 3), b(a.size()), c(a.size());
    draw_test_pattern(a.data(), 320, 240, 5, 1000);
    draw_test_pattern(b.data(), 320, 240, 6, 1000);
    draw_test_pattern(c.data(), 320, 240, 5, 1000);
    EXPECT_EQ(a, c);
    // Above the code too.
    const size_t code_start = static_cast<size_t>(320) * 240 / 4 * 3;
    EXPECT_FALSE(std::equal(a.begin(), a.begin() + code_start, b.begin()));
    std::vector<uint8_t> tiny(8 * 6 * 3, 1);
    draw_test_pattern(tiny.data(), 8, 6, 1, 1);  // no room for the code: the pattern only
}

TEST(SyntheticCameraTest, TestPictureNumbersFramesAndStampsTheirCaptureTime) {
    SyntheticCameraSystem system({*parse_synthetic_setting("pattern:160x120")});
    std::unique_ptr<Camera> camera = system.open(0);
    ASSERT_TRUE(camera);
    EXPECT_EQ(system.open_count(), 1);
    Format format;
    ASSERT_TRUE(camera->current_format(&format));
    EXPECT_EQ(format.width, 160);
    EXPECT_EQ(format.fourcc, kFourccBgr24);

    fake_clock clock;
    clock.install();
    const int64_t start = zindrok::pr::steady_ms();
    FrameSink sink;
    ASSERT_TRUE(camera->start(sink.callback()));
    for (size_t n = 1; n <= 3; ++n) {
        fake_clock::wait_for_sleepers(1);
        clock.advance(34);
        ASSERT_TRUE(sink.wait_for(n));
    }
    fake_clock::wait_for_sleepers(1);
    camera->stop();
    std::vector<std::vector<uint8_t>> frames = sink.frames();
    ASSERT_EQ(frames.size(), 3u);
    for (uint32_t k = 0; k < 3; ++k) {
        std::vector<uint8_t> expected(160 * 120 * 3);
        draw_test_pattern(expected.data(), 160, 120, k, start + 34 * (k + 1));
        EXPECT_EQ(frames[k], expected) << "picture " << k;
    }
}

TEST(SyntheticCameraTest, OffersExactlyTheFilesSizeAtOneThirtiethToOneFifthOfASecond) {
    MarkedFrameFile file(64, 48, 1);
    SyntheticCameraSystem system({file.device()});
    std::unique_ptr<Camera> camera = system.open(0);
    ASSERT_TRUE(camera);
    std::vector<Capability> caps = camera->capabilities();
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_EQ(caps[0].fourcc, kFourccBgr24);
    EXPECT_TRUE(offers_size(caps[0], 64, 48));
    EXPECT_EQ(caps[0].min_interval, 333333);
    EXPECT_EQ(caps[0].max_interval, 2000000);

    struct Case {
        Format asked;
        bool taken;
        int64_t interval;  // in use afterwards
    };
    const Case cases[] = {
        {{64, 48, kFourccBgr24, kNoInterval}, true, 333333},
        {{64, 48, kFourccBgr24, 100000}, true, 333333},
        {{64, 48, kFourccBgr24, 5000000}, true, 2000000},
        {{64, 48, kFourccBgr24, 666666}, true, 666666},
        {{64, 48, kFourccBgr24, kNoInterval}, true, 666666},
        {{32, 24, kFourccBgr24, 333333}, false, 666666},
        {{64, 48, make_fourcc('Y', 'U', 'Y', 'V'), 333333}, false, 666666},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(camera->set_format(c.asked), c.taken);
        Format now;
        ASSERT_TRUE(camera->current_format(&now));
        EXPECT_EQ(now.interval, c.interval);
        EXPECT_EQ(now.width, 64);
    }
}

TEST(SyntheticCameraTest, ATableDecidesTheFormatsButFramesStayTheFiles) {
    MarkedFrameFile file(8, 6, 1);
    Capability yuyv{make_fourcc('Y', 'U', 'Y', 'V'), 8, 6, 16, 12, 8, 6, 333333, 666666};
    SyntheticCameraSystem system({file.device({yuyv})});
    std::unique_ptr<Camera> camera = system.open(0);
    ASSERT_TRUE(camera);
    EXPECT_FALSE(camera->set_format({8, 6, kFourccBgr24, kNoInterval}));
    EXPECT_TRUE(camera->set_format({16, 12, yuyv.fourcc, kNoInterval}));
    FrameSink sink;
    ASSERT_TRUE(camera->start(sink.callback()));
    ASSERT_TRUE(sink.wait_for(1));
    camera->stop();
    EXPECT_EQ(sink.frames()[0], file.frame(0));
}

TEST(SyntheticCameraTest, LoopsTheFileAtTheIntervalInFakeTime) {
    MarkedFrameFile file(16, 8, 3);
    SyntheticCameraSystem system({file.device()});
    std::unique_ptr<Camera> camera = system.open(0);
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera->set_format({16, 8, kFourccBgr24, 666666}));  // 1/15 s

    fake_clock clock;
    clock.install();
    FrameSink sink;
    ASSERT_TRUE(camera->start(sink.callback()));
    int64_t now = 0;  // ms since the start
    for (size_t n = 1; n <= 4; ++n) {
        const int64_t due = static_cast<int64_t>(n) * 666666 / 10000;  // 66, 133, 199, 266
        fake_clock::wait_for_sleepers(1);
        clock.advance(due - 1 - now);
        now = due;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(sink.frames().size(), n - 1) << "a frame before its interval ended";
        clock.advance(1);
        ASSERT_TRUE(sink.wait_for(n));
    }
    fake_clock::wait_for_sleepers(1);
    camera->stop();
    std::vector<std::vector<uint8_t>> frames = sink.frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], file.frame(0));
    EXPECT_EQ(frames[1], file.frame(1));
    EXPECT_EQ(frames[2], file.frame(2));
    EXPECT_EQ(frames[3], file.frame(0));
}

TEST(SyntheticCameraTest, StopEndsDeliveryAndTheCameraRunsAgain) {
    MarkedFrameFile file(16, 8, 2);
    SyntheticCameraSystem system({file.device()});
    std::unique_ptr<Camera> camera = system.open(0);
    ASSERT_TRUE(camera);
    FrameSink sink;
    ASSERT_TRUE(camera->start(sink.callback()));
    EXPECT_FALSE(camera->start(sink.callback()));
    EXPECT_FALSE(camera->set_format({16, 8, kFourccBgr24, 333333}));  // not while running
    ASSERT_TRUE(sink.wait_for(2));
    camera->stop();
    size_t seen = sink.frames().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(sink.frames().size(), seen);
    camera->stop();  // twice is fine
    ASSERT_TRUE(camera->start(sink.callback()));
    ASSERT_TRUE(sink.wait_for(seen + 1));
    EXPECT_EQ(sink.frames()[seen], file.frame(0));  // from the start again
}

TEST(SyntheticCameraTest, OpenRefusesFilesWithoutAWholeFrame) {
    zindrok::log::initialize();
    MarkedFrameFile empty(16, 8, 0, 100);
    MarkedFrameFile trailing(16, 8, 2, 5);
    SyntheticDevice missing = trailing.device();
    missing.file += ".gone";
    SyntheticCameraSystem system({empty.device(), trailing.device(), missing});
    EXPECT_EQ(system.list().size(), 3u);
    EXPECT_EQ(system.open(0), nullptr);
    EXPECT_EQ(system.open(2), nullptr);
    EXPECT_EQ(system.open(3), nullptr);
    EXPECT_EQ(system.open_count(), 0);
    std::unique_ptr<Camera> camera = system.open(1);
    ASSERT_TRUE(camera);
    EXPECT_EQ(system.open_count(), 1);

    bool warned = false;
    for (const auto& [level, text] : zindrok::log::memoryEntries()) {
        if (text.find("ends in 5 bytes of no whole frame") != std::string::npos) warned = true;
    }
    EXPECT_TRUE(warned);
    FrameSink sink;
    ASSERT_TRUE(camera->start(sink.callback()));
    ASSERT_TRUE(sink.wait_for(3));
    camera->stop();
    EXPECT_EQ(sink.frames()[2], trailing.frame(0));  // the partial frame is skipped
    zindrok::log::uninit();
}

}  // namespace
}  // namespace vemba::camera
