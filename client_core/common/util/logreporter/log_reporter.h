// The log reporter: log-control URIs of the scheme "vemba" switch detailed
// logging into a file on for one day ("logenable"), pack the file and hand it
// to the mailer ("logsend"), or end it ("logdisable"). The URI, the file path
// and the start of the day window are kept in the user-info store, so that a
// restart within the day resumes the same logging; a one-day timer on the
// session processor's message thread ends it.
//
//   vemba://logenable/q?all=debug&network=trace
//   vemba://logsend/q?email=someone@example.org
//   vemba://logdisable
//
// Keys of a "logenable" URI are "all" and module names only: a "writer" key
// (a file path, or a UDP host that would receive the log) is refused. A
// stored path outside the log folder is refused too.
//
// Threads: enableUri, resume and the URI hand-off run on the GUI thread, the
// window's end on the processor's thread. Every operation on the reporter's
// state takes lock_ (re-entrant). scheduleEmail runs without it, so the end
// of the window never waits for a mail dialogue.
//
// One instance at a time: the desktop subclass makes it; the window's timer
// and restartLogging reach it through the instance pointer, which the
// destructor clears.
#pragma once

#include <cstdint>
#include <string>

#include "client_base/pr/mutex.h"
#include "client_core/common/util/logreporter/log_pack.h"

namespace zindrok::logreporter {

class LogReporter {
  public:
    static constexpr int64_t kWindowSeconds = 86400;
    static constexpr int32_t kNoTimer = -1;
    static constexpr const char* kAttachmentName = "vembalog.bin";
    static constexpr const char* kDefaultLevelsUri = "vemba://logenable/q?all=warn";
    // Results of parseLogUri.
    static constexpr const char* kStartLogging = "StartLogging";
    static constexpr const char* kSendLog = "SendLog:";
    static constexpr const char* kFinishLogging = "FinishLogging";

    LogReporter();
    virtual ~LogReporter();
    LogReporter(const LogReporter&) = delete;
    LogReporter& operator=(const LogReporter&) = delete;

    // Acts on one URI; `fresh` for one from the command line or another
    // instance, false when resuming the stored one. False for an unusable
    // URI, a log file that cannot be written, a failed pack, or the mailer's
    // false.
    bool enableUri(const std::string& uri, bool fresh);
    // At start-up: continues a stored window, or cleans up an expired one.
    bool resume();
    // After mailing: deletes the log file and resumes into a new one at the
    // same path. Does nothing without an instance.
    static void restartLogging();
    // Ends logging and forgets every stored key and file.
    void cleanUp();

    // The address of the pending send command, or "".
    std::string getLogEMail();
    std::string getLogFileURL();
    std::string getLogFilePath();
    std::string getPackedFilePath();  // path + ".bin", or ""
    std::string getGzFilePath();      // path + ".gz", or ""
    static std::string getAttachmentName() { return kAttachmentName; }
    // Closes the file writer of the stored path and deletes the file.
    void removeLogFile();
    // (Re)arms the window's end `seconds` from now.
    void setTimer(int64_t seconds);

    // The command of a URI: kStartLogging (after applying its levels),
    // kSendLog + address, kFinishLogging, or "".
    static std::string parseLogUri(const std::string& uri);

    // Test seam: the armed timer's id, or kNoTimer.
    int32_t timerIdForTest();

  protected:
    // The folder of the log file, ending in "/".
    virtual std::string log_directory() = 0;
    // Mails the packed file (getPackedFilePath) to getLogEMail(), then calls
    // restartLogging. Called without the reporter's lock.
    virtual bool scheduleEmail() = 0;
    // The key the log is packed for: the built-in one; a test packs for a
    // pair of its own, whose private half it holds.
    virtual const LogPublicKey& logPublicKey() { return builtInLogKey(); }

  private:
    // log_directory() ending in "/", or "" without one.
    std::string logFolder();
    // The path of a fresh log file in the log folder, or "" (logged).
    std::string freshLogFilePath();
    // The stored path when it names a file right in the log folder, else ""
    // (logged): the store is a file that anything run by the user can write,
    // and the reporter moves, writes and deletes what the path names.
    std::string storedLogFilePath();
    // Starts the file writer and stores the window; lock_ held.
    bool startLogging(const std::string& uri, bool fresh);
    // Closes the writer and packs the file; lock_ held.
    bool packForSending(const std::string& command);
    // The timer of window `generation` fired on the processor's thread.
    static void windowEnded(uint64_t generation);

    pr::mutex lock_{"LogReporter", true};
    int32_t timerId_ = kNoTimer;      // guarded by lock_
    uint64_t timerGeneration_ = 0;    // guarded by lock_
    std::string pendingSendCommand_;  // guarded by lock_
};

}  // namespace zindrok::logreporter
