// Files of the user's own that the program writes (the log, the sound dumps,
// the packed log, the crash record): opened for this user alone and never
// through a link planted at their name.
#pragma once

namespace zindrok::pr {

enum class private_file_start {
    // Whatever lies at the name (an earlier file, a link, a second name of
    // another file) is removed, never written through, and a new file is
    // made in its place.
    fresh,
    // Appends to the file at the name, or makes it. A link at the name is
    // refused (ELOOP); a device or a pipe is written where it is.
    append,
};

// Opens `path` for writing (close-on-exec), for the user alone whatever the
// umask: a new file gets mode 0600, one kept from earlier loses any rights of
// group and others.
// Returns the descriptor, or -1 with errno set. Only system calls: safe in a
// signal handler.
int open_private_file(const char* path, private_file_start start);

}  // namespace zindrok::pr
