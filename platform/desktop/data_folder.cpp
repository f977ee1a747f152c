#include "platform/desktop/data_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vemba::desktop {

namespace {

std::string home_folder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/') return home;
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return found->pw_dir;
    return "/";
}

}  // namespace

void make_folders(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos < path.size() && path[pos] != '/') continue;
        std::string prefix = path.substr(0, pos);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

std::string data_home() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // The XDG base directory rules ignore relative paths.
    if (xdg != nullptr && *xdg == '/') return xdg;
    std::string home = home_folder();
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    return (home == "/" ? std::string() : home) + "/.local/share";
}

std::string config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg == '/') return xdg;
    std::string home = home_folder();
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    return (home == "/" ? std::string() : home) + "/.config";
}

std::string vemba_data_folder(const std::string& suffix) {
    std::string folder = data_home() + "/Vemba" + suffix;
    make_folders(folder);
    // A folder made by an older version, or by hand, may be open to others:
    // it holds the account, the contacts and the logs.
    struct stat st {};
    if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
        (st.st_mode & 077) != 0) {
        chmod(folder.c_str(), st.st_mode & 0700);
    }
    return folder + "/";
}

}  // namespace vemba::desktop
