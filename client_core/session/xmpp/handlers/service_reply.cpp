#include "client_core/session/xmpp/handlers/service_reply.h"

#include "client_base/log/vemba_log.h"
#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp {

bool isFromService(const stack::xml::Element& stanza, const stack::xmpp::Jid& self) {
    const std::string* from = stanza.FindAttr(stack::xmpp::qn::kAttrFrom);
    if (from == nullptr) return true;
    const stack::xmpp::Jid sender(*from);
    if (sender.IsValid() && self.IsValid() && sender.Resource().empty()) {
        // The server answers from its domain; our own account answers from
        // our bare JID.
        if (sender.Node().empty() && sender.Domain() == self.Domain()) return true;
        if (sender.BareEquals(self)) return true;
    }
    ZK_LOG_WARN(jingle, "Ignoring <%s> from \"%.200s\": not from the service",
                stanza.Name().LocalPart().c_str(), from->c_str());
    return false;
}

bool isAddressedToClient(const stack::xml::Element& stanza, const stack::xmpp::Jid& self) {
    const std::string& to = stanza.Attr(stack::xmpp::qn::kAttrTo);
    if (to.empty()) return true;
    const stack::xmpp::Jid target(to);
    if (!self.IsValid() || !target.IsValid()) return false;
    if (target.BareEquals(self)) return true;
    return target.Node().empty() && target.Resource().empty() && target.Domain() == self.Domain();
}

bool isAddressedToClientOrTyped(const stack::xml::Element& stanza, const stack::xmpp::Jid& self) {
    return isAddressedToClient(stanza, self) || stanza.HasAttr(stack::xmpp::qn::kAttrType);
}

const stack::xml::Element* findServiceReply(const stack::xml::Element& stanza,
                                            const stack::xml::QName& child,
                                            const stack::xmpp::Jid& self, ReplyAddress address) {
    bool addressed = false;
    switch (address) {
        case ReplyAddress::kToClient:
            addressed = isAddressedToClient(stanza, self);
            break;
        case ReplyAddress::kToClientOrTyped:
            addressed = isAddressedToClientOrTyped(stanza, self);
            break;
        case ReplyAddress::kToClientAndTyped:
            addressed =
                isAddressedToClient(stanza, self) && stanza.HasAttr(stack::xmpp::qn::kAttrType);
            break;
    }
    if (!addressed) return nullptr;
    const stack::xml::Element* reply = stanza.FirstNamed(child);
    if (reply == nullptr || !isFromService(stanza, self)) return nullptr;
    return reply;
}

}  // namespace zindrok::xmpp
