// A small roster of the contacts with a mutual presence subscription, and the
// answer to subscription requests: every request is approved and, when the
// requester is not in the roster yet, the reverse subscription is asked for
// once. Standard roster results ("jabber:iq:roster") fill the roster; roster
// pushes and "remove" presences are taken without effect.
//
// Thread: HandleStanza runs on the processor thread "WorkingThread"; the
// roster lock guards the map for isInRoster and swapRoster from elsewhere.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "client_core/session/xmpp/schema/session.pb.h"
#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "stack/xmpp/jid.h"

namespace zindrok::xmpp {

class XmppRosterHandler : public VembaXmppTask {
  public:
    using Roster = std::map<std::string, std::shared_ptr<Buddy>>;

    explicit XmppRosterHandler(stack::loop::TaskParent* parent);
    ~XmppRosterHandler() override;

    bool HandleStanza(const stack::xml::Element* stanza) override;

    bool handleRoster(const stack::xml::Element* stanza);
    bool handleInvitation(const stack::xml::Element* stanza);
    bool handleAcception(const stack::xml::Element* stanza);

    bool isInRoster(const std::string& jid);
    virtual void swapRoster(Roster& roster);

  protected:
    // Never started: the handler acts only when the engine offers a stanza.
    int processStart() override { return kBlocked; }
    // The client's own JID (the address test's reference).
    virtual stack::xmpp::Jid ownJid() const;
    // Hands a presence to the connection; 0 when it was taken.
    virtual int sendPresence(const stack::xml::Element& presence);

  private:
    void store(const std::string& key, std::shared_ptr<Buddy> buddy);

    std::mutex lock_;
    Roster roster_;
    // Requesters already asked for the reverse subscription: asked once only.
    std::set<std::string> asked_;
};

}  // namespace zindrok::xmpp
