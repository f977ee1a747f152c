#include "client_core/session/sound_eff/sound_eff_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/screen_manager.h"
#include "client_core/common/driver/sound_eff_player.h"

namespace zindrok::audio {
namespace {

std::vector<std::string> calls;

class RecordingPlayer : public SoundEffPlayer {
  public:
    void play(int kind, const std::string& name) override {
        calls.push_back("play " + std::to_string(kind) + " '" + name + "'");
    }
    void stop() override { calls.push_back("stop"); }
};

class RecordingModes : public AudioModeManager {
  public:
    void init() override {}
    void setMode(int32_t m) override {
        mode = m;
        calls.push_back("mode " + std::to_string(m));
    }
    int32_t getMode() override { return mode; }
    void setSpeakerOn(bool on) override {
        speaker = on;
        calls.push_back(std::string("speaker ") + (on ? "on" : "off"));
    }
    bool isSpeakerOn() override { return speaker_query; }
    void setMuted(bool m) override { calls.push_back(std::string("mute ") + (m ? "on" : "off")); }
    bool isMuted() override { return false; }
    bool isProcessingAllowed() override { return true; }
    void callStarted() override { calls.push_back("callStarted"); }
    void callEnded() override { calls.push_back("callEnded"); }
    bool isHeadsetRoute() override { return headset; }
    bool isExternalRoute() override { return false; }
    bool isExternalRouteAvailable() override { return false; }
    void notifyListeners(int32_t) override { calls.push_back("notify"); }
    int32_t mode = -1;
    bool speaker = false, speaker_query = true, headset = false;
};

class RecordingScreen : public video::ScreenManager {
  public:
    void keepOn() override { calls.push_back("keepOn"); }
    void normal() override { calls.push_back("normal"); }
    void enableAutoOff() override { calls.push_back("autoOff on"); }
    void disableAutoOff() override { calls.push_back("autoOff off"); }
};

class SoundEffManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        calls.clear();
        ASSERT_EQ(driver::registerDriver(&player_), driver::kRegistered);
        ASSERT_EQ(driver::registerDriver(&modes_), driver::kRegistered);
        ASSERT_EQ(driver::registerDriver(&screen_), driver::kRegistered);
    }
    void TearDown() override {
        driver::unregisterDriver(&player_);
        driver::unregisterDriver(&modes_);
        driver::unregisterDriver(&screen_);
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    RecordingPlayer player_;
    RecordingModes modes_;
    RecordingScreen screen_;
};

const std::vector<std::string> kIdle = {"stop",     "mode 0", "speaker off",
                                        "mute off", "normal", "autoOff off"};

TEST_F(SoundEffManagerTest, RingThenVideoCall) {
    SoundEffManager manager;
    EXPECT_EQ(take(), kIdle);
    manager.ring();
    EXPECT_EQ(take(), (std::vector<std::string>{"mode 2", "speaker off", "mute off", "play 0 ''",
                                                "keepOn", "autoOff off"}));
    manager.inVideoCall();
    EXPECT_EQ(take(), (std::vector<std::string>{"stop", "mode 1", "keepOn", "autoOff off"}));
    EXPECT_EQ(modes_.mode, AudioModeManager::kInCall);
}

TEST_F(SoundEffManagerTest, AudioCallTurnsTheSpeakerOn) {
    struct Case {
        const char* name;
        bool speaker_query, headset, speaker;
    } cases[] = {
        {"desktop", true, false, true},
        {"headset, speaker off", false, true, false},
        {"no headset, speaker off", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modes_.speaker_query = c.speaker_query;
        modes_.headset = c.headset;
        SoundEffManager manager;
        manager.ringBack();
        take();
        manager.inAudioCall();
        EXPECT_EQ(take(), (std::vector<std::string>{"stop", "mode 1", "callStarted",
                                                    c.speaker ? "speaker on" : "speaker off",
                                                    "notify", "keepOn", "autoOff on"}));
    }
}

TEST_F(SoundEffManagerTest, EndCallThenIdleTwice) {
    SoundEffManager manager;
    take();
    manager.endCall();
    EXPECT_EQ(take(), (std::vector<std::string>{"stop", "callEnded"}));
    manager.idle();
    EXPECT_EQ(take(), kIdle);
    manager.idle();
    EXPECT_EQ(take(), kIdle);
    EXPECT_EQ(modes_.mode, AudioModeManager::kIdle);
}

// Without its drivers the manager says which are missing, once each when it
// is made, and its operations cope without them.
TEST(SoundEffManagerWithoutDrivers, LogsAndDoesNothing) {
    log::initialize();
    log::configFromString("soundeff=error");
    SoundEffManager manager;
    std::vector<std::string> errors;
    for (const auto& entry : log::memoryEntries()) {
        if (entry.first == log::kError) errors.push_back(entry.second);
    }
    auto logged = [&errors](const std::string& text) {
        return std::count_if(errors.begin(), errors.end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(errors.size(), 3u);
    EXPECT_EQ(logged("Driver SoundEffPlayer is not started"), 1);
    EXPECT_EQ(logged("Driver AudioModeManager is not started"), 1);
    EXPECT_EQ(logged("Driver ScreenManager is not started"), 1);
    // Every operation copes with the missing drivers.
    manager.ring();
    manager.ringBack();
    manager.inAudioCall();
    manager.inVideoCall();
    manager.endCall();
    manager.idle();
    log::uninit();
}

}  // namespace
}  // namespace zindrok::audio
