// The device lists ALSA gives the wave layer, from real configurations: a
// private .asoundrc in a private HOME, beside the system's own plug-ins
// (null, the rate converters, the sound-server bridges, ...).
#include "platform/audio/alsa_backend.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zindrok::wave {
namespace {

class AlsaDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vemba_alsa_devices_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        snd_config_update_free_global();
        std::filesystem::remove_all(home_);
    }
    // ALSA reads its configuration again, with this .asoundrc.
    void use(const std::string& asoundrc) {
        std::ofstream(home_ + "/.asoundrc") << asoundrc;
        snd_config_update_free_global();
    }
    std::vector<std::string> names(Direction direction) {
        std::vector<std::string> out;
        for (const DeviceInfo& device : backend_.devices(direction)) out.push_back(device.name);
        return out;
    }
    static bool has_sound_card() {
        int card = -1;
        return snd_card_next(&card) == 0 && card >= 0;
    }

    std::string home_;
    AlsaBackend backend_;
};

const char kTwoFileDevices[] = R"(
pcm.desk_speakers {
  type file
  slave.pcm "null"
  file "/dev/null"
  format "raw"
  hint { show on description "Desk speakers on the left side of the monitor" }
}
pcm.headset {
  type file
  slave.pcm "null"
  file "/dev/null"
  infile "/dev/zero"
  format "raw"
  hint { show on description "USB headset" }
}
)";

TEST_F(AlsaDevices, TheConfigurationsDevicesByTheirWholeDescriptionsTheDefaultFirst) {
    use(std::string(kTwoFileDevices) + R"(
pcm.!default {
  type asym
  playback.pcm "desk_speakers"
  capture.pcm "headset"
  hint { show on description "Default sound" }
}
)");
    for (Direction direction : {Direction::playback, Direction::capture}) {
        std::vector<std::string> listed = names(direction);
        ASSERT_EQ(listed.size(), 3u);
        EXPECT_EQ(listed[0], "Default sound");
        std::sort(listed.begin() + 1, listed.end());
        // Longer than the 31 bytes a fixed-size name would keep.
        EXPECT_EQ(listed[1], "Desk speakers on the left side of the monitor");
        EXPECT_EQ(listed[2], "USB headset");
    }
    // The list's numbers open those devices.
    Device* device = nullptr;
    EXPECT_EQ(backend_.open(&device, Direction::playback, 0, pcmFormat(16000, 16, 1), nullptr, 0,
                            kFormatQuery),
              kOk);
    EXPECT_EQ(backend_.open(&device, Direction::playback, 3, pcmFormat(16000, 16, 1), nullptr, 0,
                            kFormatQuery),
              kBadDeviceId);
}

// Without a description of its own the system default means something only
// with a sound card; the plug-ins that name no device never show.
TEST_F(AlsaDevices, PlugInsThatNameNoDeviceAreLeftOut) {
    const bool card = has_sound_card();
    use(kTwoFileDevices);
    std::vector<std::string> listed = names(Direction::playback);
    if (card) {
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(listed.front(), "Default");
    } else {
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string>{"Desk speakers on the left side of the monitor",
                                                    "USB headset"}));
    }
    use("");
    for (Direction direction : {Direction::playback, Direction::capture}) {
        listed = names(direction);
        if (!card) {
            EXPECT_TRUE(listed.empty()) << listed.front();
        }
        for (const std::string& name : listed) {
            for (const char* plug_in : {"Discard all samples", "Rate Converter", "Plugin",
                                        "PulseAudio", "JACK", "Open Sound System"})
                EXPECT_EQ(name.find(plug_in), std::string::npos) << name;
        }
    }
}

}  // namespace
}  // namespace zindrok::wave
