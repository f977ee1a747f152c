#include "client_core/media/voip/audio_processing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "client_core/common/driver/audio.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/media/voip/voip_test_doubles.h"
#include "stack/media/echo_canceller.h"
#include "stack/media/status.h"

namespace zindrok::voip {
namespace {
namespace sm = stack::media;

class SpeakerModes : public testing::AudioModeDouble {
  public:
    bool isSpeakerOn() override { return speaker; }
    bool isProcessingAllowed() override { return processing; }
    bool speaker = true, processing = true;
};

TEST(Processing, AmplifiesDecodedAudioAndClamps) {
    SpeakerModes modes;
    std::unique_ptr<ProcessingContext> context;
    ASSERT_EQ(zindrok_processing_create(&context), sm::kOk);
    std::vector<int16_t> frame = {1000, -1000, 32767, -32768, 30000};
    // No audio-mode manager: refused, frame untouched.
    EXPECT_EQ(zindrok_processing_decoded(context.get(), frame.data(), frame.size()), sm::kInvalid);
    ASSERT_EQ(driver::registerDriver(&modes), driver::kRegistered);
    zindrok_processing_set_volumeamp(context.get(), 120);
    zindrok_processing_set_volumeamp(nullptr, 120);  // logged, nothing else
    EXPECT_EQ(zindrok_processing_decoded(context.get(), frame.data(), frame.size()), sm::kOk);
    EXPECT_EQ(frame, (std::vector<int16_t>{1200, -1200, 32760, -32760, 32760}));
    modes.speaker = false;
    zindrok_processing_decoded(context.get(), frame.data(), frame.size());
    EXPECT_EQ(frame[0], 1200);
    driver::unregisterDriver(&modes);
}

TEST(Processing, WholeTenMillisecondChunks) {
    struct Case {
        size_t samples;
        uint32_t rate;
        size_t chunks;
    } cases[] = {{160, 8000, 2}, {320, 16000, 2}, {240, 16000, 0}, {80, 8000, 1}, {0, 8000, 0}};
    for (const Case& c : cases) EXPECT_EQ(whole_chunks(c.samples, c.rate), c.chunks) << c.samples;
}

class Backends : public ::testing::Test {
  protected:
    void SetUp() override {
        register_echo_backends();
        ASSERT_EQ(driver::registerDriver(&modes_), driver::kRegistered);
    }
    void TearDown() override {
        driver::unregisterDriver(&modes_);
        for (unsigned o : {1u, 3u, 8u}) sm::echo_register_backend(o, nullptr);
    }
    SpeakerModes modes_;
};

TEST_F(Backends, OptionsPickTheSystemsBackends) {
    struct Case {
        uint32_t options;
        std::string name;
    } cases[] = {
        {1, "WEBRTC"}, {3, "Echo quiet"}, {8, "WEBRTC"}, {7, "SPEEX"}, {2, "Echo suppressor"}};
    for (const Case& c : cases) {
        std::unique_ptr<sm::EchoCanceller> ec;
        ASSERT_EQ(sm::EchoCanceller::create(16000, 1, 320, 200, 0, c.options, &ec), sm::kOk);
        EXPECT_EQ(ec->backend_name(), c.name) << c.options;
    }
    // The desktop backend takes whole 10 ms chunks only.
    std::unique_ptr<sm::EchoCanceller> ec;
    ASSERT_EQ(sm::EchoCanceller::create(16000, 1, 240, 200, 0, 8, &ec), sm::kOk);
    std::vector<int16_t> frame(240, 100);
    ec->playback(frame.data());
    EXPECT_EQ(ec->capture(frame.data()), sm::kInvalid);
    // "Echo quiet" needs the audio-mode manager.
    driver::unregisterDriver(&modes_);
    EXPECT_EQ(sm::EchoCanceller::create(8000, 1, 160, 200, 0, 3, &ec), sm::kInvalid);
}

// A loud reference suppresses the capture (by 48 dB) and keeps suppressing for
// the hang-over after it falls quiet.
TEST_F(Backends, EchoQuietHangsOver) {
    std::unique_ptr<sm::EchoCanceller> ec;
    ASSERT_EQ(sm::EchoCanceller::create(8000, 1, 160, 70, 0, 3, &ec), sm::kOk);  // hang-over 60 ms
    std::vector<int16_t> loud(160, 3000), quiet(160, 10);
    std::vector<bool> suppressed;
    const std::vector<const std::vector<int16_t>*> played = {&quiet, &loud,  &quiet, &quiet,
                                                             &quiet, &quiet, &quiet, &quiet};
    ec->playback(quiet.data());  // fills the one-frame latency queue
    for (const auto* reference : played) {
        std::vector<int16_t> frame(160);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = (i % 2) ? -5000 : 5000;
        ec->capture(frame.data());
        const auto counters = ec->take_counters();
        EXPECT_EQ(counters.suppressed + counters.unchanged, 1u);
        EXPECT_EQ(counters.changed, 0u);
        suppressed.push_back(counters.suppressed == 1);
        if (counters.suppressed) {
            // 48 dB down: the high byte of the high-passed sample.
            EXPECT_LE(std::abs(frame[10]), 5000 / 256 + 2);
        }
        ec->playback(reference->data());
    }
    // The reference comes from the delay buffer two captures after it was
    // played; the loud frame and a 60 ms hang-over are suppressed.
    EXPECT_EQ(suppressed, (std::vector<bool>{false, false, false, true, true, true, true, false}));
    // Processing not allowed: nothing is counted.
    modes_.processing = false;
    std::vector<int16_t> frame(160, 5000);
    ec->capture(frame.data());
    ec->playback(loud.data());
    EXPECT_EQ(ec->take_counters().suppressed, 0u);
}

class Delay : public audio::BufferDelay {
  public:
    void getDelay(int* delay_ms, int* skew) override {
        *delay_ms = 80;
        *skew = 1;
    }
};

// Speech-like test sound: bursts of low-passed noise ("syllables" of 100 to
// 300 ms) with digital silence of 40 to 400 ms between them.
std::vector<int16_t> syllables(uint32_t seed, size_t samples, uint32_t rate, double amplitude) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 1);
    std::uniform_int_distribution<int> on_ms(100, 300), off_ms(40, 400);
    std::vector<int16_t> out(samples, 0);
    double smooth = 0;
    for (size_t at = 0; at < samples;) {
        const size_t on = on_ms(random) * rate / 1000, off = off_ms(random) * rate / 1000;
        for (size_t i = 0; i < on && at + i < samples; ++i) {
            smooth = 0.7 * smooth + 0.3 * noise(random);
            const double envelope = std::sin(3.14159265 * static_cast<double>(i) / on);
            out[at + i] =
                static_cast<int16_t>(std::clamp(amplitude * envelope * smooth, -32000.0, 32000.0));
        }
        at += on + off;
    }
    return out;
}

