#include "platform/audio/pulse_test_support.h"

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
    started_ = std::system(
                   (scripts() + "pulse_start.sh " + dir + " " + std::to_string(rate)).c_str()) == 0;
    setenv("HOME", (dir + "/home").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir + "/run/native").c_str(), 1);
}

PrivateSoundServer::~PrivateSoundServer() {
    std::system((scripts() + "pulse_stop.sh " + dir_).c_str());
    unsetenv("PULSE_SERVER");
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
