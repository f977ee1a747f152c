// The user's per-user data folders (XDG base directories).
#pragma once

#include <string>

namespace vemba::desktop {

// $XDG_DATA_HOME when set to an absolute path, else $HOME/.local/share (the
// home folder of the password database when HOME is unset). No trailing "/".
std::string data_home();

// $XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config. No
// trailing "/".
std::string config_home();

// mkdir -p with mode 0700 for every folder it creates; errors are not
// reported (a later open in the folder fails and says so).
void make_folders(const std::string& path);

// data_home() + "/Vemba" + suffix + "/", created with mode 0700 when missing
// (with any missing parents); an existing folder of ours loses any rights of
// group and others. "" (logged) when the folder is not this user's: owned by
// another account, reached through another account's link, or missing.
// The first call for a folder removes the temporaries of staged writes that
// a program which died mid-write left there, once ten minutes old.
std::string vemba_data_folder(const std::string& suffix);

}  // namespace vemba::desktop
