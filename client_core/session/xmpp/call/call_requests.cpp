#include "client_core/session/xmpp/call/call_requests.h"

#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/session/account/config/version.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"
#include "stack/xmpp/jid.h"

namespace zindrok::xmpp {

namespace v = vocab;
using stack::xml::Element;

namespace {

std::string nodeOf(const std::string& address) {
    if (address.empty()) return std::string();
    return stack::xmpp::Jid(address).Node();
}

int sentOrError(int status) {
    return status == 0 ? stack::loop::Task::kResponse : stack::loop::Task::kError;
}

}  // namespace

std::unique_ptr<Element> buildDynamicCfgIq(const std::string& id, bool caller,
                                           const std::string& own_address,
                                           const std::string& caller_address,
                                           const std::string& session_id,
                                           const std::map<std::string, std::string>& extended) {
    auto iq = makeRequestIq("set", id);
    Element* cfg = iq->AddElement(v::kServiceDynamicCfg, true);
    cfg->SetAttr(v::kAttrClientVersion, util::getClientVersionString());
    if (caller) {
        cfg->SetAttr(v::kAttrCalleeId, nodeOf(own_address));
        cfg->SetAttr(v::kAttrCaller, "1");
        return iq;
    }
    cfg->SetAttr(v::kAttrCaller, "0");
    if (!caller_address.empty()) cfg->SetAttr(v::kAttrCallerId, nodeOf(caller_address));
    if (!session_id.empty()) cfg->SetAttr(v::kAttrSessionId, session_id);
    Element* config = cfg->AddElement(v::kServiceExtendedconfig, true);
    for (const auto& [key, values] : extended) {
        config->SetAttr(stack::xml::QName("", key), values);
    }
    return iq;
}

std::unique_ptr<Element> buildTurnAllocIq() {
    auto iq = makeRequestIq("set", TurnAllocTask::kStanzaId);
    iq->AddElement(v::kServiceTurnserver, true)
        ->SetAttr(v::kAttrClientVersion, util::getClientVersionString());
    return iq;
}

std::unique_ptr<Element> buildFilterContactByAccountIdIq(const std::string& id,
                                                         const std::string& account_id) {
    auto iq = makeRequestIq("set", id);
    iq->AddElement(v::kServiceFilterContactByAccountId, true)
        ->SetAttr(v::kAttrAccountId, account_id);
    return iq;
}

std::unique_ptr<Element> buildItemStatsIq(const std::string& id, const VembaItemStatsData& data) {
    auto iq = makeRequestIq("set", id);
    Element* item = iq->AddElement(v::kServiceStats, true)->AddElement(v::kServiceItem, true);
    item->SetAttr(v::kAttrName, data.name);
    item->SetAttr(v::kAttrSessionId, data.session_id);
    item->SetAttr(v::kAttrCaller, data.caller);
    item->SetAttr(v::kAttrCallee, data.callee);
    return iq;
}

std::unique_ptr<Element> buildOutOfBandNotificationIq(const std::string& id,
                                                      const OutOfBandNotificationData& data) {
    auto iq = makeRequestIq("set", id);
    Element* notification = iq->AddElement(v::kServiceOobNotification, true);
    Element* recipient = notification->AddElement(v::kServiceRecipient, true);
    recipient->SetAttr(v::kAttrCaller, data.caller);
    recipient->SetAttr(v::kAttrUniqueid, data.unique_id);
    recipient->SetAttr(v::kAttrSessionId, data.session_id);
    recipient->SetBodyText(data.recipient);
    notification->AddElement(v::kPlainPayload, true);
    return iq;
}

std::unique_ptr<Element> buildVembaCallTerminateIq(const std::string& id,
                                                   const VembaCallTerminateData& data) {
    auto iq = makeRequestIq("set", id);
    Element* terminate = iq->AddElement(v::kServiceVembaCallTerminate, true);
    terminate->SetAttr(v::kAttrCallFrom, data.call_from);
    terminate->SetAttr(v::kAttrCallTo, data.call_to);
    terminate->SetAttr(v::kAttrCallId, data.call_id);
    terminate->SetAttr(v::kAttrSessionId, data.session_id);
    terminate->SetAttr(v::kAttrCancelPush, data.cancel_push ? "2" : "0");
    return iq;
}

OutOfBandNotificationTask::OutOfBandNotificationTask(stack::loop::TaskParent* parent,
                                                     OutOfBandNotificationData data)
    : VembaXmppTask(parent, kRequestLevel), data_(std::move(data)) {}

int OutOfBandNotificationTask::sendRequest() {
    return sentOrError(
        SendStanza(buildOutOfBandNotificationIq(makeStanzaId(taskId_, ""), data_).get()));
}

VembaCallTerminateTask::VembaCallTerminateTask(stack::loop::TaskParent* parent,
                                               VembaCallTerminateData data)
    : VembaXmppTask(parent, kRequestLevel), data_(std::move(data)) {}

int VembaCallTerminateTask::sendRequest() {
    return sentOrError(SendStanza(buildVembaCallTerminateIq(nextStanzaNumber(), data_).get()));
}

DynamicCfgTask::DynamicCfgTask(stack::loop::TaskParent* parent, bool caller,
                               std::string own_address, std::string caller_address,
                               std::string session_id)
    : StanzaTask(parent, stack::xmpp::kLevelSingle),
      caller_(caller),
      own_address_(std::move(own_address)),
      caller_address_(std::move(caller_address)),
      session_id_(std::move(session_id)) {}

int DynamicCfgTask::sendRequest() {
    std::map<std::string, std::string> extended;
    init::DynamicCfg* store = caller_ ? nullptr : init::DynamicCfg::get_instance();
    if (store != nullptr) {
        store->retreiveCapabilities();
        extended = store->get_extended_cfgs();
    }
    auto iq = buildDynamicCfgIq(makeStanzaId(taskId_, ""), caller_, own_address_, caller_address_,
                                session_id_, extended);
    // The reply handler reads the peer's extended configuration only now.
    if (store != nullptr) store->set_exchange_state(init::DynamicCfg::kExtendedRequested);
    return sentOrError(SendStanza(iq.get()));
}

TurnAllocTask::TurnAllocTask(stack::loop::TaskParent* parent)
    : StanzaTask(parent, stack::xmpp::kLevelSingle) {}

int TurnAllocTask::sendRequest() { return sentOrError(SendStanza(buildTurnAllocIq().get())); }

FilterContactByAccountIdTask::FilterContactByAccountIdTask(stack::loop::TaskParent* parent,
                                                           FilterContactByAccountIdData data)
    : VembaXmppTask(parent, kRequestLevel), data_(std::move(data)) {}

int FilterContactByAccountIdTask::processStart() {
    auto iq = buildFilterContactByAccountIdIq(stanzaId_, data_.account_id);
    return sentOrError(SendStanza(iq.get()));
}

VembaItemStatsTask::VembaItemStatsTask(stack::loop::TaskParent* parent, VembaItemStatsData data)
    : VembaXmppTask(parent, kRequestLevel), data_(std::move(data)) {}

int VembaItemStatsTask::sendRequest() {
    return sentOrError(SendStanza(buildItemStatsIq(makeStanzaId(taskId_, ""), data_).get()));
}

}  // namespace zindrok::xmpp
