// Starting the program with the user's session: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/vemba.desktop, whose command starts the program
// minimised ("-r").
#pragma once

#include <string>

namespace vemba::desktop {

// The entry's path.
std::string autostart_entry_path();

// True when the entry exists, has a non-empty Exec and is not Hidden=true.
bool is_autostart_enabled();

// On: writes the entry (atomically) for `program_path`; off: removes it.
// False, logged, when the entry could not be written or removed, or when the
// path cannot be written into an entry (empty, not absolute, a line break).
bool set_autostart(bool on, const std::string& program_path);

// The running program's absolute path ("" when unknown).
std::string current_program_path();

}  // namespace vemba::desktop
