// Echo cancellation of the desktop backend (option 8) on a synthetic echo
// path: espeak-ng far-end speech comes back into the microphone delayed and
// 6 dB down, with the buffer-delay driver reporting the delay.
#include <gtest/gtest.h>

#include <cmath>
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

class DelayDouble : public audio::BufferDelay {
  public:
    void getDelay(int* delay_ms, int* skew) override {
        *delay_ms = delay;
        *skew = 0;
    }
    int delay = 0;
};

class EchoPath : public ::testing::TestWithParam<int> {};

TEST_P(EchoPath, DesktopBackendCancelsAtLeast15Db) {
    const int delay_ms = GetParam();
    const uint32_t rate = 16000, n = 320;
    std::vector<int16_t> far = media_test::speech(rate, 300);
    ASSERT_GT(far.size(), rate) << "espeak-ng and sox must be installed";
    while (far.size() < 8 * rate)
        far.insert(
            far.end(), far.begin(),
            far.begin() + static_cast<long>(std::min<size_t>(far.size(), 8 * rate - far.size())));
    DelayDouble delay;
    delay.delay = delay_ms;
    voip::testing::AudioModeDouble modes;
    ASSERT_EQ(driver::registerDriver(&delay), driver::kRegistered);
    ASSERT_EQ(driver::registerDriver(&modes), driver::kRegistered);
    voip::register_echo_backends();
    std::unique_ptr<sm::EchoCanceller> ec;
    ASSERT_EQ(sm::EchoCanceller::create(rate, 1, n, 500, 0, 8, &ec), sm::kOk);
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 30);  // the room's own noise floor
    const size_t echo_delay = rate * static_cast<size_t>(delay_ms) / 1000;
    double in_energy = 0, out_energy = 0;
    const size_t frames = far.size() / n;
    for (size_t f = 0; f < frames; ++f) {
        std::vector<int16_t> mic(n);
        for (size_t i = 0; i < n; ++i) {
            const size_t t = f * n + i;
            const double echo = t >= echo_delay ? far[t - echo_delay] * 0.5 : 0.0;  // -6 dB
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
    EXPECT_GE(erle, 15.0) << "delay " << delay_ms << " ms";
    ec.reset();
    driver::unregisterDriver(&delay);
    driver::unregisterDriver(&modes);
}

INSTANTIATE_TEST_SUITE_P(Delays, EchoPath, ::testing::Values(60, 150, 300));

}  // namespace
