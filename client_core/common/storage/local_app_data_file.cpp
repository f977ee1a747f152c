#include "client_core/common/storage/local_app_data_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_base/sys/staged_file.h"
#include "client_core/common/driver/data_folder.h"
#include "client_core/common/util/global_config.h"

namespace zindrok::local_storage {

namespace {

// Closes the descriptor on every path.
class fd_guard {
  public:
    explicit fd_guard(int fd) : fd_(fd) {}
    ~fd_guard() {
        if (fd_ >= 0) ::close(fd_);
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The registered driver's folder, or an empty text (logged) without one.
std::string data_folder(const std::string& suffix) {
    auto* folder = static_cast<driver::DataFolder*>(driver::getDriver(driver::kDataFolder));
    if (folder == nullptr) {
        ZK_LOG_ERROR(local_storage, "no data folder driver is registered");
        return {};
    }
    return folder->vembaDataFolder(suffix);
}

// Empty without a storage folder, so that nothing lands in the working folder.
std::string in_storage_folder(const std::string& name) {
    std::string folder = storage_folder();
    return folder.empty() ? folder : folder + name;
}

}  // namespace

std::string storage_folder() {
    return data_folder(util::GlobalConfig::getInstance()->getString("server_config_name", ""));
}

std::string app_data_folder() { return data_folder(""); }

void remove_app_data_file(const std::string& name) {
    std::string path = in_storage_folder(name);
    if (!path.empty()) ::unlink(path.c_str());
}

local_app_data_file::local_app_data_file(const std::string& name, bool in_app_data_folder)
    : path_(in_app_data_folder ? in_storage_folder(name) : name), lock_(nullptr, false) {}

bool local_app_data_file::load(std::string& out) {
    pr::scoped_lock guard(lock_);
    // Without O_NONBLOCK, opening a FIFO put at the path would wait for a
    // writer forever; regular files read the same either way.
    fd_guard fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        // A store that was never saved: a first start, which begins with a
        // fresh store.
        if (errno == ENOENT && !path_.empty()) {
            ZK_LOG_INFO(local_storage, "app data file %s does not exist yet: a fresh store",
                        path_.c_str());
            return false;
        }
        ZK_LOG_FATAL(local_storage, "unable to open app data file to read");
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ZK_LOG_FATAL(local_storage, "unable to read app data file: not a regular file");
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxAppDataFileSize) {
        ZK_LOG_FATAL(local_storage, "unable to read app data file: %lld bytes, more than %zu",
                     static_cast<long long>(st.st_size), kMaxAppDataFileSize);
        return false;
    }
    // Read to the end rather than trusting the size: the file may change.
    std::string content;
    content.resize(static_cast<size_t>(st.st_size) + 1);
    size_t used = 0;
    for (;;) {
        if (used == content.size()) {
            if (content.size() > kMaxAppDataFileSize) {
                ZK_LOG_FATAL(local_storage, "unable to read app data file: grew past %zu bytes",
                             kMaxAppDataFileSize);
                return false;
            }
            content.resize(content.size() * 2);
        }
        ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            ZK_LOG_FATAL(local_storage, "unable to read app data file: %s", std::strerror(errno));
            return false;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    // The content followed by one NUL, as the stores' readers expect.
    content.resize(used + 1);
    content[used] = '\0';
    out.swap(content);
    return true;
}

bool local_app_data_file::save(const std::string& data) {
    pr::scoped_lock guard(lock_);
    if (path_.empty()) {
        ZK_LOG_FATAL(local_storage, "unable to open app data file to write");
        return false;
    }
    // The user's own data: for the user alone.
    std::string error;
    if (!pr::write_file_staged(path_, data, 0600, &error)) {
        ZK_LOG_FATAL(local_storage, "unable to save app data file: %s", error.c_str());
        return false;
    }
    return true;
}

std::string local_app_data_file::keep_aside() {
    pr::scoped_lock guard(lock_);
    time_t seconds = static_cast<time_t>(pr::wall_ms() / 1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y_%m_%d_%H_%M_%S", &local);
    std::string base = path_ + ".unreadable-" + stamp;
    for (int i = 0; i < 100; ++i) {
        std::string aside = i == 0 ? base : base + "-" + std::to_string(i);
        // Never replaces an older file kept aside.
        int rc = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            // File systems without RENAME_NOREPLACE: link refuses an
            // existing name just as well.
            rc = ::link(path_.c_str(), aside.c_str());
            if (rc == 0) ::unlink(path_.c_str());
        }
        if (rc == 0) {
            ZK_LOG_ERROR(local_storage, "unreadable app data file kept as %s", aside.c_str());
            return aside;
        }
        if (errno != EEXIST) break;
    }
    ZK_LOG_ERROR(local_storage, "unable to keep unreadable app data file aside: %s",
                 std::strerror(errno));
    return {};
}

}  // namespace zindrok::local_storage
