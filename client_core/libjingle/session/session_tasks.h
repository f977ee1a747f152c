// The XMPP tasks of the session layer: one takes every incoming session
// stanza to the session manager and sends what the manager wants sent; each
// outgoing stanza travels in its own send task, which reports the answer (or
// its absence after 15 s) back to the manager. Tasks run on the XMPP client's
// thread, the session manager's signalling thread.
#pragma once

#include <cstdint>
#include <memory>

#include "client_core/libjingle/session/session_manager.h"
#include "stack/xmpp/stanza_task.h"

namespace cricket {

class SessionSendTask : public stack::xmpp::StanzaTask {
  public:
    static constexpr int64_t kResponseTimeoutMs = 15000;

    SessionSendTask(stack::loop::TaskParent* parent, SessionManager* manager);

    // Copies the stanza; a "set" or "get" gets a fresh id and waits for its
    // answer. Call once, then start().
    void Send(const stack::xml::Element* stanza);

    bool HandleStanza(const stack::xml::Element* stanza) override;

  protected:
    int processStart() override;
    int processResponse() override;
    int onTimeout() override;

  private:
    std::weak_ptr<SessionManager*> manager_;
    std::unique_ptr<stack::xml::Element> stanza_;
};

class SessionManagerTask : public stack::xmpp::StanzaTask {
  public:
    SessionManagerTask(stack::loop::TaskParent* parent, SessionManager* manager);

    // Every stanza the manager raises goes out in a SessionSendTask.
    void EnableOutgoingMessages();

    bool HandleStanza(const stack::xml::Element* stanza) override;

  protected:
    int processStart() override;

  private:
    void OnOutgoingMessage(const stack::xml::Element* stanza);

    std::weak_ptr<SessionManager*> manager_;
};

}  // namespace cricket
