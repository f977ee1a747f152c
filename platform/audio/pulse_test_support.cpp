#include "platform/audio/pulse_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "client_base/sys/clock.h"

namespace zindrok::wave_test {

namespace {

std::string scripts() {
    const char* dir = std::getenv("VEMBA_SOURCE_DIR");
    return std::string(dir != nullptr ? dir : "") + "/tests/sound/";
}

// pactl prints the new module's number.
bool loaded(const std::string& answer) {
    return !answer.empty() && answer.find_first_not_of("0123456789\n") == std::string::npos;
}

}  // namespace

PrivateSoundServer::PrivateSoundServer(const std::string& dir, int rate) : dir_(dir) {
    // The server ends once the script's standard input ends: this process
    // keeps the pipe's other end open (and no program it starts inherits it)
    // until the destructor, or until the kernel closes it when the process
    // ends some other way.
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return;
    const std::string script = scripts() + "pulse_start.sh";
    const std::string rate_text = std::to_string(rate);
    const char* argv[] = {"sh",   script.c_str(), dir.c_str(), rate_text.c_str(), "--stop-at-eof",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], STDIN_FILENO);
    pid_t starter = 0;
    const bool spawned = posix_spawn(&starter, "/bin/sh", &actions, nullptr,
                                     const_cast<char* const*>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[0]);
    stop_at_eof_ = pipe_ends[1];
    int status = 0;
    started_ = spawned && waitpid(starter, &status, 0) == starter && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    for (const char* name : {"HOME", "PULSE_SERVER"}) {
        const char* value = std::getenv(name);
        if (value != nullptr) saved_env_[name] = value;
    }
    setenv("HOME", (dir + "/home").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir + "/run/native").c_str(), 1);
}

PrivateSoundServer::~PrivateSoundServer() {
    // Ends the server even when its folder (and pid file) went first; the
    // script then waits for it where the pid file is still there.
    if (stop_at_eof_ >= 0) ::close(stop_at_eof_);
    std::system((scripts() + "pulse_stop.sh " + dir_).c_str());
    for (const char* name : {"HOME", "PULSE_SERVER"}) {
        const auto saved = saved_env_.find(name);
        if (saved != saved_env_.end()) {
            setenv(name, saved->second.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
}

// The description is quoted for the shell, then for the module's arguments,
// then for the property list.
bool PrivateSoundServer::addSink(const std::string& name, const std::string& description) {
    return loaded(pactl("load-module module-null-sink sink_name=" + name +
                        " \"sink_properties=\\\"device.description='" + description + "'\\\"\""));
}

bool PrivateSoundServer::addSource(const std::string& name, const std::string& description) {
    return loaded(pactl("load-module module-null-source source_name=" + name +
                        " \"description=\\\"" + description + "\\\"\""));
}

std::string pactl(const std::string& args) {
    std::string out;
    FILE* pipe = popen(("pactl " + args + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
    return out;
}

std::string serverIndex(const std::string& kind, const std::string& name) {
    std::istringstream rows(pactl("list " + kind + " short"));
    std::string index, rowName, rest;
    while (rows >> index >> rowName && std::getline(rows, rest))
        if (rowName == name) return index;
    return "?";
}

bool streamOn(const std::string& kind, const std::string& index) {
    const int64_t deadline = pr::deadline_after(10000);
    while (pr::steady_ms() < deadline) {
        std::istringstream rows(pactl("list " + kind + " short"));
        std::string stream, device, rest;
        while (rows >> stream >> device && std::getline(rows, rest))
            if (device == index) return true;
        pr::sleep_ms(20);
    }
    return false;
}

}  // namespace zindrok::wave_test
