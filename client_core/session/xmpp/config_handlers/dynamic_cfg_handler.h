// The long-lived handlers of the service's call-configuration replies:
// "dynamic_cfg" (relay server and credential, further settings, the audio
// configuration and the extended configuration exchanged with the peer) and
// the relay-allocation reply ("turnserver" directly under the stanza). The
// settings go to the dynamic-configuration store, the relay pair to the call
// session manager. Neither handler takes a stanza, so later handlers still
// see it; neither matches replies to requests by id.
//
// A reply is believed only when it is addressed to this client, carries a
// "type" and comes from the service itself (its "from" absent, the client's
// domain or the client's bare JID): a relay server and credential from
// anyone else would redirect the call's media.
//
// Thread: the processor thread "WorkingThread".
#pragma once

#include <string>

#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "stack/xmpp/jid.h"

namespace zindrok::xmpp {

// Base of the two: the reply's address checks and the client's JID.
class ServiceConfigReplyHandler : public VembaReplyHandler {
  public:
    using VembaReplyHandler::VembaReplyHandler;

  protected:
    virtual stack::xmpp::Jid ownJid() const;
    // findServiceReply with the client's JID: addressed to it and typed.
    const stack::xml::Element* serviceReply(const stack::xml::Element& stanza,
                                            const stack::xml::QName& child) const;
};

class DynamicCfgHandler : public ServiceConfigReplyHandler {
  public:
    using ServiceConfigReplyHandler::ServiceConfigReplyHandler;

    // Always false.
    bool HandleStanza(const stack::xml::Element* stanza) override;

    // Splits `items` into tokens at any character of `itemSeparators` and
    // stores each as name and value split at the first `nameSeparator` (a
    // token without one is its own name and value), with `kind`.
    static void parseItems(const std::string& items, const std::string& itemSeparators,
                           const std::string& nameSeparator, int kind);

  private:
    // Fills the relay pair; stores the element's settings.
    void readTurnServer(const stack::xml::Element& cfg, std::string& server, std::string& auth);
    void readAudioConfig(const stack::xml::Element& cfg);
    void readExtendedConfig(const stack::xml::Element& cfg);
};

class TurnAllocHandler : public ServiceConfigReplyHandler {
  public:
    using ServiceConfigReplyHandler::ServiceConfigReplyHandler;

    // Always false.
    bool HandleStanza(const stack::xml::Element* stanza) override;
};

}  // namespace zindrok::xmpp
