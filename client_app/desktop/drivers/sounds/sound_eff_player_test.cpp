// The call sounds on a private PulseAudio (tests/sound/pulse_start.sh), with
// the tone files the build writes beside the program: a sound that plays is
// an uncorked stream in `pactl list sink-inputs`.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_app/desktop/drivers/sounds/sound_eff_player_windows.h"
#include "platform/audio/pulse_test_support.h"

namespace zindrok::audio {
namespace {

const std::string kDir = "/tmp/vemba_sounds_test_" + std::to_string(getpid());

QString programDir() {
    const char* dir = std::getenv("VEMBA_BINARY_DIR");
    return QString::fromUtf8(dir != nullptr ? dir : "") + "/client_app/desktop";
}

class PulseFixture : public ::testing::Environment {
  public:
    void SetUp() override {
        server_ = std::make_unique<zindrok::wave_test::PrivateSoundServer>(kDir, 16000);
        started = server_->started();
        unsetenv("DISPLAY");
    }
    void TearDown() override { server_.reset(); }
    static inline bool started = false;

  private:
    std::unique_ptr<zindrok::wave_test::PrivateSoundServer> server_;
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

// The sink's sound as it plays, read from its monitor by parec.
class SinkRecorder {
  public:
    SinkRecorder() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::execlp("parec", "parec", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                     "--device=vemba_null.monitor", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        in_ = fds[0];
    }
    ~SinkRecorder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0) ::close(in_);
    }
    // Reads until more than `samples` samples louder than `level` have come,
    // or `limit` (real time) has passed; whether they came.
    bool hears(size_t samples, int level, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        size_t loud = 0;
        int16_t block[1600];
        while (loud <= samples && std::chrono::steady_clock::now() < deadline) {
            pollfd p{in_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(in_, block, sizeof block);
            if (n <= 0) return false;
            for (ssize_t i = 0; i < n / 2; ++i)
                if (std::abs(block[i]) > level) ++loud;
        }
        return loud > samples;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
};

// The samples of a 16-bit mono WAV file louder than `level`.
size_t loudSamples(const QString& path, int level) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray bytes = file.readAll();
    const int data = bytes.indexOf("data");
    if (data < 0) return 0;
    size_t loud = 0;
    for (int at = data + 8; at + 1 < bytes.size(); at += 2) {
        const auto sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
        if (std::abs(sample) > level) ++loud;
    }
    return loud;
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
    // One play of the file sounds this many loud samples, wherever a
    // recording of it starts: more means it came round again.
    constexpr int kLevel = 1000;
    const size_t once = loudSamples(programDir() + "/ringtone.wav", kLevel);
    ASSERT_GT(once, 1000u);
    SinkRecorder sink;
    player_->play(SoundEffPlayer::kRingTone, "");
    player_->play(SoundEffPlayer::kRingTone, "");
    EXPECT_TRUE(player_->isPlaying(SoundEffPlayer::kRingTone));
    EXPECT_FALSE(player_->isPlaying(SoundEffPlayer::kRingBack));
    EXPECT_TRUE(waitForPlaying(1));
    EXPECT_TRUE(sink.hears(once + once / 10, kLevel, std::chrono::seconds(20)))
        << "the ring tone did not come round again";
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

// Where a program in PREFIX/bin, or in a build folder, finds the sounds.
TEST(SoundsFolderTest, BesideTheProgramElseInThePrefixDataFolder) {
    struct Case {
        const char* name;
        std::vector<const char*> files;  // under the prefix
        const char* expected;            // under the prefix; "" for none
    };
    const Case cases[] = {
        {"beside the program", {"bin/ringtone.wav", "bin/ringback.wav"}, "bin"},
        {"installed", {"share/vemba/ringtone.wav", "share/vemba/ringback.wav"}, "share/vemba"},
        {"both: the program's folder first",
         {"bin/ringtone.wav", "bin/ringback.wav", "share/vemba/ringtone.wav",
          "share/vemba/ringback.wav"},
         "bin"},
        {"one file beside, both installed",
         {"bin/ringtone.wav", "share/vemba/ringtone.wav", "share/vemba/ringback.wav"},
         "share/vemba"},
        {"one file only", {"share/vemba/ringback.wav"}, ""},
        {"none", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir prefix;
        ASSERT_TRUE(prefix.isValid());
        ASSERT_TRUE(QDir(prefix.path()).mkpath("bin"));
        for (const char* file : c.files) {
            const QString path = prefix.filePath(file);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile wav(path);
            ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
        }
        const QString expected = *c.expected ? prefix.filePath(c.expected) : QString();
        EXPECT_EQ(SoundEffPlayerWindows::soundsFolder(prefix.filePath("bin")), expected);
    }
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
