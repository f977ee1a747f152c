#include "platform/desktop/data_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/staged_file.h"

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

// A store's staged write is done in milliseconds: a temporary this old was
// left by a program that died before renaming it.
constexpr int64_t kStaleTemporaryMs = 10 * 60 * 1000;

// Once per folder and process, when the program first uses it.
void remove_stale_temporaries(const std::string& folder) {
    static std::mutex lock;
    static std::set<std::string> swept;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!swept.insert(folder).second) return;
    }
    for (const std::string& name :
         zindrok::pr::remove_stale_staged_files(folder, kStaleTemporaryMs))
        ZK_LOG_INFO(win_ui, "Removed %s/%s, left by a write that never ended", folder.c_str(),
                    name.c_str());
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
    const std::string folder = data_home() + "/Vemba" + suffix;
    make_folders(folder);
    // The folder holds the account, the contacts and the logs: one that
    // another account owns, or reaches through a link of its own, could be
    // read or swapped under us; it is left alone and nothing is kept there.
    struct stat link {};
    const bool link_of_ours =
        lstat(folder.c_str(), &link) == 0 && (!S_ISLNK(link.st_mode) || link.st_uid == geteuid());
    const int fd = link_of_ours ? open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    struct stat st {};
    const bool ours = fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid();
    // A folder of ours made by an older version, or by hand, may be open to
    // others.
    if (ours && (st.st_mode & 077) != 0) fchmod(fd, st.st_mode & 0700);
    if (fd >= 0) close(fd);
    if (!ours) {
        ZK_LOG_ERROR(win_ui, "The data folder %s is missing or not this user's; not used",
                     folder.c_str());
        return "";
    }
    remove_stale_temporaries(folder);
    return folder + "/";
}

}  // namespace vemba::desktop
