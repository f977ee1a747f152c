// The microphone driver against the ALSA mixer of a private PulseAudio: the
// "default" control device is the volume of the null sink's monitor source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client_app/desktop/drivers/audio/wave_in.h"
#include "client_app/desktop/drivers/audio/win_microphone.h"
#include "client_base/testing/eventually.h"
#include "client_core/common/driver/driver_registry.h"
#include "platform/audio/mixer.h"

namespace zindrok::audio {
namespace {

const std::string kDir = "/tmp/vemba_mixer_test_" + std::to_string(getpid());
const std::string kScripts = std::string(VEMBA_SOURCE_DIR) + "/tests/sound/";

class PulseFixture : public ::testing::Environment {
  public:
    void SetUp() override {
        started = std::system((kScripts + "pulse_start.sh " + kDir + " 16000").c_str()) == 0;
        setenv("HOME", (kDir + "/home").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + kDir + "/run/native").c_str(), 1);
    }
    void TearDown() override { std::system((kScripts + "pulse_stop.sh " + kDir).c_str()); }
    static inline bool started = false;
};

const auto* const kFixture = ::testing::AddGlobalTestEnvironment(new PulseFixture);

// The monitor source's volume as pactl reports it (the raw value of its
// first channel), -1 when it cannot be read.
long sourceVolume() {
    FILE* p = popen("pactl get-source-volume vemba_null.monitor", "r");
    if (p == nullptr) return -1;
    char line[256] = {};
    long raw = -1;
    if (std::fgets(line, sizeof line, p) != nullptr) {
        const char* colon = std::strchr(line, ':');
        const char* second = colon != nullptr ? std::strchr(colon + 1, ':') : nullptr;
        if (second != nullptr) raw = std::strtol(second + 1, nullptr, 10);
    }
    pclose(p);
    return raw;
}

// The index the sound server gives its next client: it counts every
// connection ever made to it (pactl's own included).
long clientsSoFar() {
    FILE* p = popen("pactl list short clients", "r");
    if (p == nullptr) return -1;
    char line[512] = {};
    long last = -1;
    while (std::fgets(line, sizeof line, p) != nullptr)
        last = std::max(last, std::strtol(line, nullptr, 10));
    pclose(p);
    return last;
}

// Opens the default capture device at 16 kHz, its samples unused.
bool startCapture(WaveIn& in) {
    PcmFormat format;
    format.sampleRate = 16000;
    format.frameSamples = 320;
    format.bitsPerSample = 16;
    format.channels = 1;
    return in.Start(
        &format, [](void*, uint32_t, void*) { return 0; }, nullptr);
}

// The gain control reads the level with every captured frame and sets it
// often: a mixer opened for each of them is a connection to the sound server
// each time, which holds the recording thread up to tens of milliseconds.
// The level set by another program is still seen.
TEST(MixerPulseTest, LevelReadsAndWritesKeepOneConnectionAndSeeOtherPrograms) {
    ASSERT_TRUE(PulseFixture::started);
    WinMicrophone mic;
    driver::registerDriver(&mic);
    ASSERT_TRUE(mic.init(nullptr));
    WaveIn in;
    ASSERT_TRUE(startCapture(in));
    ASSERT_EQ(mic.setVolume(200), 1);
    const long before = clientsSoFar();
    ASSERT_GE(before, 0);
    for (int level = 100; level < 150; ++level) {
        EXPECT_EQ(mic.setVolume(level), 1);
        EXPECT_NEAR(mic.getVolume(), level, 1);
    }
    EXPECT_LE(clientsSoFar() - before, 2);  // the two pactl runs
    ASSERT_EQ(std::system("pactl set-source-volume vemba_null.monitor 50%"), 0);
    // The server tells the mixer's connection of the change a moment later.
    EXPECT_TRUE(vemba_testing::eventually([&] { return std::abs(mic.getVolume() - 128) <= 2; }))
        << mic.getVolume();
    in.Stop();
    mic.uninit();
    driver::unregisterDriver(&mic);
}

// A call's recording starts with the scan of the mixers and the binding to
// the device's: each asks the mixer many questions, which share one load
// (a connection to the sound server) instead of loading it for each.
TEST(MixerPulseTest, ScanAndBindingLoadTheMixerOnceEach) {
    ASSERT_TRUE(PulseFixture::started);
    WinMicrophone mic;
    driver::registerDriver(&mic);
    const long before = clientsSoFar();
    ASSERT_GE(before, 0);
    ASSERT_TRUE(mic.init(nullptr));
    // One load (the pulse plugin connects twice for it) and the pactl run.
    EXPECT_LE(clientsSoFar() - before, 3);
    ASSERT_TRUE(mic.mixerState(0).microphoneValid);
    mic.uninit();
    driver::unregisterDriver(&mic);
}

TEST(MixerPulseTest, OpeningWaveInBindsAndReleaseRestoresTheLevel) {
    ASSERT_TRUE(PulseFixture::started);
    const long found = sourceVolume();
    ASSERT_GT(found, 0);

    WinMicrophone mic;
    driver::registerDriver(&mic);
    ASSERT_TRUE(mic.init(nullptr));
    {
        WaveIn in;
        ASSERT_TRUE(startCapture(in));
        // The plugin device has no card: mixer 0, the default control device.
        EXPECT_EQ(mic.getVolume(), 255);
        EXPECT_EQ(mic.setVolume(128), 1);
        const long maximum = mic.mixerState(0).maximum;
        const long expected = 128L * maximum / 255;
        EXPECT_NEAR(sourceVolume(), expected, maximum / 100);
        in.Stop();
    }
    // The capture switch stays on.
    std::vector<uint32_t> muted;
    const uint32_t muteId = mic.mixerState(0).muteControlId;
    if (mic.mixerState(0).muteValid) {
        ASSERT_EQ(mixer::backend().values(0, muteId, &muted), mixer::kOk);
        EXPECT_EQ(muted.at(0), 0u);
    }
    mic.uninit();
    EXPECT_NEAR(sourceVolume(), found, found / 100);
    driver::unregisterDriver(&mic);
}

}  // namespace
}  // namespace zindrok::audio
