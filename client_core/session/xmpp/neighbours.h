// Services of neighbouring subsystems that the session processor and the call
// session manager call: the animation manager, the video-mail context and the
// call store with its two IQ tasks. Only what the processor uses is declared
// here; the subsystems that own these classes define them, and until they
// exist the tests link stand-ins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/connectivity.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"

namespace buzz {
class XmppClient;
}
namespace zindrok::messaging {
class MessageJingleThread;
}
namespace zindrok::xmpp {
class ProcessorImpl;
struct CallRecord;
}  // namespace zindrok::xmpp


namespace vemba {

namespace videomail {

class VideoMailContext {
  public:
    // Handles the video-mail requests 30150, 30155, 30180, 30181 and 30182.
    void Handle(const zindrok::messaging::MsgPtr& message);
};

}  // namespace videomail
}  // namespace vemba

namespace zindrok::animation {

class AnimationManager {
  public:
    static AnimationManager* getInstance();
    bool isRunning();
    bool isFeatureSupported(const std::string& feature);
    void handleRequest(const messaging::MsgPtr& message);
};

}  // namespace zindrok::animation

namespace zindrok::callstore {

// A call-log record; a stored call the service is asked to delete is named
// by its record id and start time.
struct CallRecord {
    // Call types.
    static constexpr int32_t kIncoming = 0;
    static constexpr int32_t kMissed = 1;
    static constexpr int32_t kOutgoing = 2;
    static constexpr int32_t kUnanswered = 3;

    std::string recordId;
    uint64_t startTime = 0;
    std::string callId;
    std::string peerId;
    std::string accountId;
    std::string displayName;
    std::string phoneNumber;  // the call store completes these four
    std::string firstName;
    std::string lastName;
    std::string email;
    int32_t callType = -1;
    int64_t duration = 0;  // seconds
    int64_t deviceContactId = -1;
};

class CallStore {
  public:
    static constexpr int32_t kDeleteListed = 1;
    static constexpr int32_t kDeleteAll = 2;
    static CallStore* getInstance();
    void sendCachedRecordsToUI(int32_t first, int32_t second);
    // Starts the call-log request task itself.
    void requestServerRecords(bool flag, int32_t first, int32_t second);
    void handleRequest(int32_t kind);
    // The stored record id for a peer, empty when none.
    std::string lookupRecordId(const std::string& accountId);
    // The service's call log: replaces the stored one, then answers the
    // user interface's request.
    void replaceRecords(std::vector<xmpp::CallRecord> records);
    void callLogResponse(bool success);
    // A call has ended: logs and stores its record unless it is known already.
    void onCallEnded(const CallRecord& record);
};

class UnreadMissedCallNumber {
  public:
    static UnreadMissedCallNumber* getInstance();
    // Keeps a newer number and shows it.
    void update(uint32_t count, uint64_t time);
    // One more missed call, stamped with the service's time.
    void increment(int32_t stamp);
};

}  // namespace zindrok::callstore

namespace zindrok::xmpp {

// The call store's IQ tasks.
class XmppUnreadMissedCallNumberTask : public VembaXmppTask {
  public:
    static constexpr int32_t kQuery = 0;
    static constexpr int32_t kClear = 1;
    XmppUnreadMissedCallNumberTask(stack::loop::TaskParent* parent, int64_t sequence, int32_t mode);
    int32_t mode() const { return mode_; }

  protected:
    int processStart() override;

  private:
    int64_t sequence_;
    int32_t mode_;
};

class XmppCallLogDeleteTask : public VembaXmppTask {
  public:
    XmppCallLogDeleteTask(stack::loop::TaskParent* parent, int64_t sequence,
                          std::vector<callstore::CallRecord> records = {});
    const std::vector<callstore::CallRecord>& records() const { return records_; }

  protected:
    int processStart() override;

  private:
    int64_t sequence_;
    std::vector<callstore::CallRecord> records_;
};

}  // namespace zindrok::xmpp
