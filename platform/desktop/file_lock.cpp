#include "platform/desktop/file_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client_base/log/vemba_log.h"
#include "platform/desktop/data_folder.h"

namespace vemba::desktop {

namespace {

// Only a folder of ours that no one else can enter keeps another account
// from planting a lock or a socket in front of ours.
bool private_folder_of_ours(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    return info.st_uid == geteuid() && (info.st_mode & 0077) == 0;
}

// The private data folder, for when no runtime folder is usable: the lock
// must still be found by a second start of the same user.
std::string data_folder_instead() {
    std::string folder = vemba_data_folder("");
    if (folder.empty()) return folder;  // logged there
    folder.pop_back();
    ZK_LOG_WARN(win_ui, "The lock and the socket of this program go to %s", folder.c_str());
    return folder;
}

}  // namespace

std::string runtime_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && private_folder_of_ours(runtime)) return runtime;

    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string folder = base + "/vemba-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        ZK_LOG_ERROR(win_ui, "Cannot create the folder %s: %s", folder.c_str(), strerror(errno));
        return data_folder_instead();
    }
    if (!private_folder_of_ours(folder)) {
        ZK_LOG_ERROR(win_ui, "%s is not a private folder of this user; not used", folder.c_str());
        return data_folder_instead();
    }
    return folder;
}

bool lock_file(int fd, file_lock_mode mode, bool block) {
    int operation = mode == file_lock_mode::none     ? LOCK_UN
                    : mode == file_lock_mode::shared ? LOCK_SH
                                                     : LOCK_EX;
    if (!block && mode != file_lock_mode::none) operation |= LOCK_NB;
    for (;;) {
        if (flock(fd, operation) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) ZK_LOG_ERROR(win_ui, "flock failed: %s", strerror(errno));
        return false;
    }
}

}  // namespace vemba::desktop
