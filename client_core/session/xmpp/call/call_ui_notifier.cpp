#include "client_core/session/xmpp/call/call_ui_notifier.h"

#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace vemba {

namespace xmpp = zindrok::xmpp;
using zindrok::messaging::MsgPtr;

namespace {

template <int32_t Type>
void postSession(call_ui_notifier& notifier, const std::string& account_id,
                 const std::string& display_name) {
    auto message = std::make_shared<xmpp::CatalogueMessage<Type>>(0);
    message->mutable_payload()->set_account_id(account_id);
    message->mutable_payload()->set_display_name(display_name);
    notifier.post(message);
}

}  // namespace

std::shared_ptr<call_ui_notifier> call_ui_notifier::create(
    std::shared_ptr<zindrok::messaging::MessageJingleReceiver> media_engine) {
    return std::make_shared<call_ui_notifier>(std::move(media_engine));
}

void call_ui_notifier::post(const MsgPtr& message) {
    if (media_engine_ && message) media_engine_->PostMsg(message);
}

void call_ui_notifier::repostState() {
    if (!media_engine_) return;
    media_engine_->ClearMsg(kStateRepostType);
    post(std::make_shared<xmpp::CatalogueMessage<kStateRepostType>>(0));
}

void call_ui_notifier::notifyCallEnded(const std::string& account_id,
                                       const std::string& display_name, bool missed, bool flag) {
    auto message = std::make_shared<xmpp::CatalogueMessage<kCallEndedType>>(0);
    message->mutable_payload()->set_account_id(account_id);
    message->mutable_payload()->set_display_name(display_name);
    message->mutable_payload()->set_missed(missed);
    message->mutable_payload()->set_flag_5(flag);
    post(message);
}

void call_ui_notifier::notifyCallEnded(const vemba_call_session& session, bool missed) {
    notifyCallEnded(session.peer_account_id(), session.peer_display_name(), missed, false);
}

void call_ui_notifier::notifyCallIgnored(const std::string& account_id,
                                         const std::string& display_name) {
    auto message = std::make_shared<xmpp::CatalogueMessage<xmpp::event::IGNORED_CALL_TYPE>>(0);
    message->mutable_payload()->set_account_id(account_id);
    message->mutable_payload()->set_display_name(display_name);
    message->mutable_payload()->set_flag_19(true);
    post(message);
}

void call_ui_notifier::notifyCallIgnored(const vemba_call_session& session) {
    notifyCallIgnored(session.peer_account_id(), session.peer_display_name());
}

void call_ui_notifier::notifyDialing(const std::string& account_id,
                                     const std::string& display_name) {
    postSession<xmpp::message::MAKE_CALL_TYPE>(*this, account_id, display_name);
}

void call_ui_notifier::notifyCallError(const std::string& text) {
    auto message = std::make_shared<xmpp::CatalogueMessage<xmpp::event::CALL_ERROR_TYPE>>(0);
    message->mutable_payload()->set_text(text);
    post(message);
}

void call_ui_notifier::notifyIncoming(const vemba_call_session& session) {
    postSession<kIncomingType>(*this, session.peer_account_id(), session.peer_display_name());
}

void call_ui_notifier::notifyConnecting(const vemba_call_session& session) {
    postSession<kConnectingType>(*this, session.peer_account_id(), session.peer_display_name());
}

void call_ui_notifier::notifyRejected(const vemba_call_session& session) {
    postSession<kRejectedType>(*this, session.peer_account_id(), session.peer_display_name());
}

}  // namespace vemba
