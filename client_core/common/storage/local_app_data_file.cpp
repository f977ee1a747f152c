#include "client_core/common/storage/local_app_data_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_base/sys/regular_file.h"
#include "client_base/sys/staged_file.h"
#include "client_core/common/driver/data_folder.h"
#include "client_core/common/util/global_config.h"

namespace zindrok::local_storage {

namespace {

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
    using stage = pr::file_read_failure::stage;
    std::string content;
    pr::file_read_failure failure;
    if (!pr::read_regular_file(path_, kMaxAppDataFileSize, &content, &failure)) {
        switch (failure.what) {
            case stage::open:
                // A store that was never saved: a first start, which begins
                // with a fresh store.
                if (failure.error == ENOENT && !path_.empty()) {
                    ZK_LOG_INFO(local_storage, "app data file %s does not exist yet: a fresh store",
                                path_.c_str());
                } else {
                    ZK_LOG_FATAL(local_storage, "unable to open app data file to read");
                }
                break;
            case stage::too_large:
                ZK_LOG_FATAL(local_storage,
                             "unable to read app data file: %lld bytes, more than %zu",
                             static_cast<long long>(failure.size), kMaxAppDataFileSize);
                break;
            case stage::grew:
                ZK_LOG_FATAL(local_storage, "unable to read app data file: grew past %zu bytes",
                             kMaxAppDataFileSize);
                break;
            case stage::read:
                ZK_LOG_FATAL(local_storage, "unable to read app data file: %s",
                             std::strerror(failure.error));
                break;
            default:
                ZK_LOG_FATAL(local_storage, "unable to read app data file: not a regular file");
                break;
        }
        return false;
    }
    // The content followed by one NUL, as the stores' readers expect.
    content.push_back('\0');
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
