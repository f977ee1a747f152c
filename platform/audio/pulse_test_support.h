// A private PulseAudio for tests (tests/sound/pulse_start.sh): one null sink
// to begin with, reached by this process's libpulse and ALSA's plug-in, and
// devices added to it as a desktop names them; pactl to see what plays where.
#pragma once

#include <map>
#include <string>

namespace zindrok::wave_test {

class PrivateSoundServer {
  public:
    // Starts the server in `dir` with its null sink at `rate` Hz, points HOME
    // (for the .asoundrc the script writes) and PULSE_SERVER at it. The
    // server ends with this object or with this process, however it ends.
    PrivateSoundServer(const std::string& dir, int rate);
    ~PrivateSoundServer();  // stops it and puts HOME and PULSE_SERVER back

    bool started() const { return started_; }
    // A null sink or source under the server's `name`, described for people;
    // false when the server refused it.
    bool addSink(const std::string& name, const std::string& description);
    bool addSource(const std::string& name, const std::string& description);

  private:
    std::string dir_;
    bool started_ = false;
    int stop_at_eof_ = -1;  // the server's pipe: closed, the server ends
    std::map<std::string, std::string> saved_env_;
};

// What pactl says (standard output and error).
std::string pactl(const std::string& args);

// The server's number of a sink or source (kind "sinks", "sources") by its
// name; "?" when it has none.
std::string serverIndex(const std::string& kind, const std::string& name);

// Whether a stream (kind "sink-inputs", "source-outputs") runs on the device
// numbered `index`; waits for one, generously.
bool streamOn(const std::string& kind, const std::string& index);

}  // namespace zindrok::wave_test
