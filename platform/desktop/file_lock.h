// Locks that the kernel drops when the owning process dies (flock), and the
// per-user folder that holds the program's lock files and local sockets.
#pragma once

#include <string>

namespace vemba::desktop {

// $XDG_RUNTIME_DIR when it is an absolute path to a folder of this user's that
// no one else may enter; else "<temporary folder>/vemba-<uid>" ($TMPDIR or
// /tmp), created with mode 0700 and used only when it belongs to this user
// and has mode 0700; else (logged) the private data folder
// (vemba_data_folder("") without its "/"). "" (logged) when none is usable.
std::string runtime_folder();

enum class file_lock_mode { none, shared, exclusive };

// flock() on `fd`: `block` waits for the lock, otherwise a lock held
// elsewhere gives false at once. file_lock_mode::none unlocks. Failures other
// than a held lock are logged.
bool lock_file(int fd, file_lock_mode mode, bool block);

}  // namespace vemba::desktop
