// The service's copy of the call log ("call_log") and its count of unread
// missed calls ("unread_missed_call_number"), handed to the call store and
// the unread missed-call counter.
#pragma once

#include "client_core/session/xmpp/handlers/reply_handler.h"

namespace zindrok::callstore {

class XmppCallLogHandler : public xmpp::AccountReplyHandler {
  public:
    using AccountReplyHandler::AccountReplyHandler;
    bool HandleStanza(const stack::xml::Element* stanza) override;
};

class XmppUnreadMissedCallNumberHandler : public xmpp::AccountReplyHandler {
  public:
    using AccountReplyHandler::AccountReplyHandler;
    bool HandleStanza(const stack::xml::Element* stanza) override;
};

// Leading decimal digits as an unsigned 64-bit number (0 without digits;
// saturates rather than wrapping).
uint64_t leadingUint64(const std::string& text);

}  // namespace zindrok::callstore
