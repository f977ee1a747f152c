// The core's signalling thread: the bus receiver "jingle" and the message
// thread "WorkingThread" on which the XMPP client, its socket, the service's
// IQ tasks and handlers and the connection manager's handlers run. Requests
// posted to "jingle" are cloned on the dispatcher thread and handled here;
// the login road (DNS, client settings, client and socket, engine) and the
// presence keep-alive live here too.
//
// Thread: receive() runs on the dispatcher thread and only posts;
// start_processor/stop_processor come from the thread that starts the core;
// everything else runs on "WorkingThread", so the members are not locked
// (stop() takes the processor lock around the unregistering).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_base/pr/mutex.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/messaging/message_receiver.h"
#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "client_core/session/xmpp/iq_handler_manager.h"

namespace zindrok::network {
class dns_resolver;
class Connectivity;
}  // namespace zindrok::network

namespace zindrok::xmpp {

// One login attempt, from the resolved host to the client's creation.
struct MessageConnect {
    buzz::XmppClientSettings settings;
    messaging::MsgPtr request;
};

// A new login request (30005) with an empty payload.
messaging::MsgPtr makeLoginMessage();
// Network type names for log lines: 0 "unknown", 1 "WiFi", 2 "WWAN", else "Error".
std::string networkTypeName(int type);

class ProcessorImpl : public messaging::MessageReceiver, public messaging::MessageJingleThread {
  public:
    static constexpr uint32_t kNoTimer = 0xFFFFFFFF;
    // Internal: log out a stale client before a new one connects.
    static constexpr int32_t kLogoutStaleClientType = 10097;
    static constexpr int64_t kPresenceMinMs = 60000;
    static constexpr int64_t kPresenceSpreadMs = 120000;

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
    // Logs out on the thread, ends it and unregisters "jingle".
    void stop() override;

    void receiveJingleMessage(messaging::MsgPtr message) override;

    // Presence: sends one now and re-arms itself 60 to 180 s later.
    virtual void onPresenceTimer();
    virtual void sendPresence(const std::string& status);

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
    void logInfo(const char* text, int length);

    // State operations.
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
    uint32_t presenceTimerId() const { return presenceTimerId_; }
    bool launchedByPush() const { return launchedByPush_; }
    int64_t lastConnectAttempt() const { return lastConnectAttempt_; }

    // Requests that wait for a validated account and a current client.
    static bool needsValidatedAccount(int32_t type);

  protected:
    void onPostedMessage(const messaging::MsgPtr& message);
    // Filtering and throttling of user-interface requests; true when the
    // message was consumed. Passes everything here.
    virtual bool throttleMessage(const messaging::MsgPtr& message);
    // The login road's messages and the holding of requests that need the
    // validated account; every other message goes to requestToTask.
    virtual vemba::loop::Task* messageToTask(const messaging::MsgPtr& message);
    // The task for a request. None is known here: ERROR and dropped.
    virtual vemba::loop::Task* requestToTask(const messaging::MsgPtr& message);

  private:
    std::shared_ptr<ProcessorImpl> self();
    std::weak_ptr<ProcessorImpl> weakSelf();

    uint32_t handle_ = 0;
    pr::mutex lock_;
    std::atomic<bool> stopped_{false};  // a second stop finds everything gone
    std::shared_ptr<messaging::MessageJingleThread> mediaEngine_;
    buzz::XmppClient* client_ = nullptr;  // owned by the task tree
    network::Connectivity* connectivity_ = nullptr;
    IQHandlerManager iqHandlers_;
    bool launchedByPush_ = false;
    std::shared_ptr<network::dns_resolver> resolver_;
    int64_t lastConnectAttempt_ = 0;
    uint32_t presenceTimerId_ = kNoTimer;
};

}  // namespace zindrok::xmpp
