// The buffer-delay driver over scripted device positions, in fake time.
#include "client_app/desktop/drivers/audio/win_buffer_delay.h"

#include <gtest/gtest.h>

#include <array>

#include "client_base/sys/clock.h"
#include "platform/audio/wave_test_support.h"

namespace zindrok::audio {
namespace {

using wave::Direction;
using wave_test::ScriptedDevice;

class BufferDelayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_.install();
        capture_ = open(Direction::capture);
        playback_ = open(Direction::playback);
        for (size_t i = 0; i < headers_.size(); ++i) table_[i] = &headers_[i];
    }
    void TearDown() override {
        wave::close(capture_);
        wave::close(playback_);
    }

    ScriptedDevice* open(Direction d) {
        wave::Device* device = nullptr;
        EXPECT_EQ(backend_.open(&device, d, wave::kMapper, wave::pcmFormat(48000, 16, 1), nullptr,
                                0, wave::kCallbackFunction),
                  wave::kOk);
        return static_cast<ScriptedDevice*>(device);
    }

    void setQueued(int count) {
        for (int i = 0; i < 10; ++i) headers_[i].flags = i < count ? wave::kHeaderInQueue : 0;
    }

    // One wave-in round: `captured` samples delivered, then both updates.
    void captureRound(int captured) {
        uint32_t p = 0, c = 0;
        delay_.addCapturedSamples(captured);
        delay_.updatePlayback(&p);
        delay_.updateCapture(&c);
        delay_.recordPositions(p, c);
    }

    int reported() {
        int ms = -1, skew = -1;
        delay_.getDelay(&ms, &skew);
        return ms;
    }

    pr::fake_clock clock_;
    wave_test::ScriptedBackend backend_;
    ScriptedDevice* capture_ = nullptr;
    ScriptedDevice* playback_ = nullptr;
    std::array<wave::WaveHeader, 10> headers_{};
    wave::WaveHeader* table_[10] = {};
    WinBufferDelay delay_;
};

TEST_F(BufferDelayTest, PlaybackAndCaptureDelaysAddUpLessOneBuffer) {
    struct Case {
        int queued;
        uint32_t playedBehind;   // samples written but not played
        uint32_t capturedAhead;  // samples recorded but not delivered
        int expectedMs;
    };
    // 200 + 20 - 20 with the whole ring queued; two queued buffers cap a
    // computed 100 ms at 40 - 20.
    const Case cases[] = {{10, 9600, 960, 200}, {2, 4800, 960, 20}, {10, 960, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedMs);
        setQueued(c.queued);
        delay_.attachPlayback(playback_, 48000, 16, 10, table_);
        delay_.attachCapture(capture_, 48000, 16);
        delay_.addPlayedSamples(20000);
        playback_->setPosition(20000 - c.playedBehind);
        capture_->setPosition(960 + c.capturedAhead);
        captureRound(960);
        EXPECT_EQ(reported(), c.expectedMs);
        capture_->setPosition(0);
        playback_->setPosition(0);
    }
}

TEST_F(BufferDelayTest, NothingWrittenLeavesThePlaybackSideAlone) {
    delay_.attachPlayback(playback_, 48000, 16, 10, table_);
    uint32_t position = 12345;
    EXPECT_EQ(delay_.updatePlayback(&position), 0);
    EXPECT_EQ(position, 12345u);
    delay_.detachPlayback();
    delay_.addPlayedSamples(960);
    EXPECT_EQ(delay_.updatePlayback(&position), -1);
}

TEST_F(BufferDelayTest, AWrappedCaptureCounterKeepsTheDelay) {
    delay_.attachCapture(capture_, 48000, 16);
    delay_.addCapturedSamples(130900);
    capture_->setPosition(131000);
    uint32_t position = 0;
    ASSERT_EQ(delay_.updateCapture(&position), 0);
    EXPECT_EQ(reported(), 2 - 20);
    // The device counter wrapped at 131072: 100 + 172 samples wait, 5 ms.
    capture_->setPosition(100);
    ASSERT_EQ(delay_.updateCapture(&position), 0);
    EXPECT_EQ(position, 100u);
    EXPECT_EQ(reported(), 5 - 20);
}

