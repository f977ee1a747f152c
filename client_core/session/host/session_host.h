// What the session's lower libraries (account, push, animation, the UI state
// machine, the call sessions, the log reporter) need of the media-engine
// manager and the XMPP connection above them. The session start-up, which
// makes both, hands them in here and takes them back before they go, so the
// lower code asks here instead of linking upward; before start-up and after
// shut-down the answers are null.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client_core/common/messaging/message.h"

namespace zindrok::messaging {
class MessageJingleThread;
}

namespace zindrok::session {

// The owner of the session processor and the media engine.
class EngineHost {
  public:
    virtual ~EngineHost() = default;
    // The processor's message thread; empty without one.
    virtual std::shared_ptr<messaging::MessageJingleThread> getProcessorReceiver() = 0;
    // The media engine's thread, whose timers end the in-call effects.
    virtual std::shared_ptr<messaging::MessageJingleThread> engineThread() = 0;
    virtual int32_t getState() = 0;
    virtual void suspend() = 0;
    virtual bool isInBackground() = 0;
    // The gate: the message to handle, or null when the processor must drop it.
    virtual messaging::MsgPtr filterMessage(const messaging::MsgPtr& message) = 0;
    virtual void completeActivityCheck() = 0;
};

// The XMPP connection as the call sessions and the settings screen drive it.
class XmppConnection {
  public:
    using Callback = std::function<void()>;
    virtual ~XmppConnection() = default;
    virtual int getState() = 0;
    virtual int getServerTime() = 0;
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual void set_connected_callback(Callback callback) = 0;
    virtual void set_disconnected_callback(Callback callback) = 0;
    virtual std::string get_call_error_reason() = 0;
    virtual messaging::MsgPtr get_call_error_event() = 0;
};

// Thread: any. The installed object outlives every use its owner's
// shut-down allows, as the instances reached before did.
void setEngineHost(EngineHost* host);
EngineHost* engineHost();
void setXmppConnection(XmppConnection* connection);
XmppConnection* xmppConnection();
// Where the account store hands the device user name (the push service).
void setPushUsernameSink(std::function<void(const std::string&)> sink);
void pushUsername(const std::string& username);

}  // namespace zindrok::session
