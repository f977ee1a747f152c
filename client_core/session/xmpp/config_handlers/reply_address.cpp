#include "client_core/session/xmpp/config_handlers/reply_address.h"

#include "client_core/session/xmpp/handlers/service_reply.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"
#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp {

namespace {

void maskCredentials(stack::xml::Element& element) {
    if (element.HasAttr(vocab::kAttrTurnauth)) element.SetAttr(vocab::kAttrTurnauth, "***");
    for (const auto& node : element.Children()) {
        if (node.element) maskCredentials(*node.element);
    }
}

}  // namespace

bool isAddressedToClient(const stack::xml::Element& stanza, const stack::xmpp::Jid& own) {
    const std::string& to = stanza.Attr(stack::xmpp::qn::kAttrTo);
    if (to.empty()) return true;
    stack::xmpp::Jid target(to);
    if (!target.IsValid() || !own.IsValid()) return false;
    if (target.BareEquals(own)) return true;
    return target.Node().empty() && target.Resource().empty() && target.Domain() == own.Domain();
}

bool isFromServiceAddress(const stack::xml::Element& stanza, const stack::xmpp::Jid& own) {
    return isFromService(stanza, own);
}

std::string maskedStanzaText(const stack::xml::Element& stanza) {
    stack::xml::Element copy(stanza);
    maskCredentials(copy);
    return copy.Str();
}

}  // namespace zindrok::xmpp
