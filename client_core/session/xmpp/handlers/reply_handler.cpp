#include "client_core/session/xmpp/handlers/reply_handler.h"

#include <cctype>
#include <limits>

#include "client_base/log/vemba_log.h"
#include "client_core/session/xmpp/handlers/service_reply.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::xmpp {

const stack::xml::Element* AccountReplyHandler::serviceReply(const stack::xml::Element* stanza,
                                                             const stack::xml::QName& child,
                                                             ReplyAddress address) {
    VEMBA_DCHECK_THREAD(onProcessorThread(*this));
    if (stanza == nullptr) return nullptr;
    VembaXmppTask::HandleStanza(stanza);
    return findServiceReply(*stanza, child, env_->selfJid(), address);
}

void AccountReplyHandler::addServerAlert(int32_t severity, const std::string& title,
                                         const std::string& text, bool unique) {
    VEMBA_DCHECK_THREAD(onProcessorThread(*this));
    if (unique) {
        ZK_LOG_TRACE(jingle,
                     "Unique (old) CTA from server: severity=%d title=\"%s\" message=\"%s\"",
                     severity, title.c_str(), text.c_str());
    } else {
        ZK_LOG_TRACE(jingle, "CTA from server: severity=%d title=\"%s\" message=\"%s\"", severity,
                     title.c_str(), text.c_str());
    }
    env_->alerts().addAlert(
        std::make_shared<VembaAlert>(AlertManager::kServerAlertKind, title, text, severity));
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
