#include "client_base/log/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>

#include "client_base/sys/private_file.h"
#include "client_base/sys/time_val.h"

namespace zindrok::log {
namespace {

constexpr char kLowStorageNotice[] = "\nToo low on storage!\n\n";

std::mutex g_query_lock;
FileWriter::FreeSpaceQuery g_query;  // guarded by g_query_lock

int64_t statvfsFreeSpace(const std::string& path) {
    std::string dir = ".";
    size_t slash = path.rfind('/');
    if (slash == 0) {
        dir = "/";
    } else if (slash != std::string::npos) {
        dir = path.substr(0, slash);
    }
    struct statvfs st {};
    if (statvfs(dir.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

// Only a regular file is moved aside: a device or pipe given as the log path
// (such as /dev/null) is written to where it is, and a link there is refused
// when the file is opened.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Moves `from` to `to` unless `to` exists. Returns 0, or the errno.
int moveNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return err;
    // A file system without the no-replace flag: test, then move.
    if (exists(to)) return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

void FileWriter::setFreeSpaceQuery(FreeSpaceQuery query) {
    std::lock_guard<std::mutex> g(g_query_lock);
    g_query = std::move(query);
}

FileWriter::FileWriter(const char* path) : Writer(path ? path : ""), path_(path ? path : "") {}

FileWriter::~FileWriter() { close(); }

void FileWriter::close() {
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
}

int64_t FileWriter::freeSpace() const {
    int64_t bytes;
    {
        std::lock_guard<std::mutex> g(g_query_lock);
        bytes = g_query ? g_query(path_) : statvfsFreeSpace(path_);
    }
    if (bytes < 0) return 0;
    return bytes > kFreeSpaceCap ? kFreeSpaceCap : bytes;
}

bool FileWriter::init() {
    close();
    lines_ = 0;
    last_error_ = 0;
    rotated_.clear();
    if (path_.empty()) return false;

    if (isRegularFile(path_)) {
        pr::time_val now;
        now.now();
        time_t secs = static_cast<time_t>(now.sec);
        struct tm tm {};
        char stamp[32] = "";
        if (localtime_r(&secs, &tm)) strftime(stamp, sizeof stamp, "%Y_%m_%d_%H_%M_%S", &tm);
        std::string base = path_ + "." + stamp;
        // Never replace an earlier log moved aside in the same second.
        for (int i = 0; i < 1000; ++i) {
            std::string target = i == 0 ? base : base + "." + std::to_string(i);
            int err = moveNoReplace(path_, target);
            if (err == 0) {
                rotated_ = target;
                break;
            }
            if (err != EEXIST && err != ENOTEMPTY) break;
        }
    }

    // The log may hold what the user did and whom they called: only the
    // user reads it, also a file kept from an earlier start.
    int fd = pr::open_private_file(path_.c_str(), pr::private_file_start::append);
    if (fd < 0) {
        last_error_ = errno;
        return false;
    }
    file_ = fdopen(fd, "a");
    if (!file_) {
        last_error_ = errno;
        ::close(fd);
        return false;
    }
    return true;
}

bool FileWriter::write(const Record& record) {
    if (lines_ < 0 || !file_) return false;
    lines_ = lines_ == INT32_MAX ? 1 : lines_ + 1;
    if (lines_ % kCheckInterval == 0 && freeSpace() < kMinFreeBytes) {
        lines_ = -1;
        fwrite(kLowStorageNotice, 1, sizeof kLowStorageNotice - 1, file_);
        fflush(file_);
        return false;
    }
    std::string line = record.toString();
    size_t n = fwrite(line.data(), 1, line.size(), file_);
    bool flushed = fflush(file_) == 0;
    return n == line.size() && flushed;
}

}  // namespace zindrok::log
