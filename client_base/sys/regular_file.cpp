#include "client_base/sys/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zindrok::pr {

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

bool fail(file_read_failure* failure, file_read_failure::stage what, int error = 0) {
    failure->what = what;
    failure->error = error;
    return false;
}

}  // namespace

bool read_regular_file(const std::string& path, size_t max_bytes, std::string* content,
                       file_read_failure* failure, const file_check& check) {
    using stage = file_read_failure::stage;
    *failure = {};
    // Without O_NONBLOCK, opening a FIFO put at the path would wait for a
    // writer forever; regular files read the same either way.
    fd_guard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return fail(failure, stage::open, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(failure, stage::status, errno);
    if (!S_ISREG(st.st_mode)) return fail(failure, stage::not_regular);
    if (check) {
        if (const char* refusal = check(st)) {
            failure->refusal = refusal;
            return fail(failure, stage::refused);
        }
    }
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        failure->size = static_cast<uint64_t>(st.st_size);
        return fail(failure, stage::too_large);
    }
    // Read to the end rather than trusting the size: the file may change.
    std::string read;
    read.resize(static_cast<size_t>(st.st_size) + 1);
    size_t used = 0;
    for (;;) {
        if (used == read.size()) {
            if (read.size() > max_bytes) return fail(failure, stage::grew);
            read.resize(read.size() * 2);
        }
        const ssize_t n = ::read(fd.get(), read.data() + used, read.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(failure, stage::read, errno);
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    if (used > max_bytes) return fail(failure, stage::grew);
    read.resize(used);
    content->swap(read);
    return true;
}

}  // namespace zindrok::pr
