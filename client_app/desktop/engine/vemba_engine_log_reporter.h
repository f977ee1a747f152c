// The desktop's log reporter: its log files live in the program's per-user
// folder, and a packed log is mailed from the mail account the configuration
// names ("log_mail.*"; none configured: nothing is mailed).
//
// The log-control addresses of the command line and of later starts are
// acted on by the reporter's own thread ("LogMailer"), one after the other:
// packing and mailing a log takes up to the mailer's deadline, and the
// window must stay responsive meanwhile.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "client_core/common/util/logreporter/log_reporter.h"

namespace zindrok::smtp {
class CSmtp;
}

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
    // a WARN line, when nothing was mailed. Blocks its caller for the mail
    // dialogue: call it from the reporter's thread (enableInBackground).
    bool scheduleEmail() override;

    // Hands `uri` to the reporter's thread, which acts on it as
    // enableUri(uri, true); returns at once. Any thread.
    void enableInBackground(const std::string& uri);
    // Waits until every address handed over so far has been acted on; false
    // when that took longer than `timeout_ms`. Any thread but the reporter's.
    bool waitUntilIdle(int64_t timeout_ms);
    // Ends the reporter's thread, cutting a mail on its way short and
    // dropping the addresses not acted on yet (and any handed over later).
    // At shut-down, before the core stops.
    void stopBackground();

  private:
    void runBackground();

    std::mutex threadLock_;
    std::condition_variable changed_;
    std::deque<std::string> pending_;  // guarded by threadLock_
    bool busy_ = false;                // guarded by threadLock_: an address is being acted on
    bool stopping_ = false;            // guarded by threadLock_
    smtp::CSmtp* sending_ = nullptr;   // guarded by threadLock_: the mail on its way
    std::thread thread_;               // guarded by threadLock_; joined by stopBackground
};

// Applies a log-control address handed over by a later start of the
// program, on the reporter's thread.
void enable_log_uri(const std::string& uri);
// Ends the reporter's thread at shut-down (stopBackground).
void stop_log_mailer();

}  // namespace zindrok::vemba_pc
