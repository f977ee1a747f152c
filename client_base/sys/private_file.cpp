#include "client_base/sys/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zindrok::pr {

int open_private_file(const char* path, private_file_start start) {
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    if (start == private_file_start::fresh) {
        // Unlinking takes away a link or a second name, never what it names;
        // O_EXCL then refuses anything planted between the two calls.
        if (::unlink(path) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) return -1;
        flags |= O_EXCL;
    } else {
        flags |= O_APPEND;
    }
    const int fd = ::open(path, flags, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    // The umask may have let group and others in (umask 000 is no error), and
    // a file kept from earlier may have any mode.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 &&
        ::fchmod(fd, st.st_mode & 0600) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace zindrok::pr
