#include "client_core/session/xmpp/config_handlers/filtered_contacts_handler.h"

#include <cstdio>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/config_handlers/call_reply_receiver.h"
#include "client_core/session/xmpp/config_handlers/reply_address.h"
#include "client_core/session/xmpp/task_base/vemba_xmpp_task.h"
#include "client_core/session/xmpp/tasks/request_common.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"
#include "stack/loop/thread_checker.h"
#include "stack/xmpp/xmpp_names.h"

namespace zindrok::xmpp {

namespace {

using stack::xml::Element;

constexpr int32_t kNextChunkType = 10110;
constexpr int32_t kFilteredContactsType = 10079;
constexpr int32_t kPremiumContactType = 10112;

std::string decimal(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

}  // namespace

SendContactFilterResultTask::SendContactFilterResultTask(stack::loop::TaskParent* parent,
                                                         const CFResultData& data)
    : StanzaTask(parent, stack::xmpp::kLevelSingle), data_(data), taskId_(makeTaskId()) {}

std::unique_ptr<Element> SendContactFilterResultTask::buildSummaryIq(const CFResultData& data,
                                                                     const std::string& id) {
    auto iq = std::make_unique<Element>(vocab::kIq);
    iq->SetAttr(stack::xmpp::qn::kAttrType, "set");
    iq->SetAttr(stack::xmpp::qn::kAttrId, id);
    iq->SetAttr(stack::xmpp::qn::kAttrTo, "");  // addressed to the service itself
    Element* stats = iq->AddElement(vocab::kServiceStats);
    Element* summary = stats->AddElement(vocab::kPlainCfSummary);
    summary->SetAttr(vocab::kAttrTotal, decimal(data.total));
    summary->SetAttr(vocab::kAttrVemba, decimal(data.vemba));
    return iq;
}

int SendContactFilterResultTask::ProcessStart() {
    VEMBA_DCHECK_THREAD(onProcessorThread(*this));
    auto iq = buildSummaryIq(data_, makeStanzaId(taskId_, ""));
    sent_ = true;
    return SendStanza(iq.get()) != 0 ? kError : kResponse;
}

FilteredContactsHandler::FilteredContactsHandler(stack::loop::TaskParent* parent,
                                                 FilteringContacts* contacts)
    : VembaXmppTask(parent, kHandlerLevel), contacts_(contacts) {}

stack::xmpp::Jid FilteredContactsHandler::ownJid() const {
    return GetClient() ? GetClient()->jid() : stack::xmpp::Jid();
}

void FilteredContactsHandler::sendSummary(const CFResultData& data) {
    // Discarded at once: nothing waits for the summary's answer.
    stack::loop::TaskParent* parent = GetClient();
    if (parent == nullptr) parent = this;
    auto* task = new SendContactFilterResultTask(parent, data);
    task->ProcessStart();
    delete task;
}

void FilteredContactsHandler::post(const messaging::MsgPtr& message) {
    messaging::postMessage("jingle", message);
}

bool FilteredContactsHandler::HandleStanza(const Element* stanza) {
    VEMBA_DCHECK_THREAD(onProcessorThread(*this));
    VembaXmppTask::HandleStanza(stanza);
    ZK_LOG_DEBUG(jingle, "FilteredContactsHandler::%s", "FilteredContactsHandler::HandleStanza");
    if (stanza == nullptr || contacts_ == nullptr) return false;
    const Element* filterAccount = findServiceReply(*stanza, vocab::kServiceFilterAccount, ownJid(),
                                                    ReplyAddress::kToClientOrTyped);
    if (filterAccount == nullptr) return false;
    // An empty id is never the outstanding request's, whatever the manager holds.
    const std::string& id = stanza->Attr(stack::xmpp::qn::kAttrId);
    if (id.empty() || !contacts_->isFilterRequestId(id)) return false;
    ZK_LOG_TRACE(jingle, "FilteredContactsHandler %s", stanza->Str().c_str());
    if (stanza->Attr(stack::xmpp::qn::kAttrType) != "result") return false;
    return handleContact(filterAccount);
}

bool FilteredContactsHandler::handleContact(const Element* filterAccount) {
    static const char kName[] = "FilteredContactsHandler::handleContact";
    ZK_LOG_DEBUG(jingle, "FilteredContactsHandler::%s: Enter.", kName);
    if (auto stats = stats_collector::get_instance()) {
        stats->log_time("time_contact_ls_recved", "");
        stats->log_to_server(stats_collector::info, "contact_ls_recved=1", "");
    }

    for (const Element* contact : filterAccount->Elements()) {
        const std::string& accountId = contact->Attr(vocab::kAttrAccountId);
        const std::string& hash = contact->Attr(vocab::kAttrHash);
        ZK_LOG_TRACE(jingle, "FilteredContactsHandler::%s: Found contact for accountId: %s", kName,
                     accountId.c_str());
        contacts_->recordFilterResult(hash, accountId);
        contacts_->applyFilterResult(hash, accountId);
    }

    if (!contacts_->isFilteringComplete()) {
        post(std::make_shared<CatalogueMessage<kNextChunkType>>(0));
    } else {
        contacts_->commitFilterResults();
        auto update = std::make_shared<CatalogueMessage<kFilteredContactsType>>(0);
        update->mutable_payload()->set_flag_2(true);
        update->mutable_payload()->set_source(CONTACTS_SOURCE_FILTERED);
        post(update);
        contacts_->updateVembaUsersToUI(1, CONTACTS_SOURCE_FILTERED);

        CFResultData data;
        data.total = static_cast<int32_t>(contacts_->contactCount());
        data.vemba = static_cast<int32_t>(contacts_->accountIdCount());
        sendSummary(data);

        std::string premium;
        if (contacts_->getPremiumContact(premium)) {
            ZK_LOG_DEBUG(jingle, "Premium Username = %s, Premium Key = %s", premium.c_str(),
                         contacts_->getPremiumKey().c_str());
            post(std::make_shared<CatalogueMessage<kPremiumContactType>>(0));
        }
    }
    ZK_LOG_DEBUG(jingle, "FilteredContactsHandler::%s: Done.", kName);
    return true;
}

}  // namespace zindrok::xmpp

namespace vemba {

stack::xmpp::Jid FilterContactByAccountIdHandler::ownJid() const {
    return GetClient() ? GetClient()->jid() : stack::xmpp::Jid();
}

bool FilterContactByAccountIdHandler::HandleStanza(const stack::xml::Element* stanza) {
    VEMBA_DCHECK_THREAD(onProcessorThread(*this));
    using namespace zindrok::xmpp;
    if (stanza == nullptr) return false;
    const stack::xml::Element* resolver = findServiceReply(
        *stanza, vocab::kServiceFilterContactByAccountId, ownJid(), ReplyAddress::kToClientOrTyped);
    if (resolver == nullptr) return false;
    ZK_LOG_DEBUG(jingle, "FilterContactByAccoutIdHandler: Response Stanza: %s",
                 stanza->Str().c_str());
    auto receiver = call_reply_receiver::get_instance();
    if (!receiver) return false;
    const std::string& id = stanza->Attr(stack::xmpp::qn::kAttrId);
    const std::string& type = stanza->Attr(stack::xmpp::qn::kAttrType);
    if (type == "error") {
        receiver->on_contact_resolver_reply_error(id, true);
        return false;
    }
    if (type != "result") return false;
    std::vector<std::string> devices;
    for (const stack::xml::Element* child : resolver->Elements()) {
        std::string text = child->BodyText();
        if (!text.empty()) devices.push_back(std::move(text));
    }
    if (!devices.empty()) {
        receiver->on_contact_resolver_reply(id, devices);
    } else {
        receiver->on_contact_resolver_reply_error(id, false);
    }
    return false;
}

}  // namespace vemba
