#include "client_base/sys/staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "client_base/sys/clock.h"

namespace zindrok::pr {

namespace {

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename durable; a failure here loses nothing already written.
void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

constexpr char kTemporaryMark[] = ".tmp-";
constexpr size_t kTemporaryMarkLength = sizeof kTemporaryMark - 1;
constexpr size_t kRandomLength = 6;  // mkostemp's XXXXXX

// "<name>.tmp-" and six letters or digits: the names open() stages under.
bool staged_temporary_name(const std::string& name) {
    if (name.size() <= kTemporaryMarkLength + kRandomLength) return false;
    const size_t mark = name.size() - kRandomLength - kTemporaryMarkLength;
    if (name.compare(mark, kTemporaryMarkLength, kTemporaryMark) != 0) return false;
    for (size_t i = name.size() - kRandomLength; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

}  // namespace

staged_file::staged_file(std::string path, mode_t mode, bool write_special_in_place)
    : path_(std::move(path)), mode_(mode), write_special_in_place_(write_special_in_place) {}

staged_file::~staged_file() { discard(); }

bool staged_file::fail(const char* step, const std::string& file) {
    error_ = std::string(step) + " " + file + ": " + std::strerror(errno);
    return false;
}

FILE* staged_file::open() {
    discard();
    error_.clear();
    if (path_.empty()) {
        errno = ENOENT;
        fail("create", "\"\"");
        return nullptr;
    }
    final_ = path_;
    struct stat link {
    }, st{};
    if (write_special_in_place_ && ::lstat(path_.c_str(), &link) == 0) {
        // The process's own descriptors (/dev/stdout, /proc/self/fd/N) are
        // written through; any other link is staged beside the file it names,
        // so that a refused run keeps what that file held.
        bool in_place = S_ISLNK(link.st_mode) &&
                        (path_.rfind("/dev/", 0) == 0 || path_.rfind("/proc/", 0) == 0);
        if (S_ISLNK(link.st_mode) && !in_place) {
            if (char* real = ::realpath(path_.c_str(), nullptr)) {
                final_ = real;
                std::free(real);
            }
        }
        in_place = in_place || (::stat(final_.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
        if (in_place) {
            file_ = std::fopen(path_.c_str(), "wb");
            if (file_ == nullptr) fail("open", path_);
            return file_;
        }
    }
    const std::string pattern = final_ + ".tmp-XXXXXX";
    std::string name = pattern;
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        fail("create", pattern);
        return nullptr;
    }
    if (::fchmod(fd, mode_) != 0 || (file_ = ::fdopen(fd, "wb")) == nullptr) {
        fail("create", name);
        ::close(fd);
        ::unlink(name.c_str());
        return nullptr;
    }
    temporary_ = name;
    return file_;
}

bool staged_file::commit() {
    if (file_ == nullptr) return error_.empty();  // never opened: nothing to put in place
    const std::string& written = temporary_.empty() ? path_ : temporary_;
    bool ok = std::fflush(file_) == 0 || fail("write", written);
    ok = ok && (temporary_.empty() || ::fsync(fileno(file_)) == 0 || fail("sync", written));
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    ok = ok && (closed || fail("close", written));
    if (!temporary_.empty()) {
        ok = ok && (::rename(temporary_.c_str(), final_.c_str()) == 0 || fail("rename", written));
        if (!ok) ::unlink(temporary_.c_str());
        temporary_.clear();
        if (ok) sync_folder(folder_of(final_));
    }
    return ok;
}

void staged_file::discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool write_file_staged(const std::string& path, const std::string& data, mode_t mode,
                       std::string* error) {
    staged_file file(path, mode);
    FILE* out = file.open();
    bool ok = out != nullptr;
    if (ok && std::fwrite(data.data(), 1, data.size(), out) != data.size()) {
        *error = "write " + path + ": " + std::strerror(errno);
        return false;
    }
    ok = ok && file.commit();
    if (!ok) *error = file.error();
    return ok;
}

mode_t new_file_mode() {
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

std::vector<std::string> remove_stale_staged_files(const std::string& folder,
                                                   int64_t older_than_ms) {
    std::vector<std::string> removed;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return removed;
    const int fd = ::dirfd(dir);
    const int64_t now_ms = wall_ms();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!staged_temporary_name(name)) continue;
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const int64_t changed_ms =
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        if (now_ms - changed_ms <= older_than_ms) continue;
        if (::unlinkat(fd, name.c_str(), 0) == 0) removed.push_back(name);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace zindrok::pr
