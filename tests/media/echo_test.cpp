// Echo cancellation of the desktop backend (option 8), set up as the desktop
// program sets it up (tail 500 ms, latency 0, the noise and gain stages), on a
// synthetic echo path: far-end sound comes back into the microphone delayed
// and 6 dB down over a room noise floor. The buffer-delay driver sees only
// the delay of the program's own buffers, not the path from the loudspeaker
// through the room (and the sound system) to the microphone, and a late
// playback buffer moves the echo by a frame during the call: in calls
// between two programs the driver missed 40 to 100 ms. The canceller is told
// a steadied delay a little short of the driver's, and its filter reaches
// some 100 ms past that at 16 kHz (twice as far at 8 kHz). Besides speech,
// in whose pauses the suppressor can hide a filter that misses the echo, the
// far end plays a gapless train of chirps (sound in every frame), as
// tests/e2e/echo_call does: only a filter that holds the echo takes it down.
// A loudspeaker on a clock of its own slides the echo's delay by a fraction
// of a sample at a time, some milliseconds in ten seconds: a filter that
// stays where it learnt the echo loses it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "client_core/common/driver/audio.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/media/voip/audio_processing.h"
#include "client_core/media/voip/voip_test_doubles.h"
#include "stack/media/echo_canceller.h"
#include "stack/media/status.h"
#include "tests/media/speech.h"

