#include "client_core/session/xmpp/handlers/reply_handler.h"

#include <cctype>
#include <limits>

#include "client_core/session/xmpp/handlers/service_reply.h"
#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp {

bool AccountReplyHandler::acceptFromService(const stack::xml::Element* stanza) {
    if (stanza == nullptr) return false;
    VembaXmppTask::HandleStanza(stanza);
    return isFromService(*stanza, env_->selfJid());
}

bool AccountReplyHandler::addressedToUs(const stack::xml::Element& stanza) {
    const std::string& to = stanza.Attr(stack::xmpp::qn::kAttrTo);
    if (to.empty()) return true;
    const stack::xmpp::Jid self = env_->selfJid();
    const stack::xmpp::Jid target(to);
    if (!self.IsValid() || !target.IsValid()) return false;
    if (target.BareEquals(self)) return true;
    return target.Node().empty() && target.Resource().empty() && target.Domain() == self.Domain();
}

int32_t leadingInt(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) break;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

}  // namespace zindrok::xmpp
