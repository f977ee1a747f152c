#include "client_core/session/xmpp/tasks/call_log_tasks.h"

#include "client_base/log/vemba_log.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"

namespace zindrok::xmpp {
namespace {

const stack::xml::QName kAttrLength("", "length");
const stack::xml::QName kAttrClearBadge("", "clear_badge");
const stack::xml::QName kAttrKind("", "type");
const stack::xml::QName kAttrPeerId("", "peerid");
const stack::xml::QName kAttrStartTime("", "starttime");
constexpr int32_t kDeleteLength = 30;

}  // namespace

std::unique_ptr<stack::xml::Element> buildCallLogIq(int32_t length, bool clearBadge,
                                                    const std::string& id) {
    auto iq = makeRequestIq("set", id);
    auto* log = iq->AddElement(vocab::kServiceCallLog, true);
    log->SetAttr(kAttrLength, std::to_string(length));
    log->SetAttr(kAttrClearBadge, clearBadge ? "true" : "false");
    return iq;
}

std::unique_ptr<stack::xml::Element> buildCallLogDeleteIq(
    bool deleteAll, const std::vector<callstore::CallRecord>& records, const std::string& id) {
    auto iq = makeRequestIq("set", id);
    auto* log = iq->AddElement(vocab::kServiceCallLog, true);
    if (deleteAll) {
        log->SetAttr(kAttrKind, "clear");
    } else {
        log->SetAttr(kAttrKind, "delete_and_query");
        log->SetAttr(kAttrLength, std::to_string(kDeleteLength));
        for (const callstore::CallRecord& record : records) {
            auto* call = log->AddElement(vocab::kServiceCall);
            call->SetAttr(kAttrPeerId, record.peerId);
            // The service reads start times as signed 64-bit numbers.
            call->SetAttr(kAttrStartTime, std::to_string(static_cast<int64_t>(record.startTime)));
        }
    }
    return iq;
}

std::unique_ptr<stack::xml::Element> buildUnreadMissedCallNumberIq(int32_t action,
                                                                   const std::string& id) {
    auto iq = makeRequestIq("set", id);
    auto* unread = iq->AddElement(vocab::kServiceUnreadMissedCallNumber, true);
    if (action == XmppUnreadMissedCallNumberTask::kQuery) unread->SetAttr(kAttrKind, "query");
    if (action == XmppUnreadMissedCallNumberTask::kClear) unread->SetAttr(kAttrKind, "clear");
    return iq;
}

XmppCallLogTask::XmppCallLogTask(stack::loop::TaskParent* parent, int32_t length, bool clearBadge)
    : StanzaTask(parent, VembaXmppTask::kRequestLevel), length_(length), clearBadge_(clearBadge) {}

int XmppCallLogTask::processStart() {
    auto iq = buildCallLogIq(length_, clearBadge_, makeStanzaId(taskId_, ""));
    if (SendStanza(iq.get()) != 0) {
        ZK_LOG_WARN(jingle, "%s: Failed to send Get-Call-Log stanza (Timed out).",
                    "zindrok::xmpp::XmppCallLogTask::ProcessStart");
        return kError;
    }
    return kDone;
}

XmppCallLogDeleteTask::XmppCallLogDeleteTask(stack::loop::TaskParent* parent)
    : VembaXmppTask(parent, kRequestLevel), deleteAll_(true) {}

XmppCallLogDeleteTask::XmppCallLogDeleteTask(stack::loop::TaskParent* parent,
                                             const std::vector<callstore::CallRecord>& records)
    : VembaXmppTask(parent, kRequestLevel), deleteAll_(false), records_(records) {}

int XmppCallLogDeleteTask::processStart() {
    auto iq = buildCallLogDeleteIq(deleteAll_, records_, makeStanzaId(taskId_, ""));
    if (SendStanzaWithTimeout(iq.get(), kTimeoutMs, "", true) != 0) {
        ZK_LOG_WARN(jingle, "%s: Failed to send Delete-Call-Log stanza (Timed out).",
                    "zindrok::xmpp::XmppCallLogDeleteTask::ProcessStart");
        return kError;
    }
    return kDone;
}

XmppUnreadMissedCallNumberTask::XmppUnreadMissedCallNumberTask(stack::loop::TaskParent* parent,
                                                               int32_t action)
    : VembaXmppTask(parent, kRequestLevel), action_(action) {}

int XmppUnreadMissedCallNumberTask::processStart() {
    auto iq = buildUnreadMissedCallNumberIq(action_, makeStanzaId(taskId_, ""));
    if (SendStanzaWithTimeout(iq.get(), kTimeoutMs, "", true) != 0) {
        ZK_LOG_WARN(jingle,
                    "%s: Failed to send query_unread_missed_call_number stanza (Timed out).",
                    "zindrok::xmpp::XmppUnreadMissedCallNumberTask::ProcessStart");
        return kError;
    }
    return kDone;
}

}  // namespace zindrok::xmpp
