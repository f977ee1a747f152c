// The crash reporter: handlers for the fatal signals that write the
// application's name, its version text and a backtrace to a file, then let
// the signal take its normal course (the previous handler, or the default
// action with its core dump).
#pragma once

#include <signal.h>

#include <memory>
#include <string>

namespace vemba::crash {

inline constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
inline constexpr int kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

struct install_record {
    // Everything the handler writes is made before a crash: formatting and
    // allocating are not allowed inside a signal handler.
    std::string header;
    std::string file;
    struct sigaction previous[kFatalSignalCount];
};

// Installs the handlers; the record is written to `file` when a fatal signal
// comes. Null (logged) when the handlers cannot be set.
std::unique_ptr<install_record> install(const std::string& application, const std::string& version,
                                        const std::string& file);
// Puts the handlers back that were there before install.
void uninstall(std::unique_ptr<install_record> record);

// Whether the program installs the reporter: only with a server
// configuration name, and not when an argument after the program's name is
// exactly "--cr=winqual".
bool wanted(const std::string& server_config_name, int argc, const char* const* argv);

}  // namespace vemba::crash
