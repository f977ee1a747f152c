// Services of neighbouring subsystems that the session processor calls: the
// connectivity and audio-mode drivers, the call session manager, the animation manager, the
// video-mail context and the call store with its two IQ tasks.
// Only what the processor uses is declared here; the subsystems that own
// these classes define them, and until they exist the tests link stand-ins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

namespace zindrok::audio {

// The audio-mode driver (type 8): speaker and microphone mute.
class AudioModeManager : public driver::GenericDriver {
  public:
    // Called with the mode, speaker, mute, a fourth state, the notification
    // flag and the registered context.
    using ChangeCallback = void (*)(int32_t mode, bool speaker, bool muted, int32_t state,
                                    bool flag, void* context);
    int32_t getType() const final { return driver::kAudioModeManager; }
    virtual void registerCallback(ChangeCallback callback, void* context) = 0;
    virtual void reset() = 0;
    virtual void setSpeaker(bool on) = 0;
    virtual void setMute(bool muted) = 0;
};

}  // namespace zindrok::audio

namespace vemba {

// The call session layer's manager; lives on the processor thread.
class vemba_session_manager {
  public:
    static std::shared_ptr<vemba_session_manager> create(
        const std::shared_ptr<zindrok::xmpp::ProcessorImpl>& processor,
        const std::shared_ptr<zindrok::messaging::MessageJingleThread>& mediaEngine,
        buzz::XmppClient* client);
    // Reached through the media-engine manager and the session processor;
    // null when there is none.
    static std::shared_ptr<vemba_session_manager> get_instance();
    void set_xmpp_client(buzz::XmppClient* client);
    bool is_in_call();
    void end_call();
    void accept_call();
    void add_video();
    void remove_video();
    void switch_camera();
    void event_user_make_call(const std::string& accountId, const std::string& displayName);
    void event_receive_push_notification(const std::string& callerJid,
                                         const std::string& displayName,
                                         const std::string& callId,
                                         const std::string& sessionId);
    void enter_background();
    void enter_foreground();
    void send_animation_request(const zindrok::messaging::MsgPtr& message);
    void handle_dynamic_conf_reply(const std::string& turnServer, const std::string& turnAuth);
    void handle_turn_server_reply(const std::string& turnServer, const std::string& turnAuth);
    void handle_contact_resolver_reply(const std::vector<std::string>& deviceIds);
    void handle_contact_resolver_reply_error();
};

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

// A stored call the service is asked to delete.
struct CallRecord {
    std::string recordId;
    uint64_t startTime = 0;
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
    XmppUnreadMissedCallNumberTask(stack::loop::TaskParent* parent, int64_t sequence,
                                   int32_t mode);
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
