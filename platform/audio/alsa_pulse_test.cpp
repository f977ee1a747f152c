// The ALSA device on a private PulseAudio (tests/sound/pulse_start.sh): a
// played buffer comes back only once the device has played it, so the
// position never trails what was handed back, and a reset returns every
// buffer, played or not; after the sound server died under a playing device,
// a fresh open plays again. The private server itself ends with whoever
// started it, however that ends.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "platform/audio/pulse_test_support.h"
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
        server = std::make_unique<wave_test::PrivateSoundServer>(kDir, 16000);
        started = server->started();
    }
    void TearDown() override { server.reset(); }
    static inline std::unique_ptr<wave_test::PrivateSoundServer> server;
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

std::vector<std::string> deviceNames(Direction direction) {
    std::vector<std::string> names;
    for (const DeviceInfo& d : backend().devices(direction)) names.push_back(d.name);
    return names;
}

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

    // Opens a device (the default unless told) and queues every buffer of
    // `play`.
    static Device* openAndQueue(Playback& play, Direction direction = Direction::playback,
                                uint32_t number = kMapper) {
        Device* device = nullptr;
        if (open(&device, direction, number, pcmFormat(kRate, 16, 1), &Playback::proc,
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

// Devices named as a desktop names them: each is offered by its description,
// after the default, and a device opened by its number is that device on the
// server. A sink's monitor is no microphone and is not offered.
TEST_F(AlsaPulseTest, TheServersDevicesAreOfferedByDescriptionAndOpenThemselves) {
    const std::string speakers = "alsa_output.pci-0000_00_1f.3.analog-stereo";
    const std::string headset = "alsa_output.usb-Headset-00.analog-stereo";
    const std::string microphone = "alsa_input.usb-Headset-00.mono-fallback";
    ASSERT_TRUE(PulseFixture::server->addSink(speakers, "Built-in Audio Analog Stereo"));
    ASSERT_TRUE(PulseFixture::server->addSink(headset, "USB Headset Analog Stereo"));
    ASSERT_TRUE(PulseFixture::server->addSource(microphone, "USB Headset Mono"));
    struct Case {
        Direction direction;
        std::vector<std::string> offered;
        uint32_t chosen;
        std::string serverName, devices, streams;
    };
    const Case cases[] = {
        {Direction::playback,
         {"Default", "Null Output", "Built-in Audio Analog Stereo", "USB Headset Analog Stereo"},
         3,
         headset,
         "sinks",
         "sink-inputs"},
        {Direction::capture,
         {"Default", "USB Headset Mono"},
         1,
         microphone,
         "sources",
         "source-outputs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices);
        EXPECT_EQ(deviceNames(c.direction), c.offered);
        Playback play;
        Device* device = openAndQueue(play, c.direction, c.chosen);
        ASSERT_NE(device, nullptr);
        if (c.direction == Direction::capture) {
            EXPECT_EQ(start(device), kOk);
        }
        EXPECT_TRUE(wave_test::streamOn(c.streams, wave_test::serverIndex(c.devices, c.serverName)))
            << wave_test::pactl("list " + c.streams + " short");
        resetAndClose(device, play);
    }
}

// The server's process id, from the file its start script writes; 0 when
// there is none.
pid_t serverPid(const std::string& dir) {
    pid_t pid = 0;
    std::ifstream(dir + "/pulseaudio.pid") >> pid;
    return pid;
}

// Whether the process is gone (or a zombie nobody reaped); waits generously.
bool ends(pid_t pid) {
    const int64_t deadline = pr::deadline_after(10000);
    for (;;) {
        std::string state;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string field;
        // pid (comm) state ...: comm has no spaces here.
        if (!(stat >> field >> field >> state) || state == "Z") return true;
        if (pr::steady_ms() >= deadline) return false;
        pr::sleep_ms(20);
    }
}

// Run in a process of its own by the test below (which names the folder):
// starts a server and is killed with it still running.
TEST(PrivateSoundServerOwner, StartsAServerAndIsKilled) {
    const char* dir = std::getenv("VEMBA_SOUND_SERVER_OWNER_DIR");
    if (dir == nullptr) GTEST_SKIP() << "runs only as the killed owner";
    auto* server = new wave_test::PrivateSoundServer(dir, 16000);
    ASSERT_TRUE(server->started());
    raise(SIGKILL);
}

// The server ends with whoever started it, however that ends: stopped,
// stopped after its folder was removed, or killed.
TEST(PrivateSoundServerTest, TheServerEndsWithItsOwnerHoweverTheOwnerEnds) {
    enum class Ending { stopped, stoppedAfterItsFolderWasRemoved, ownerKilled };
    const std::pair<Ending, const char*> cases[] = {
        {Ending::stopped, "stopped"},
        {Ending::stoppedAfterItsFolderWasRemoved, "stopped after its folder was removed"},
        {Ending::ownerKilled, "owner killed"},
    };
    for (const auto& [ending, name] : cases) {
        SCOPED_TRACE(name);
        const std::string dir = kDir + "_owner";
        pid_t pid = 0;
        if (ending == Ending::ownerKilled) {
            const std::string self = std::filesystem::read_symlink("/proc/self/exe");
            const std::string filter = "--gtest_filter=PrivateSoundServerOwner.*";
            const std::string owner = "VEMBA_SOUND_SERVER_OWNER_DIR=" + dir;
            std::vector<char*> env;
            for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
            env.push_back(const_cast<char*>(owner.c_str()));
            env.push_back(nullptr);
            char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                            nullptr};
            pid_t child = 0;
            ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "the owner ended with status " << status;
            pid = serverPid(dir);
        } else {
            auto server = std::make_unique<wave_test::PrivateSoundServer>(dir, 16000);
            ASSERT_TRUE(server->started());
            pid = serverPid(dir);
            if (ending == Ending::stoppedAfterItsFolderWasRemoved) std::filesystem::remove_all(dir);
            server.reset();
        }
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(ends(pid)) << "PulseAudio " << pid << " is still running";
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
}  // namespace zindrok::wave