double power(const int16_t* samples, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return sum / static_cast<double>(count);
}

TEST(EchoFollower, TellsAnEchoFromAnotherTalker) {
    constexpr uint32_t kRate = 16000;
    constexpr size_t kChunk = kRate / 100;
    const size_t samples = 8 * kRate;
    const std::vector<int16_t> far = syllables(1, samples, kRate, 8000);
    const std::vector<int16_t> other = syllables(2, samples, kRate, 8000);
    std::vector<int16_t> echo(samples, 0), under_talk(samples, 0), silence(samples, 0);
    const size_t delay = 120 * kRate / 1000;
    for (size_t i = delay; i < samples; ++i) echo[i] = static_cast<int16_t>(far[i - delay] / 30);
    for (size_t i = 0; i < samples; ++i) under_talk[i] = static_cast<int16_t>(echo[i] + other[i]);
    struct Case {
        const char* what;
        const std::vector<int16_t>* capture;
        bool follows;
    } cases[] = {{"echo alone", &echo, true},
                 {"another talker", &other, false},
                 {"another talker over the echo", &under_talk, false}};
    for (const Case& c : cases) {
        EchoFollower follower;
        std::optional<double> strength;
        for (size_t at = 0; at + kChunk <= samples; at += kChunk) {
            follower.add(far.data() + at, c.capture->data() + at, kChunk);
            if (at / kChunk + 1 < EchoFollower::kWindowChunks + EchoFollower::kLagChunks) {
                EXPECT_FALSE(follower.strength()) << c.what << " at chunk " << at / kChunk;
            }
        }
        strength = follower.strength();
        ASSERT_TRUE(strength) << c.what;
        EXPECT_EQ(*strength >= 0.8, c.follows) << c.what << ": " << *strength;
    }
    // A silent capture tells nothing.
    EchoFollower follower;
    for (size_t at = 0; at + kChunk <= samples; at += kChunk) {
        follower.add(far.data() + at, silence.data() + at, kChunk);
    }
    EXPECT_FALSE(follower.strength());
}

