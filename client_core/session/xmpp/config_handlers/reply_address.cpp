#include "client_core/session/xmpp/config_handlers/reply_address.h"

#include "client_core/session/xmpp/vocabulary/vocabulary.h"

namespace zindrok::xmpp {

namespace {

void maskCredentials(stack::xml::Element& element) {
    if (element.HasAttr(vocab::kAttrTurnauth)) element.SetAttr(vocab::kAttrTurnauth, "***");
    for (const auto& node : element.Children()) {
        if (node.element) maskCredentials(*node.element);
    }
}

}  // namespace

std::string maskedStanzaText(const stack::xml::Element& stanza) {
    stack::xml::Element copy(stanza);
    maskCredentials(copy);
    return copy.Str();
}

}  // namespace zindrok::xmpp
