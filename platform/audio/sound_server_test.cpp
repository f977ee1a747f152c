// The sound server's device listing when the server takes connections but
// never answers: the first listing waits its time and fails, and the server
// is not asked again (nor waited for) until the hold is over.
#include "platform/audio/sound_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client_base/sys/clock.h"

namespace zindrok::wave {
namespace {

// A listening socket nobody reads: connections queue up and get no answer.
class SilentServer {
  public:
    explicit SilentServer(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        bound_ = fd_ >= 0 &&
                 bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 listen(fd_, 16) == 0;
    }
    ~SilentServer() {
        if (fd_ >= 0) ::close(fd_);
        std::filesystem::remove(path_);
    }
    bool bound() const { return bound_; }
    // Connections made since the last look (each is taken and closed).
    int connections() {
        int count = 0;
        for (int client; (client = accept(fd_, nullptr, nullptr)) >= 0; ++count) ::close(client);
        return count;
    }

  private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST(SoundServerTest, ASilentServerIsNotAskedAgainUntilTheHoldIsOver) {
    pr::fake_clock clock;
    clock.install();
    const std::string dir =
        std::filesystem::temp_directory_path() / ("vemba_silent_pulse_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    SilentServer server(dir + "/native");
    ASSERT_TRUE(server.bound());
    setenv("PULSE_SERVER", ("unix:" + dir + "/native").c_str(), 1);

    struct Step {
        const char* name;
        int64_t advanceMs;
        int expectConnections;
    };
    const Step steps[] = {
        {"first listing waits and fails", 0, 1},
        {"asked again at once: not connected", 0, 0},
        {"just before the hold ends", 59 * 1000, 0},
        {"after the hold", 2 * 1000, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        clock.advance(step.advanceMs);
        std::vector<ServerDevice> devices{{"stale", "Stale"}};
        EXPECT_FALSE(soundServerDevices(Direction::playback, &devices));
        EXPECT_TRUE(devices.empty());
        EXPECT_EQ(server.connections(), step.expectConnections);
    }
    unsetenv("PULSE_SERVER");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zindrok::wave