TEST_F(BufferDelayTest, ACaptureDelayOutOfRangeResynchronises) {
    delay_.attachCapture(capture_, 48000, 16);
    uint32_t position = 0;
    capture_->setPosition(48000 * 3);  // 3000 ms behind
    ASSERT_EQ(delay_.updateCapture(&position), 0);
    EXPECT_EQ(reported(), 0);              // 20 for the capture side
    delay_.addCapturedSamples(48000 * 4);  // more delivered than recorded
    ASSERT_EQ(delay_.updateCapture(&position), 0);
    EXPECT_EQ(reported(), 0);
    capture_->setPosition(48000 * 3 + 480);
    delay_.detachCapture();
    EXPECT_EQ(delay_.updateCapture(&position), -1);
    EXPECT_EQ(reported(), 0);  // the last good value stays
}

TEST_F(BufferDelayTest, TheThirdDriftEventFailsTheUpdateAndKeepsTheDelay) {
    setQueued(10);
    delay_.attachPlayback(playback_, 48000, 16, 10, table_);
    delay_.attachCapture(capture_, 48000, 16);
    uint32_t position = 0;
    delay_.addPlayedSamples(4800);
    // The device clock runs with ours: 48 samples per ms, 100 ms queued.
    for (int i = 0; i < 120; ++i) {
        clock_.advance(20);
        position += 960;
        delay_.addPlayedSamples(960);
        playback_->setPosition(position);
        ASSERT_EQ(delay_.updatePlayback(&position), 0);
    }
    EXPECT_EQ(reported(), 100 - 20);
    // The device stalls for 21 ms at a time: each step drifts by -210.
    for (int event = 1; event <= 3; ++event) {
        clock_.advance(21);
        if (event == 3) delay_.addPlayedSamples(9600);  // would change the delay
        EXPECT_EQ(delay_.updatePlayback(&position), event < 3 ? 0 : -1) << event;
        EXPECT_EQ(delay_.driftEvents(), event);
    }
    EXPECT_EQ(reported(), 100 - 20);
}

TEST_F(BufferDelayTest, TenMinutesOfSteadyDevicesGiveNoDriftEvent) {
    for (int rate : {8000, 16000, 48000}) {
        SCOPED_TRACE(rate);
        setQueued(10);
        delay_.attachPlayback(playback_, rate, 16, 10, table_);
        const uint32_t frame = static_cast<uint32_t>(rate / 50);
        uint32_t position = 0;
        delay_.addPlayedSamples(static_cast<int>(frame * 10));
        for (int i = 0; i < 10 * 60 * 50; ++i) {
            clock_.advance(20);
            position += frame;
            delay_.addPlayedSamples(static_cast<int>(frame));
            playback_->setPosition(position);
            uint32_t out = 0;
            ASSERT_EQ(delay_.updatePlayback(&out), 0) << i;
        }
        EXPECT_EQ(delay_.driftEvents(), 0);
        EXPECT_EQ(reported(), 200 - 20);
    }
}

TEST_F(BufferDelayTest, RatesBelowOneKilohertzAreRefused) {
    delay_.attachCapture(capture_, 800, 16);
    delay_.attachPlayback(playback_, 999, 16, 10, table_);
    delay_.addPlayedSamples(160);
    uint32_t position = 0;
    EXPECT_EQ(delay_.updateCapture(&position), -1);
    EXPECT_EQ(delay_.updatePlayback(&position), -1);
}

TEST_F(BufferDelayTest, SkewIsPlaybackAdvanceLessCaptureAdvanceAcrossWraps) {
    int ms = 0, skew = 0;
    delay_.recordPositions(960, 900);
    delay_.getDelay(&ms, &skew);
    EXPECT_EQ(skew, 60);
    delay_.recordPositions(0xFFFFFF00u, 1900);
    delay_.recordPositions(0x100u, 2900);  // the playback counter wrapped at 2^32
    delay_.getDelay(&ms, &skew);
    EXPECT_EQ(skew, 0x200 - 1000);
}

}  // namespace
}  // namespace zindrok::audio