// A lag is taken once found in three checks in a row: not the lags found
// for a check or two where sound starts after a pause (as found at a
// chirp train's start over an echo 180 ms late), nor one a check breaks.
TEST(SteadyEchoLag, TakesALagFoundInThreeChecksInARow) {
    struct Case {
        const char* what;
        std::vector<int> found, taken;
    } cases[] = {
        {"an echo heard", {180, 180, 180, 180}, {-1, -1, 180, 180}},
        {"lags of a start of sound",
         {170, 170, 170, 80, 140, 180, 180, 180},
         {-1, -1, 170, 170, 170, 170, 170, 180}},
        {"a run broken", {60, 60, 90, 60, 60, 60}, {-1, -1, -1, -1, -1, 60}},
    };
    for (const Case& c : cases) {
        SteadyEchoLag heard;
        std::vector<int> taken;
        for (int lag : c.found) taken.push_back(heard.take(lag));
        EXPECT_EQ(taken, c.taken) << c.what;
    }
}

// The aligner follows an echo that slides, as fast as it slides, and gives
// the reference as it is while the echo holds still or there is none.
TEST(EchoAligner, FollowsAnEchoThatSlides) {
    constexpr uint32_t kRate = 16000;
    constexpr size_t kChunk = kRate / 100;
    const size_t samples = 10 * kRate;
    const std::vector<int16_t> far = syllables(1, samples, kRate, 8000);
    const std::vector<int16_t> other = syllables(2, samples, kRate, 8000);
    struct Case {
        const char* what;
        double slide_ms;  // over the 10 s
        bool echo;
    } cases[] = {{"an echo that holds", 0, true},
                 {"an echo that comes later", 2, true},
                 {"an echo that comes earlier", -2, true},
                 {"another talker", 0, false}};
    constexpr double kPi = 3.14159265358979323846;
    for (const Case& c : cases) {
        std::vector<int16_t> capture(samples, 0);
        for (size_t t = 0; t < samples; ++t) {
            if (!c.echo) {
                capture[t] = other[t];
                continue;
            }
            // 60 ms late and 20 dB down, between samples by a windowed sinc.
            const double at = static_cast<double>(t) - 0.06 * kRate -
                              c.slide_ms * kRate / 1000 * static_cast<double>(t) / samples;
            double sum = 0;
            for (int k = -15; k <= 16; ++k) {
                const double i = std::floor(at) + k;
                if (i < 0 || i >= static_cast<double>(samples)) continue;
                const double x = at - i;
                const double sinc = x == 0 ? 1 : std::sin(kPi * x) / (kPi * x);
                sum += far[static_cast<size_t>(i)] * sinc * (0.5 + 0.5 * std::cos(kPi * x / 17));
            }
            capture[t] = static_cast<int16_t>(sum / 10);
        }
        EchoAligner aligner(kRate);
        std::vector<int16_t> aligned(kChunk);
        bool as_given = true;
        double moved_at_8s = 0;
        for (size_t at = 0; at + kChunk <= samples; at += kChunk) {
            aligner.align(far.data() + at, capture.data() + at, aligned.data(), kChunk, 60);
            as_given = as_given && std::equal(aligned.begin(), aligned.end(), far.begin() + at);
            if (at + kChunk == 8 * kRate) moved_at_8s = aligner.moved_ms();
        }
        EXPECT_EQ(aligner.found(), c.echo) << c.what;
        EXPECT_EQ(as_given, c.slide_ms == 0) << c.what;
        // Over the last 2 s the echo slid slide_ms / 5.
        EXPECT_NEAR(aligner.moved_ms() - moved_at_8s, c.slide_ms / 5, 0.1) << c.what;
    }
}

