// Where the XMPP connection stands, between no session and a validated
// account: follows the client's engine states and the validation reply, tells
// the media engine when the stream opens or closes, starts the account
// validation, releases the requests held until validation and calls the
// callbacks of the call-session manager.
//
// States: 0 idle, 1 connecting, 2 stream open and validating, 3 validated,
// 4 validation failed (transient: its logout returns to 0).
//
// Thread: the handlers run on the processor thread; getInstance, getState and
// the error queries may be called from any thread. The recursive lock
// "ConnectionState" guards every field and is held through each handler,
// including the callbacks and posts it makes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client_base/pr/mutex.h"
#include "client_core/common/messaging/message.h"
#include "client_core/session/host/session_host.h"
#include "stack/loop/signal.h"

namespace zindrok::xmpp {

class ProcessorImpl;

class XmppConnectionManager : public stack::loop::SlotOwner, public session::XmppConnection {
  public:
    enum State {
        kIdle = 0,
        kConnecting = 1,
        kValidating = 2,
        kValidated = 3,
        kValidationFailed = 4
    };
    static constexpr int32_t kStateChangedType = 10100;
    static constexpr int32_t kStartValidationType = 10089;

    // The process-wide manager (its class lock is made by the session start-up).
    static XmppConnectionManager* getInstance();

    // The session start-up hands it to the session host.
    XmppConnectionManager();
    ~XmppConnectionManager() override;

    // The processor whose client, receiver and media engine the handlers use
    // (set by its start, cleared by its stop).
    void attachProcessor(const std::shared_ptr<ProcessorImpl>& processor);
    void detachProcessor(const ProcessorImpl* processor);

    int getState() override;
    void setState(int state);
    bool isValidated();
    int getServerTime() override;
    int getLastEngineError();

    void set_connected_callback(Callback callback) override;
    void set_disconnected_callback(Callback callback) override;

    // Asks for a login unless validated (then the connected callback runs).
    void connect() override;
    // Logs out unless idle (then the disconnected callback runs).
    void disconnect() override;

    // The client's state signal.
    void onStateChange(int engineState);
    // The validation reply.
    void onValidated(int serverTime);
    void onValidationFailed();

    std::string get_call_error_reason() override;
    // A new call-error event (35019) carrying the user-interface string key.
    messaging::MsgPtr get_call_error_event() override;

  private:
    void onConnected();
    // Queues a registration request for the validation to release when the
    // user info says none was sent yet.
    void holdPendingRegistration();
    void onClosed();
    std::shared_ptr<ProcessorImpl> processor();
    // Reachable when a connectivity driver says so.
    bool networkReachable();

    pr::mutex lock_{"ConnectionState", true};
    int state_ = kIdle;                       // guarded by lock_
    int lastEngineError_ = 0;                 // guarded by lock_
    Callback disconnected_;                   // guarded by lock_
    Callback connected_;                      // guarded by lock_
    int serverTime_ = -1;                     // guarded by lock_
    bool streamReached_ = false;              // guarded by lock_
    std::weak_ptr<ProcessorImpl> processor_;  // guarded by lock_
};

}  // namespace zindrok::xmpp
