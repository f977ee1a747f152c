// The call log ("recent calls") of the signed-in user: one record per call,
// newest first. It records every ended call, sends the log to the user
// interface ("ui", event 35093) on every change and request, asks the server
// for its copy of the log, and keeps the newest 30 records in "call_log.dat".
// Requests, timers and reports run on the session processor thread; the file
// is written on a saving thread, one at a time.
#pragma once

#include <boost/noncopyable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_base/pr/mutex.h"
#include "client_base/pr/thread.h"
#include "client_base/util/singleton.h"
#include "client_core/session/call_store/call_record.h"

namespace zindrok::messaging {
class MessageJingleThread;
}

namespace zindrok::callstore {

// "call_log.dat" keeps the log as the Base64 of its entry list. False when a
// record cannot be encoded (a call type outside 0-3).
bool encodeCallLog(const std::vector<CallRecord>& records, std::string* text);
// False, with nothing in `records`, for text that is not Base64 of an entry
// list (read within the record limits).
bool decodeCallLog(const std::string& text, std::vector<CallRecord>* records);

class CallStore : public Singleton<CallStore>, private boost::noncopyable {
  public:
    static constexpr int32_t kDeleteListed = 1;
    static constexpr int32_t kDeleteAll = 2;
    static constexpr uint32_t kNoTimer = 0xFFFFFFFF;
    static constexpr uint64_t kTimeoutMs = 20000;
    static constexpr size_t kCachedRecords = 30;

    // Starts the server's call-log request with the clear-badge flag; false
    // when there is no XMPP client to send it.
    using StartCallLogTask = std::function<bool(bool clearBadge)>;

    static CallStore* getInstance();
    // Waits for a running save; takes no lock.
    virtual ~CallStore();

    // The session processor: its message thread runs the timers, and the
    // closure starts the server request there.
    void attachProcessor(std::shared_ptr<messaging::MessageJingleThread> thread,
                         StartCallLogTask startTask);

    void requestServerRecords(bool clearBadge, int32_t delayMs, int32_t timerArgument);
    void sendCachedRecordsToUI(int32_t delayMs, int32_t ignored);
    // Marks a delete request outstanding (kDeleteListed or kDeleteAll).
    void handleRequest(int32_t kind);
    void onResponse(bool resultOk);
    void onTimeout();
    void onCallEnded(CallRecord record);
    // The server's log; the caller follows with onResponse.
    void replaceRecords(std::vector<CallRecord> records);
    // The peer id of the newest record of this account; empty when none.
    std::string getPeerIdByAccountId(const std::string& accountId);
    // Empties the log and its cache file.
    void clear();

    // The log as the user interface shows it: a peer the address book does
    // not know is labelled as no contact (peer_name).
    std::vector<CallRecord> shownRecords();

    // For tests: the log, the state, and a wait for the running save.
    std::vector<CallRecord> records();
    int32_t state();
    void waitForSave();

  private:
    friend class Singleton<CallStore>;
    CallStore();

    // All under lock_.
    void startCallLogTask_(bool clearBadge);
    void broadcastUpdateRecordsToUI_(int32_t resultType, int32_t errorState);
    void cancelPendingTimer_();
    void startTimeoutTimer_();
    void loadFromLocalStorage_();
    void saveToLocalStorage_();
    // The record's names from the address book, when it knows the account.
    void fillFromContacts_(CallRecord& record);
    std::vector<CallRecord> shownRecords_();
    // The saving thread's body.
    void saveToLocalStorageFunc_();

    pr::mutex lock_{"CallStoreMutex", true};
    std::vector<CallRecord> records_;     // guarded by lock_
    int32_t state_ = 0;                   // guarded by lock_; 0 READY, 1 request outstanding
    bool loaded_ = false;                 // guarded by lock_
    uint32_t timeoutTimerId_ = kNoTimer;  // guarded by lock_
    std::shared_ptr<pr::thread> saver_;   // guarded by lock_
    // A saver that has ended its work; joined before the next one starts.
    std::shared_ptr<pr::thread> finishedSaver_;  // guarded by lock_
    bool dirty_ = false;                         // guarded by lock_: changed while the saver ran
    std::shared_ptr<messaging::MessageJingleThread> thread_;  // guarded by lock_
    StartCallLogTask startTask_;                              // guarded by lock_
};

}  // namespace zindrok::callstore
