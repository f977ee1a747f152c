#include "stack/media/echo_canceller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "stack/media/echo_port.h"
#include "stack/media/status.h"

namespace stack::media {
namespace {

TEST(EchoCanceller, OptionsPickTheirBackends) {
    struct Case {
        uint32_t options;
        std::string name;
    } cases[] = {{0, "SPEEX"},
                 {7, "SPEEX"},
                 {2, "Echo suppressor"},
                 {0x12, "Echo suppressor"},
                 {5, "Echo suppressor"}};
    for (const Case& c : cases) {
        std::unique_ptr<EchoCanceller> ec;
        ASSERT_EQ(EchoCanceller::create(8000, 1, 160, 200, 0, c.options, &ec), kOk);
        EXPECT_EQ(ec->backend_name(), c.name) << c.options;
    }
    std::unique_ptr<EchoCanceller> ec;
    EXPECT_EQ(EchoCanceller::create(8000, 1, 0, 200, 0, 0, &ec), kInvalid);
}

TEST(EchoCanceller, CapturePassesUntouchedWhileTheLatencyQueueFills) {
    std::unique_ptr<EchoCanceller> ec;
    // 60 ms of latency: three frames of 20 ms.
    ASSERT_EQ(EchoCanceller::create(8000, 1, 160, 200, 60, 2, &ec), kOk);
    std::vector<int16_t> played(160, 5000);
    for (int i = 0; i < 3; ++i) {
        std::vector<int16_t> captured(160, 1234);
        EXPECT_FALSE(ec->latency_ready());
        EXPECT_EQ(ec->capture(captured.data()), kOk);
        EXPECT_EQ(captured, std::vector<int16_t>(160, 1234));
        ec->playback(played.data());
    }
    EXPECT_TRUE(ec->latency_ready());
    std::vector<int16_t> captured(160, 1234);
    ec->capture(captured.data());
    EXPECT_NE(captured, std::vector<int16_t>(160, 1234));
}

TEST(HighPassFilter, RemovesDcAndSaturates) {
    HighPassFilter filter;
    std::vector<int16_t> dc(8000, 1000);
    filter.process(dc.data(), dc.size());
    // The rounded coefficients leave DC about 19 dB down.
    EXPECT_LT(std::abs(dc.back()), 150);
    // A full-scale square wave overshoots past 16 bits at each edge: the
    // output saturates instead of wrapping to the other sign.
    HighPassFilter edges;
    std::vector<int16_t> square(800);
    for (size_t i = 0; i < square.size(); ++i) square[i] = ((i / 100) % 2) ? -32768 : 32767;
    std::vector<int16_t> out = square;
    edges.process(out.data(), out.size());
    int saturated = 0;
    for (size_t i = 1; i < out.size(); ++i) {
        if (i % 100 == 0) {
            // Right after each edge the output has the sign of the new level.
            EXPECT_EQ(out[i] > 0, square[i] > 0) << i;
            if (out[i] == 32767 || out[i] == -32768) ++saturated;
        }
    }
    EXPECT_GT(saturated, 0);
}

TEST(EchoCanceller, SpeexReducesALinearEcho) {
    std::unique_ptr<EchoCanceller> ec;
    ASSERT_EQ(EchoCanceller::create(8000, 1, 160, 128, 0, 0, &ec), kOk);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 3000);
    std::vector<int16_t> history(160 * 3, 0);
    double in_energy = 0, out_energy = 0;
    for (int f = 0; f < 400; ++f) {
        std::vector<int16_t> far(160);
        for (auto& s : far) s = static_cast<int16_t>(std::clamp(noise(random), -32000.0, 32000.0));
        // The echo: the frame played one frame earlier, at half level.
        std::vector<int16_t> captured(160);
        for (int i = 0; i < 160; ++i) captured[i] = static_cast<int16_t>(history[i] / 2);
        history.assign(far.begin(), far.end());
        const std::vector<int16_t> before = captured;
        ec->capture(captured.data());
        ec->playback(far.data());
        if (f >= 250) {
            for (int i = 0; i < 160; ++i) {
                in_energy += double(before[i]) * before[i];
                out_energy += double(captured[i]) * captured[i];
            }
        }
    }
    EXPECT_GT(10 * std::log10(in_energy / out_energy), 10.0);
}

// A port that records what it is given and plays a constant.
struct Downstream : MediaPort {
    Downstream() {
        info_.clock_rate = 8000;
        info_.samples_per_frame = 160;
    }
    int put_frame(const AudioFrame& frame) override {
        ++puts;
        last = static_cast<const int16_t*>(frame.buf)[0];
        return kOk;
    }
    int get_frame(AudioFrame* frame) override {
        if (fail) return kInvalid;
        auto* s = static_cast<int16_t*>(frame->buf);
        for (size_t i = 0; i < 160; ++i) s[i] = 700;
        frame->type = FrameType::kAudio;
        return kOk;
    }
    int puts = 0;
    int16_t last = 0;
    bool fail = false;
};

TEST(EchoPort, ChecksFramesAndFillsSilence) {
    Downstream down;
    std::unique_ptr<EchoPort> port;
    EXPECT_EQ(EchoPort::create(&down, 0, 0, 2, &port), kInvalid);
    ASSERT_EQ(EchoPort::create(&down, 100, 0, 2, &port), kOk);
    EXPECT_EQ(port->info().name, "EC");
    EXPECT_EQ(port->info().signature, port_signature('E', 'C', 'H', 'O'));
    std::vector<int16_t> buf(160, 9);
    EXPECT_EQ(port->put_frame({FrameType::kAudio, buf.data(), 100, 0}), kInvalid);
    EXPECT_EQ(port->put_frame({FrameType::kAudio, buf.data(), 320, 0}), kOk);
    EXPECT_EQ(down.puts, 1);
    EXPECT_EQ(down.last, 9);  // prefetching: untouched
    down.fail = true;
    AudioFrame frame{FrameType::kNone, buf.data(), 320, 0};
    EXPECT_EQ(port->get_frame(&frame), kInvalid);
    EXPECT_EQ(buf, std::vector<int16_t>(160, 0));
}

}  // namespace
}  // namespace stack::media
