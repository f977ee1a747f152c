// The core's signalling thread: the bus receiver "jingle" and the message
// thread "WorkingThread" on which the XMPP client, its socket, the service's
// IQ tasks and handlers and the connection manager's handlers run. Requests
// posted to "jingle" are cloned on the dispatcher thread and handled here.
// The processor holds the thread, the client and the shared state; its parts
// do the work, each in its own file: the login road (DNS, client settings,
// client and socket, engine), the presence keep-alive, the throttle, the
// dispatch, push and call control.
//
// Thread: receive() runs on the dispatcher thread and only posts;
// start_processor/stop_processor come from the thread that starts the core;
// everything else runs on "WorkingThread", so the members are not locked
// (stop() takes the processor lock around the unregistering).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_base/pr/mutex.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_receiver.h"
#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "client_core/session/xmpp/catalogue/login_request.h"
#include "client_core/session/xmpp/task_base/iq_handler_manager.h"

namespace vemba {
class vemba_session_manager;
namespace videomail {
class VideoMailContext;
}
}  // namespace vemba

namespace zindrok::xmpp {

class VembaRegistrationMsgHandler;
class ProcessorLoginRoad;
class ProcessorPresence;
class ProcessorThrottle;
class ProcessorDispatch;
class ProcessorPush;
class ProcessorCallControl;

// One login attempt, from the resolved host to the client's creation.
struct MessageConnect {
    buzz::XmppClientSettings settings;
    messaging::MsgPtr request;
};

// The caller's JID of a push: the peer's node at our domain with our
// resource (the bare node when there is no user-info store).
std::string callerJid(const std::string& peer);
// Network type names for log lines: 0 "unknown", 1 "WiFi", 2 "WWAN", else "Error".
std::string networkTypeName(int type);

class ProcessorImpl : public messaging::MessageReceiver, public messaging::MessageJingleThread {
  public:
    static constexpr uint32_t kNoTimer = 0xFFFFFFFF;
    // Internal: log out a stale client before a new one connects.
    static constexpr int32_t kLogoutStaleClientType = 10097;
    static constexpr int64_t kPresenceMinMs = 60000;
    static constexpr int64_t kPresenceSpreadMs = 120000;
    // Delay of our own push connection after the start ("conmanager.delay").
    static constexpr int32_t kPushStartDelayMs = 5000;

    // Build with MessageJingleThread::create<ProcessorImpl>(mediaEngine). The
    // media engine's thread (may be null) is owned by the media-engine manager,
    // which hands it to the processor it creates; it gets a copy of every
    // login request and the stream's state messages.
    explicit ProcessorImpl(std::shared_ptr<messaging::MessageJingleThread> mediaEngine);
    ~ProcessorImpl() override;

    // Dispatcher thread: clone and post to "WorkingThread".
    void receive(messaging::MsgPtr message) override;

    // From the thread that starts and stops the core. start_processor is true.
    bool start_processor();
    void stop_processor();
    // The device type id and name sent with registration, from the
    // device-information driver.
    static void getClientSettings();
    // Logs out on the thread, ends it and unregisters "jingle".
    void stop() override;

    void receiveJingleMessage(messaging::MsgPtr message) override;

    // Presence: sends one now and re-arms itself 60 to 180 s later.
    virtual void onPresenceTimer();
    virtual void sendPresence(const std::string& target);
    // The audio-mode driver's change notification: posts 35083 to "jingle".
    static void AudioModeChangedCallback(int32_t mode, bool speaker, bool muted,
                                         bool externalRouteAvailable, int32_t reason,
                                         void* context);
    // A speaker or mute request (30033) for the audio-mode driver.
    virtual void handleAudioControl(const messaging::MsgPtr& message);
    // Call control through the call-session manager; nothing without one.
    virtual void acceptCall(const messaging::MsgPtr& message);
    virtual void rejectCall(const messaging::MsgPtr& message);
    virtual void terminateCall(const messaging::MsgPtr& message);
    virtual void endCall();
    virtual void addVideo(const messaging::MsgPtr& message);
    virtual void removeVideo(const messaging::MsgPtr& message);
    // The camera request's text and number are passed on as the request
    // carries them; the session switches to the next camera either way.
    virtual void switchCamera(const std::string& camera, int32_t cameraNumber);