// An echo alone (the near end silent) the desktop canceller still takes far
// down once the capture is seen to follow the reference, and another talker
// with no echo comes through it.
TEST_F(Backends, DesktopCancellerTakesAnEchoDownAndPassesAnotherTalker) {
    constexpr uint32_t kRate = 16000;
    constexpr size_t kFrame = 320;
    const size_t samples = 12 * kRate;
    const std::vector<int16_t> far = syllables(5, samples, kRate, 9000);
    const std::vector<int16_t> near = syllables(6, samples, kRate, 9000);
    std::vector<int16_t> echo(samples, 0);
    const size_t delay = 60 * kRate / 1000;
    for (size_t i = delay; i < samples; ++i) echo[i] = static_cast<int16_t>(far[i - delay] / 30);
    struct Case {
        const char* what;
        const std::vector<int16_t>* capture;
        double least_db, most_db;  // how far the canceller takes it down, in dB
    } cases[] = {{"echo alone", &echo, 25, 200}, {"another talker", &near, -6, 6}};
    Delay device_delay;
    ASSERT_EQ(driver::registerDriver(&device_delay), driver::kRegistered);
    for (const Case& c : cases) {
        std::unique_ptr<sm::EchoCanceller> ec;
        ASSERT_EQ(sm::EchoCanceller::create(kRate, 1, kFrame, 200, 0, 8, &ec), sm::kOk);
        double in = 0, out = 0;
        for (size_t at = 0; at + kFrame <= samples; at += kFrame) {
            ec->playback(far.data() + at);
            std::vector<int16_t> frame(c.capture->begin() + at, c.capture->begin() + at + kFrame);
            const double said = power(frame.data(), kFrame);
            ASSERT_EQ(ec->capture(frame.data()), sm::kOk);
            if (at < 6 * kRate) continue;  // the canceller converges
            in += said;
            out += power(frame.data(), kFrame);
        }
        const double down_db = 10 * std::log10(in / std::max(out, 1.0));
        EXPECT_GE(down_db, c.least_db) << c.what;
        EXPECT_LE(down_db, c.most_db) << c.what;
    }
    driver::unregisterDriver(&device_delay);
}

class Microphone : public audio::Microphone {
  public:
    bool init(void*) override { return true; }
    void uninit() override {}
    int setVolume(int level) override {
        sets.push_back(level);
        volume = level;
        return 1;
    }
    int getVolume() override { return reported >= -1 && reported != 0 ? reported : volume; }
    std::vector<int> sets;
    int volume = 0;
    int reported = 0;  // 0: report the last set volume
};

TEST(GainControl, StepsTheMicrophoneAtMostThirtyAndNotWhileSilentOrEchoing) {
    Microphone microphone;
    ASSERT_EQ(driver::registerDriver(&microphone), driver::kRegistered);
    auto agc = GainController::create(8000, 160, 3, 15);
    ASSERT_TRUE(agc);
    EXPECT_EQ(microphone.sets, std::vector<int>{153});  // applied at creation
    microphone.sets.clear();
    std::mt19937 random(3);
    std::normal_distribution<double> speech(0, 600);  // quiet talker: the AGC raises the level
    auto frame = [&](double scale) {
        std::vector<int16_t> f(160);
        for (auto& s : f) s = static_cast<int16_t>(scale * speech(random));
        return f;
    };
    // Silence first: nothing moves.
    for (int i = 0; i < 50; ++i) {
        auto f = frame(0.0);
        EXPECT_EQ(agc->process(f.data(), false), sm::kOk);
    }
    for (int i = 0; i < 100; ++i) {
        auto f = frame(0.01);
        agc->process(f.data(), false);
    }
    EXPECT_EQ(microphone.sets, std::vector<int>{});
    // Echo flagged: nothing moves either.
    for (int i = 0; i < 200; ++i) {
        auto f = frame(1.0);
        agc->process(f.data(), true);
    }
    EXPECT_TRUE(microphone.sets.empty());
    // Speech: steps of at most 30, within 64 .. 192.
    int previous = 153;
    // Syllables: 200 ms of speech, 100 ms of pause.
    for (int i = 0; i < 300; ++i) {
        auto f = frame(i % 15 < 10 ? 1.0 : 0.05);
        agc->process(f.data(), false);
    }
    ASSERT_FALSE(microphone.sets.empty());
    for (int level : microphone.sets) {
        EXPECT_LE(std::abs(level - previous), 30);
        EXPECT_GE(level, 64);
        EXPECT_LE(level, 192);
        previous = level;
    }
    driver::unregisterDriver(&microphone);
}

TEST(GainControl, IgnoresAMicrophoneLevelOutsideItsRange) {
    Microphone microphone;
    microphone.reported = 250;
    ASSERT_EQ(driver::registerDriver(&microphone), driver::kRegistered);
    auto agc = GainController::create(16000, 320, 3, 15);
    ASSERT_TRUE(agc);
    std::vector<int16_t> silence(320, 0);
    agc->process(silence.data(), false);
    EXPECT_EQ(agc->applied_level(), 153);
    std::vector<int16_t> too_long(400, 0);
    driver::unregisterDriver(&microphone);
}

}  // namespace
}  // namespace zindrok::voip
