// The ALSA device on a private PulseAudio (tests/sound/pulse_start.sh): a
// played buffer comes back only once the device has played it, so the
// position never trails what was handed back, and a reset returns every
// buffer, played or not; after the sound server died under a playing device,
// a fresh open plays again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "platform/audio/wave.h"

namespace zindrok::wave {
namespace {

const std::string kDir = "/tmp/vemba_alsa_pulse_test_" + std::to_string(getpid());

std::string scripts() {
    const char* dir = std::getenv("VEMBA_SOURCE_DIR");
    return std::string(dir != nullptr ? dir : "") + "/tests/sound/";
}

class PulseFixture : public ::testing::Environment {
  public:
    void SetUp() override {
        started = std::system((scripts() + "pulse_start.sh " + kDir + " 16000").c_str()) == 0;
        setenv("HOME", (kDir + "/home").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + kDir + "/run/native").c_str(), 1);
    }
    void TearDown() override { std::system((scripts() + "pulse_stop.sh " + kDir).c_str()); }
    static inline bool started = false;
};
const auto* const kFixture = ::testing::AddGlobalTestEnvironment(new PulseFixture);

constexpr uint32_t kRate = 16000;
constexpr uint32_t kFrames = kRate / 50;  // 20 ms
constexpr int kBuffers = 10;
constexpr int kWanted = 60;

struct Playback {
    std::mutex m;
    std::condition_variable cv;
    std::vector<WaveHeader> headers = std::vector<WaveHeader>(kBuffers);
    std::vector<std::vector<char>> data =
        std::vector<std::vector<char>>(kBuffers, std::vector<char>(kFrames * 2));
    int handedBack = 0;
    uint32_t endOfHandedBack = 0;                      // frames of the buffers handed back
    std::vector<std::pair<uint32_t, uint32_t>> early;  // position, end
    bool requeue = true;

    static void proc(Device* device, uint32_t message, uintptr_t instance, uintptr_t param1,
                     uintptr_t) {
        auto* self = reinterpret_cast<Playback*>(instance);
        if (message != kPlaybackDone) return;
        uint32_t played = 0;
        position(device, &played);
        std::lock_guard<std::mutex> l(self->m);
        ++self->handedBack;
        self->endOfHandedBack += kFrames;
        if (played < self->endOfHandedBack) self->early.push_back({played, self->endOfHandedBack});
        if (self->requeue && self->handedBack + kBuffers <= kWanted)
            add(device, reinterpret_cast<WaveHeader*>(param1));
        self->cv.notify_all();
    }
};

bool logged(const std::string& text) {
    for (const auto& entry : log::memoryEntries())
        if (entry.second.find(text) != std::string::npos) return true;
    return false;
}

class AlsaPulseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(PulseFixture::started) << "PulseAudio did not start; see " << kDir;
        log::initialize();
    }
    void TearDown() override { log::uninit(); }

    // Opens the default device and queues every buffer of `play`.
    static Device* openAndQueue(Playback& play) {
        Device* device = nullptr;
        if (open(&device, Direction::playback, kMapper, pcmFormat(kRate, 16, 1), &Playback::proc,
                 reinterpret_cast<uintptr_t>(&play), kCallbackFunction) != kOk)
            return nullptr;
        for (int i = 0; i < kBuffers; ++i) {
            play.headers[i].data = play.data[i].data();
            play.headers[i].bufferLength = kFrames * 2;
            if (prepare(device, &play.headers[i]) != kOk) return nullptr;
        }
        for (int i = 0; i < kBuffers; ++i)
            if (add(device, &play.headers[i]) != kOk) return nullptr;
        return device;
    }
    // Waits (generously) until `count` buffers came back.
    static bool waitHandedBack(Playback& play, int count) {
        std::unique_lock<std::mutex> l(play.m);
        return pr::wait_until(l, play.cv, pr::deadline_after(20000),
                              [&] { return play.handedBack >= count; });
    }
    static void resetAndClose(Device* device, Playback& play) {
        {
            std::lock_guard<std::mutex> l(play.m);
            play.requeue = false;
        }
        EXPECT_EQ(reset(device), kOk);
        for (WaveHeader& h : play.headers) {
            EXPECT_EQ(loadFlags(h) & kHeaderInQueue, 0u);
            EXPECT_NE(loadFlags(h) & kHeaderDone, 0u);
            EXPECT_EQ(unprepare(device, &h), kOk);
        }
        EXPECT_EQ(close(device), kOk);
    }
};

TEST_F(AlsaPulseTest, PlayedBuffersComeBackOnlyOncePlayedAndResetReturnsTheRest) {
    Playback play;
    Device* device = openAndQueue(play);
    ASSERT_NE(device, nullptr);
    // 1.2 s of sound.
    ASSERT_TRUE(waitHandedBack(play, kWanted - kBuffers));
    {
        std::lock_guard<std::mutex> l(play.m);
        play.requeue = false;
        EXPECT_TRUE(play.early.empty())
            << play.early.size() << " buffers came back before they were played, first at "
            << play.early[0].first << " of " << play.early[0].second << " frames";
    }
    // Some are still in the device: the reset hands them all back.
    resetAndClose(device, play);
    std::lock_guard<std::mutex> l(play.m);
    EXPECT_EQ(play.handedBack, kWanted);
}

TEST_F(AlsaPulseTest, AfterTheSoundServerDiedAFreshOpenPlaysAgain) {
    Playback dying;
    Device* device = openAndQueue(dying);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(waitHandedBack(dying, 5));
    ASSERT_EQ(std::system((scripts() + "pulse_stop.sh " + kDir).c_str()), 0);
    // The device gives up: its buffers stay until the reset returns them.
    const int64_t deadline = pr::deadline_after(20000);
    while (!logged("sound device failed") && pr::steady_ms() < deadline) pr::sleep_ms(20);
    EXPECT_TRUE(logged("sound device failed"));
    resetAndClose(device, dying);

    ASSERT_EQ(std::system((scripts() + "pulse_start.sh " + kDir + " 16000").c_str()), 0);
    Playback again;
    device = openAndQueue(again);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(waitHandedBack(again, 2 * kBuffers));
    resetAndClose(device, again);
}

}  // namespace
}  // namespace zindrok::wave