    // The login road.
    void handleConnectMessage_(const messaging::MsgPtr& request);
    void connectUser(const messaging::MsgPtr& request);
    // Network poll thread: the DNS answer.
    void server_host_resolved(const messaging::MsgPtr& request,
                              const std::vector<unsigned int>& addresses);
    void JabberHostResolved(unsigned int address, const messaging::MsgPtr& request);
    void ContinueToLogin(std::unique_ptr<MessageConnect> connect);
    void logout();
    void relogin();
    // A connection lost without a logout asking for it: sign in again after
    // the back-off; stop: no attempt until the next loss.
    void reconnectLater();
    void reconnectStop();
    void logInfo(const char* text, int length);

    // Stores the push token; a native token (type not 0) stops our own push
    // connection first.
    void setDeviceToken(const std::string& token, int32_t type);
    // After a successful validation: starts contact filtering now, or in
    // 15 s after a login started by a push notification.
    void DoContactFilter();
    // Drops every queued message of the processor's receiver, then logs out.
    void clearAllAndLogout();
    // True when the message must not be processed: null, swallowed by the
    // media-engine manager, or the jail message (forwarded to the engine).
    bool msgShouldBeFiltered(const messaging::MsgPtr& message);

    // State operations.
    bool isInCall() const;
    void stopPresenceTimer();
    void releaseClient();
    void clearPendingMessages();
    void closeConnection();

    buzz::XmppClient* currentClient() const { return client_; }
    IQHandlerManager& iqHandlerManager() { return iqHandlers_; }
    const std::shared_ptr<messaging::MessageJingleThread>& mediaEngine() const {
        return mediaEngine_;
    }
    uint32_t handle() const { return handle_; }
    uint32_t presenceTimerId() const;
    bool launchedByPush() const { return launchedByPush_; }
    const std::shared_ptr<vemba::vemba_session_manager>& sessionManager() const {
        return sessionManager_;
    }
    int64_t lastConnectAttempt() const;

    // Requests that wait for a validated account and a current client.
    static bool needsValidatedAccount(int32_t type);

    using TaskMaker = std::function<stack::loop::Task*(buzz::XmppClient* client)>;

  protected:
    void onPostedMessage(const messaging::MsgPtr& message);
    // The throttle in front of the dispatch: true when the message was taken
    // (forwarded only, handled in place, filtered or dropped).
    virtual bool throttleMessage(const messaging::MsgPtr& message);
    // The own action of a throttle row that acts in place.
    void throttleAction(const messaging::MsgPtr& message);
    // The dispatch: what the signalling side does with one message; a new,
    // not yet started task or null.
    virtual stack::loop::Task* messageToTask(const messaging::MsgPtr& message);
    // The one place the dispatch makes a task, on the current client. Without
    // a client a request that needs the validated account waits in the
    // connection message queue; any other is dropped.
    virtual stack::loop::Task* makeTask(const messaging::MsgPtr& message, const TaskMaker& maker);

  private:
    // The parts work on the processor's state and call its virtual steps.
    friend class ProcessorLoginRoad;
    friend class ProcessorPresence;
    friend class ProcessorThrottle;
    friend class ProcessorDispatch;
    friend class ProcessorPush;
    friend class ProcessorCallControl;

    std::shared_ptr<ProcessorImpl> self();
    std::weak_ptr<ProcessorImpl> weakSelf();
    // The call-log store runs its timers here and asks its server request of
    // this processor's current client.
    void attachCallStore();

    void forwardToMediaEngine(const messaging::MsgPtr& message);

    uint32_t handle_ = 0;
    pr::mutex lock_;
    std::atomic<bool> stopped_{false};  // a second stop finds everything gone
    std::shared_ptr<messaging::MessageJingleThread> mediaEngine_;
    buzz::XmppClient* client_ = nullptr;  // owned by the task tree
    IQHandlerManager iqHandlers_;
    bool launchedByPush_ = false;
    std::shared_ptr<vemba::vemba_session_manager> sessionManager_;
    std::shared_ptr<vemba::videomail::VideoMailContext> videoMail_;
    std::shared_ptr<VembaRegistrationMsgHandler> registrationHandler_;

    std::unique_ptr<ProcessorLoginRoad> login_;
    std::unique_ptr<ProcessorPresence> presence_;
    std::unique_ptr<ProcessorThrottle> throttle_;
    std::unique_ptr<ProcessorDispatch> dispatch_;
    std::unique_ptr<ProcessorPush> push_;
    std::unique_ptr<ProcessorCallControl> calls_;
};

}  // namespace zindrok::xmpp
