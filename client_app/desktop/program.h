// The desktop program's whole run: start-up, the single-instance decision,
// the tray check, the engine with its drivers, the main window and the event
// loop, then shut-down in the reverse order. main() only calls it.
#pragma once

#include <memory>
#include <string>

namespace zindrok::config {
class Config;
}

namespace zindrok::vemba_pc {

// The process's exit code: 0 after handing the request to a running
// instance, 101 without a system tray, else the event loop's.
int run_program(int argc, char** argv);

// The configuration backend read from the JSON file that VEMBA_CONFIG names;
// empty without the variable. An unreadable file, or one that is not a
// regular file of this user that only this user may write, gives an empty
// backend and an ERROR line.
std::shared_ptr<config::Config> load_config_backend();

// The folder of the running program file, from /proc/self/exe; "" when it
// cannot be read.
std::string program_folder();

// Applies "logconf.txt" beside the program file, when there is one.
void configure_log_from_file();

}  // namespace zindrok::vemba_pc
