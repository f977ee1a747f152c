// Reading a file of the user's whole, bounded: a configuration or a store.
// It is opened without waiting (a pipe put at its name is refused, never
// waited on), only a regular file is read, and one larger than asked, or
// growing past it while read, is refused. Only system calls: usable below
// logging; the caller logs what the failure says.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zindrok::pr {

// Why a file was not read.
struct file_read_failure {
    enum class stage {
        none,
        open,         // `error` tells why; ENOENT: there is no such file
        status,       // fstat failed; `error` tells why
        not_regular,  // a folder, a device, a pipe, a socket
        refused,      // the caller's check refused it; `refusal` tells why
        too_large,    // `size` bytes, more than asked
        grew,         // grew past the bound while read
        read,         // `error` tells why
    };
    stage what = stage::none;
    int error = 0;
    const char* refusal = nullptr;
    uint64_t size = 0;
};

// The file's status before it is read: a refusal text, or nullptr to read.
using file_check = std::function<const char*(const struct stat&)>;

// The whole content of the regular file at `path`, at most `max_bytes`
// bytes, into `content`. False, with `failure` filled and `content` left as
// it was, when it is not read.
bool read_regular_file(const std::string& path, size_t max_bytes, std::string* content,
                       file_read_failure* failure, const file_check& check = {});

}  // namespace zindrok::pr
