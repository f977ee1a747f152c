#include "platform/desktop/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/staged_file.h"
#include "platform/desktop/data_folder.h"

namespace vemba::desktop {

namespace {

// One argument of an Exec line, quoted as the freedesktop.org desktop-entry format
// asks: inside double quotes '"', '`', '$' and '\' take a backslash, '%' is
// doubled (field codes), and the whole value is then escaped as a string
// value ('\' becomes "\\").
std::string quoted_exec_argument(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string autostart_entry_path() { return config_home() + "/autostart/vemba.desktop"; }

bool is_autostart_enabled() {
    std::ifstream in(autostart_entry_path());
    if (!in) return false;
    std::string line;
    bool in_main_group = false;
    std::string exec;
    bool hidden = false;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = trimmed(line.substr(0, equals));
        std::string value = trimmed(line.substr(equals + 1));
        if (key == "Exec") exec = value;
        if (key == "Hidden") hidden = value == "true";
    }
    return !exec.empty() && !hidden;
}

bool set_autostart(bool on, const std::string& program_path) {
    std::string path = autostart_entry_path();
    if (!on) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            ZK_LOG_ERROR(win_ui, "cannot remove %s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }
    if (program_path.empty() || program_path[0] != '/' ||
        program_path.find_first_of("\n\r") != std::string::npos) {
        ZK_LOG_ERROR(win_ui, "no start with the session: unusable program path \"%s\"",
                     program_path.c_str());
        return false;
    }
    make_folders(config_home() + "/autostart");
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=Vemba\n"
          << "Icon=vemba\n"
          << "Exec=" << quoted_exec_argument(program_path) << " -r\n"
          << "Terminal=false\n";
    // Read by the session's autostart, as any desktop entry is.
    std::string error;
    if (!zindrok::pr::write_file_staged(path, entry.str(), 0644, &error)) {
        ZK_LOG_ERROR(win_ui, "cannot write %s: %s", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

std::string current_program_path() {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

}  // namespace vemba::desktop
