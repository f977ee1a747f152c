#include "client_core/session/xmpp/handlers/call_log.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "client_base/log/vemba_log.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"

namespace zindrok::callstore {

namespace vocab = xmpp::vocab;

uint64_t leadingUint64(const std::string& text) {
    uint64_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::numeric_limits<uint64_t>::max();
        value = value * 10 + digit;
    }
    return value;
}

bool XmppCallLogHandler::HandleStanza(const stack::xml::Element* stanza) {
    const stack::xml::Element* log =
        serviceReply(stanza, vocab::kServiceCallLog, xmpp::ReplyAddress::kToClientOrTyped);
    if (log == nullptr) return false;
    const std::string& successText = log->Attr(vocab::kAttrSuccess);
    const bool success = successText.empty() || successText == "1";
    ZK_LOG_DEBUG(jingle, "CallLogHandler::%s action-status = %d.",
                 "zindrok::callstore::XmppCallLogHandler::HandleStanza", success ? 1 : 0);
    if (success) {
        std::vector<CallRecord> records;
        for (const stack::xml::Node& node : log->Children()) {
            if (!node.element) continue;
            const stack::xml::Element& e = *node.element;
            CallRecord r;
            r.peerId = e.Attr(vocab::kAttrPeerid);
            if (!r.peerId.empty()) r.peerId = stack::xmpp::Jid(r.peerId).BareStr();
            r.accountId = e.Attr(vocab::kAttrAccountid);
            r.displayName = e.Attr(vocab::kAttrDisplayName);
            r.firstName = e.Attr(vocab::kAttrFirstName);
            r.lastName = e.Attr(vocab::kAttrLastName);
            r.phoneNumber = e.Attr(vocab::kAttrPhone);
            r.email = e.Attr(vocab::kAttrEmail);
            r.callType = xmpp::leadingInt(e.Attr(vocab::kAttrCallType));
            r.startTime = leadingUint64(e.Attr(vocab::kAttrStarttime));
            r.duration =
                static_cast<uint32_t>(std::max(0, xmpp::leadingInt(e.Attr(vocab::kAttrDuration))));
            r.callId = e.Attr(vocab::kAttrCallid);
            r.contactId = static_cast<int32_t>(env().contactIdByAccountId(r.accountId));
            records.push_back(std::move(r));
        }
        env().replaceCallLog(std::move(records));
        // The service has shown the log: no call is unread any more.
        env().setUnreadMissedCalls(0);
    }
    env().callLogResponse(success);
    return true;
}

bool XmppUnreadMissedCallNumberHandler::HandleStanza(const stack::xml::Element* stanza) {
    const stack::xml::Element* unread = serviceReply(stanza, vocab::kServiceUnreadMissedCallNumber,
                                                     xmpp::ReplyAddress::kToClientOrTyped);
    if (unread == nullptr) return false;
    if (const stack::xml::Element* number = unread->FirstNamed(vocab::kServiceNumber)) {
        const int32_t count = xmpp::leadingInt(number->BodyText());
        if (const stack::xml::Element* stamp = unread->FirstNamed(vocab::kPlainTimestamp)) {
            env().updateUnreadMissedCalls(count, leadingUint64(stamp->BodyText()));
        } else {
            env().setUnreadMissedCalls(count < 0 ? 0u : static_cast<uint32_t>(count));
        }
    }
    return true;
}

}  // namespace zindrok::callstore