namespace {
namespace sm = stack::media;
using namespace zindrok;

// Reports a fixed delay and, as the real driver does, a skew that jitters
// around 0 with now and then a burst (a device handing over two buffers at
// once).
class DelayDouble : public audio::BufferDelay {
  public:
    void getDelay(int* delay_ms, int* skew) override {
        *delay_ms = delay;
        *skew = jitter_skew ? (++calls % 50 == 0 ? 320 : static_cast<int>(random() % 21) - 10) : 0;
    }
    int delay = 0;
    bool jitter_skew = false;
    int calls = 0;
    std::mt19937 random{7};
};

struct EchoCase {
    const char* name;
    uint32_t rate;
    int echo_ms;      // loudspeaker to microphone
    int reported_ms;  // what the buffer-delay driver sees of it
    int moved_ms;     // the echo's delay from the middle of the talk on
    bool jitter_skew;
    bool chirps = false;  // the far end a gapless chirp train, not speech
    double drift_ms = 0;  // how far the echo's delay slides over the call, evenly
};

// The far end's sound `delay` samples (a fraction too) before t, between
// samples by a windowed sinc: a loudspeaker on a clock of its own.
double far_at(const std::vector<int16_t>& far, double t, double delay) {
    const double position = t - delay;
    const double whole = std::floor(position);
    double sum = 0;
    for (int k = -15; k <= 16; ++k) {
        const double at = whole + k;
        if (at < 0 || at >= static_cast<double>(far.size())) continue;
        const double x = position - at;
        const double sinc = x == 0 ? 1 : std::sin(3.14159265358979 * x) / (3.14159265358979 * x);
        sum +=
            far[static_cast<size_t>(at)] * sinc * (0.5 + 0.5 * std::cos(3.14159265358979 * x / 17));
    }
    return sum;
}

// Chirps of 150 to 350 ms, each sweeping between 300-900 Hz and 1200-3200 Hz
// (at most 0.4 of the rate), one after another with no pause, at about half
// of full scale.
std::vector<int16_t> chirp_train(uint32_t rate, size_t samples) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> length_s(0.15, 0.35), low(300, 900),
        high(1200, std::min(3200.0, rate * 0.4)), coin(0, 1);
    std::vector<int16_t> out(samples, 0);
    for (size_t at = 0; at < samples;) {
        const size_t length = static_cast<size_t>(length_s(random) * rate);
        double f0 = low(random), f1 = high(random);
        if (coin(random) < 0.5) std::swap(f0, f1);
        const double seconds = static_cast<double>(length) / rate;
        const size_t ramp = std::min(length / 2, static_cast<size_t>(rate / 200));
        for (size_t i = 0; i < length && at + i < samples; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double phase =
                2 * 3.14159265358979 * (f0 * t + (f1 - f0) * t * t / (2 * seconds));
            double envelope = 1;
            if (i < ramp) envelope = 0.2 + 0.8 * static_cast<double>(i) / ramp;
            if (i + ramp >= length) envelope = 0.2 + 0.8 * static_cast<double>(length - i) / ramp;
            out[at + i] = static_cast<int16_t>(16000 * envelope * std::sin(phase));
        }
        at += length;
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const EchoCase& c) { return out << c.name; }

class EchoPath : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoPath, DesktopBackendTakesTheEcho25DbDownAfterTwoSeconds) {
    const EchoCase& c = GetParam();
    const uint32_t rate = c.rate, n = rate / 50;
    const size_t total = 10 * rate;
    std::vector<int16_t> far = c.chirps ? chirp_train(rate, total) : media_test::speech(rate, 300);
    ASSERT_GT(far.size(), rate) << "espeak-ng and sox must be installed";
    while (far.size() < total)
        far.insert(
            far.end(), far.begin(),
            far.begin() + static_cast<long>(std::min<size_t>(far.size(), total - far.size())));
    DelayDouble delay;
    delay.delay = c.reported_ms;
    delay.jitter_skew = c.jitter_skew;
    voip::testing::AudioModeDouble modes;
    ASSERT_EQ(driver::registerDriver(&delay), driver::kRegistered);
    ASSERT_EQ(driver::registerDriver(&modes), driver::kRegistered);
    voip::register_echo_backends();
    std::unique_ptr<sm::EchoCanceller> ec;
    ASSERT_EQ(sm::EchoCanceller::create(rate, 1, n, 500, 0, 8, &ec), sm::kOk);
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 30);  // the room's own noise floor
    double in_energy = 0, out_energy = 0;
    const size_t frames = far.size() / n;
    for (size_t f = 0; f < frames; ++f) {
        const int echo_ms = f * n < total / 2 ? c.echo_ms : c.moved_ms;
        const size_t echo_delay = rate * static_cast<size_t>(echo_ms) / 1000;
        std::vector<int16_t> mic(n);
        for (size_t i = 0; i < n; ++i) {
            const size_t t = f * n + i;
            const double slid = c.drift_ms * rate / 1000 * static_cast<double>(t) / total;
            double echo = t >= echo_delay ? far[t - echo_delay] * 0.5 : 0.0;  // -6 dB
            if (c.drift_ms != 0)
                echo = far_at(far, static_cast<double>(t), echo_delay + slid) * 0.5;
            mic[i] = static_cast<int16_t>(std::clamp(echo + noise(random), -32768.0, 32767.0));
        }
        const std::vector<int16_t> before = mic;
        ec->capture(mic.data());
        ec->playback(far.data() + f * n);
        if (f * n >= 2 * rate) {
            in_energy += media_test::rms(before) * media_test::rms(before) * n;
            out_energy += media_test::rms(mic) * media_test::rms(mic) * n;
        }
    }
    const double erle = 10 * std::log10(in_energy / std::max(out_energy, 1.0));
    RecordProperty("erle_db", std::to_string(erle));
    EXPECT_GE(erle, 25.0);
    std::printf("%s: the echo %.1f dB down\n", c.name, erle);
    ec.reset();
    driver::unregisterDriver(&delay);
    driver::unregisterDriver(&modes);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, EchoPath,
    ::testing::Values(EchoCase{"Known60ms", 16000, 60, 60, 60, false},
                      EchoCase{"Known150ms", 16000, 150, 150, 150, false},
                      EchoCase{"Known300ms", 16000, 300, 300, 300, false},
                      EchoCase{"Unseen40msWideband", 16000, 150, 110, 150, false},
                      EchoCase{"Unseen40msNarrowband", 8000, 150, 110, 150, false},
                      EchoCase{"MovedByAFrame", 16000, 150, 110, 170, false},
                      EchoCase{"Unseen80ms", 16000, 180, 100, 180, false},
                      EchoCase{"Unseen100msNarrowband", 8000, 250, 150, 250, false},
                      EchoCase{"JitteringSkew", 16000, 150, 150, 150, true},
                      EchoCase{"Unseen80msChirps", 16000, 180, 100, 180, false, true},
                      EchoCase{"Unseen80msChirpsNarrowband", 8000, 180, 100, 180, false, true},
                      EchoCase{"Later3msIn10s", 16000, 150, 110, 150, false, false, 3},
                      EchoCase{"Earlier3msIn10s", 16000, 150, 110, 150, false, false, -3},
                      EchoCase{"Later3msIn10sNarrowband", 8000, 150, 110, 150, false, false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
