// The call sounds on a private PulseAudio (tests/sound/pulse_start.sh), with
// the tone files the build writes beside the program: a sound that plays is
// an uncorked stream in `pactl list sink-inputs`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "client_app/desktop/drivers/sounds/sound_eff_player_windows.h"

namespace zindrok::audio {
namespace {

const std::string kDir = "/tmp/vemba_sounds_test_" + std::to_string(getpid());

std::string sourceDir() {
    const char* dir = std::getenv("VEMBA_SOURCE_DIR");
    return dir != nullptr ? dir : "";
}
QString programDir() {
    const char* dir = std::getenv("VEMBA_BINARY_DIR");
    return QString::fromUtf8(dir != nullptr ? dir : "") + "/client_app/desktop";
}

class PulseFixture : public ::testing::Environment {
  public:
    void SetUp() override {
        const std::string scripts = sourceDir() + "/tests/sound/";
        started = std::system((scripts + "pulse_start.sh " + kDir + " 16000").c_str()) == 0;
        setenv("HOME", (kDir + "/home").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + kDir + "/run/native").c_str(), 1);
        unsetenv("DISPLAY");
    }
    void TearDown() override {
        std::system((sourceDir() + "/tests/sound/pulse_stop.sh " + kDir).c_str());
    }
    static inline bool started = false;
};

// Streams that play (not corked); -1 when pactl fails.
int playingStreams() {
    FILE* p = popen("pactl list sink-inputs 2>&1", "r");
    if (p == nullptr) return -1;
    char line[512];
    int playing = 0;
    while (std::fgets(line, sizeof line, p) != nullptr)
        if (std::strstr(line, "Corked: no") != nullptr) ++playing;
    return pclose(p) == 0 ? playing : -1;
}

// The server sees a started or stopped sound after a while: waits (generously)
// for `count` playing streams.
bool waitForPlaying(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (playingStreams() == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// That `count` stays: what did not start within this time will not.
bool staysAt(int count) {
    for (int i = 0; i < 10; ++i) {
        if (playingStreams() != count) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

class SoundEffPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(PulseFixture::started) << "PulseAudio did not start; see " << kDir;
        ASSERT_EQ(playingStreams(), 0);
        player_ = std::make_unique<SoundEffPlayerWindows>(programDir());
    }
    void TearDown() override { player_.reset(); }
    std::unique_ptr<SoundEffPlayerWindows> player_;
};

TEST_F(SoundEffPlayerTest, TheRingToneLoopsOnceHoweverOftenItIsStarted) {
    EXPECT_EQ(player_->getDriverType(), driver::kSoundEffPlayer);
    player_->play(SoundEffPlayer::kRingTone, "");
    player_->play(SoundEffPlayer::kRingTone, "");
    EXPECT_TRUE(player_->isPlaying(SoundEffPlayer::kRingTone));
    EXPECT_FALSE(player_->isPlaying(SoundEffPlayer::kRingBack));
    EXPECT_TRUE(waitForPlaying(1));
    // Longer than one period of the tone: it loops.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_TRUE(player_->isPlaying(SoundEffPlayer::kRingTone));
    EXPECT_EQ(playingStreams(), 1);

    player_->play(SoundEffPlayer::kRingBack, "");
    EXPECT_TRUE(player_->isPlaying(SoundEffPlayer::kRingBack));
    EXPECT_TRUE(waitForPlaying(2));

    player_->stop();
    EXPECT_FALSE(player_->isPlaying(SoundEffPlayer::kRingTone));
    EXPECT_FALSE(player_->isPlaying(SoundEffPlayer::kRingBack));
    EXPECT_TRUE(waitForPlaying(0));
}

TEST_F(SoundEffPlayerTest, DisablingLetsTheLoopGoOnUntilStopAndRefusesNewSounds) {
    player_->play(SoundEffPlayer::kRingTone, "");
    ASSERT_TRUE(waitForPlaying(1));
    player_->setEnabled(false);
    EXPECT_FALSE(player_->isEnabled());
    player_->play(SoundEffPlayer::kRingBack, "");
    EXPECT_FALSE(player_->isPlaying(SoundEffPlayer::kRingBack));
    EXPECT_TRUE(player_->isPlaying(SoundEffPlayer::kRingTone));
    EXPECT_TRUE(staysAt(1));

    player_->stop();
    EXPECT_TRUE(waitForPlaying(0));
    player_->play(SoundEffPlayer::kRingTone, "");
    EXPECT_FALSE(player_->isPlaying(SoundEffPlayer::kRingTone));
    EXPECT_TRUE(staysAt(0));

    player_->setEnabled(true);
    player_->play(SoundEffPlayer::kRingTone, "");
    EXPECT_TRUE(player_->isPlaying(SoundEffPlayer::kRingTone));
    EXPECT_TRUE(waitForPlaying(1));
}

TEST_F(SoundEffPlayerTest, OtherKindsPlayNothing) {
    for (int kind : {2, -1}) {
        player_->play(kind, "");
        EXPECT_FALSE(player_->isPlaying(kind));
    }
    EXPECT_FALSE(player_->isPlaying(SoundEffPlayer::kRingTone));
    EXPECT_TRUE(staysAt(0));
}

TEST_F(SoundEffPlayerTest, PlayAndStopFromAnotherThreadAndAMissingFolder) {
    // The session processor's thread, not the one that made the player.
    std::thread caller([this] {
        player_->play(SoundEffPlayer::kRingBack, "");
        player_->stop();
        player_->play(SoundEffPlayer::kRingBack, "");
    });
    caller.join();
    EXPECT_TRUE(player_->isPlaying(SoundEffPlayer::kRingBack));
    EXPECT_TRUE(waitForPlaying(1));
    player_->stop();
    EXPECT_TRUE(waitForPlaying(0));

    // Without its files the player plays nothing and says nothing.
    SoundEffPlayerWindows silent(QString::fromStdString(kDir + "/no such folder"));
    silent.play(SoundEffPlayer::kRingTone, "");
    EXPECT_TRUE(staysAt(0));
}

}  // namespace
}  // namespace zindrok::audio

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    testing::AddGlobalTestEnvironment(new zindrok::audio::PulseFixture);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
