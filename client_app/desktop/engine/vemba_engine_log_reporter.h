// The desktop's log reporter: its log files live in the program's per-user
// folder, and a packed log is mailed from the mail account the configuration
// names ("log_mail.*"; none configured: nothing is mailed).
#pragma once

#include <string>

#include "client_core/common/util/logreporter/log_reporter.h"

namespace zindrok::vemba_pc {

class VembaEngineLogReporter : public logreporter::LogReporter {
  public:
    static constexpr const char* kSubject = "Sending Vemba log file";
    static constexpr const char* kMailer = "Vemba PC Client";
    static constexpr int kPriority = 3;

    // The one instance of the process, made on first use (the GUI thread at
    // start-up) and kept until the process ends.
    static VembaEngineLogReporter* instance();

    // The per-user folder, ending in "/", created when missing.
    std::string log_directory() override;
    // Mails the packed log as "vembalog.bin" and restarts logging. False, with
    // a WARN line, when nothing was mailed.
    bool scheduleEmail() override;
};

// Applies a log-control address handed over by a later start of the program.
void enable_log_uri(const std::string& uri);

}  // namespace zindrok::vemba_pc
