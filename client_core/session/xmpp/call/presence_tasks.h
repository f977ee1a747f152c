// Presence for calls: the sender puts this client's version into one
// presence stanza; the receiver turns every available or unavailable
// presence into a Status for the session stanza handler.
//
// Thread: the XMPP session processor thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "stack/loop/signal.h"
#include "stack/xml/element.h"
#include "stack/xmpp/jid.h"

namespace zindrok::xmpp {

struct Status {
    stack::xmpp::Jid jid;     // the sender
    std::string status_text;  // at most kMaxStatusBytes, whole UTF-8 characters
    bool available = false;
    std::string version;  // "vemba_version", "" when absent
    int32_t number = 0;   // not used by calls
    std::string extra;    // not used by calls
};

// A status text longer than this is cut at a character boundary.
inline constexpr size_t kMaxStatusBytes = 300;
// The text cut to at most kMaxStatusBytes without splitting a character.
std::string cutStatusText(const std::string& text);

// The presence stanza for a status: available ones carry a "status" child
// (without text when empty), unavailable ones type="unavailable".
std::unique_ptr<stack::xml::Element> buildPresence(const Status& status);

class PresenceSender : public VembaXmppTask {
  public:
    static constexpr int kBadState = 2;
    static constexpr int32_t kTimeoutMs = 10000;

    PresenceSender(stack::loop::TaskParent* parent, std::string own_jid);

    // Keeps the stanza to send when started (0), or refuses once the task has
    // started (kBadState). A later preparation replaces an earlier one.
    int Send(const Status& status);
    int SendDirected(const stack::xmpp::Jid& target, const Status& status);

    const stack::xml::Element* prepared() const { return stanza_.get(); }

  protected:
    int processStart() override;

  private:
    int prepare(const stack::xmpp::Jid* target, const Status& status);

    const std::string own_jid_;
    std::unique_ptr<stack::xml::Element> stanza_;
};

class PresenceReceiver : public VembaXmppTask {
  public:
    explicit PresenceReceiver(stack::loop::TaskParent* parent);

    // Emitted synchronously for every accepted presence.
    stack::loop::Signal<const Status&> SignalStatusUpdate;

    bool HandleStanza(const stack::xml::Element* stanza) override;
    // Expires when the task tree has let the receiver go.
    std::weak_ptr<bool> life_token() const { return alive_; }

    // The status a presence stanza stands for; false when it is not an
    // available or unavailable presence.
    static bool readStatus(const stack::xml::Element& stanza, Status& status);

  protected:
    int processStart() override;

  private:
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zindrok::xmpp
