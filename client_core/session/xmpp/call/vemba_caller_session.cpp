// One leg of an outgoing call: pushes the call to the callee's device, sends
// the initiate, cancels a pushed call at the service, adopts the callee's
// extended configuration and reports the leg's progress.
#include <charconv>

#include "client_base/log/vemba_log.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/libjingle/session/call.h"
#include "client_core/libjingle/session/session.h"
#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/session/xmpp/call/call_requests.h"
#include "client_core/session/xmpp/call/call_ui_notifier.h"
#include "client_core/session/xmpp/call/states/vemba_caller_state_machine.h"
#include "client_core/session/xmpp/call/states/vemba_p2p_state_machine.h"
#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/call/vemba_session_worker.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace vemba {

namespace xmpp = zindrok::xmpp;

namespace {

std::shared_ptr<zindrok::stats_collector> stats() {
    return zindrok::stats_collector::get_instance();
}

// The part of an address before its first "@".
std::string user_name_of(const std::string& address) {
    return address.substr(0, address.find('@'));
}

// The whole text as a decimal number of at most 32 bits, else 0.
uint32_t session_number(const std::string& text) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [where, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || where != end || text.empty()) return 0;
    return value;
}

constexpr const char* kUnknown = "unknown";

}  // namespace

#define VEMBA_CALLER_ACTION(name) log_action("vemba::vemba_caller_session::" #name)

std::shared_ptr<vemba_caller_session> vemba_caller_session::create(
    std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
    std::shared_ptr<vemba_session_manager> manager, cricket::Call* call,
    const std::string& peer_jid, const std::string& peer_display_name,
    const std::string& peer_account_id, const std::string& session_id) {
    auto session = std::make_shared<vemba_caller_session>(
        thread, manager, call, peer_jid, peer_display_name, peer_account_id, session_id);
    session->machine_ = vemba_caller_state_machine::create(thread, session);
    session->worker_ = vemba_session_worker::create(manager, session, peer_jid);
    session->worker_->create_audio_pipeline(session->peer_);
    return session;
}

vemba_caller_session::vemba_caller_session(
    std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
    std::shared_ptr<vemba_session_manager> manager, cricket::Call* call, std::string peer_jid,
    std::string peer_display_name, std::string peer_account_id, std::string session_id)
    : vemba_call_session("CalleR", kRoleCaller, std::move(thread), std::move(manager), call,
                         std::move(peer_jid), std::move(peer_display_name),
                         std::move(peer_account_id), std::move(session_id)) {}

vemba_caller_session::~vemba_caller_session() {
    forget_jingle_session();
    machine_.reset();
}

std::shared_ptr<vemba_call_state_machine> vemba_caller_session::get_state_machine() {
    return machine_;
}

bool vemba_caller_session::is_in_call() { return manager_ && manager_->is_in_call(); }

void vemba_caller_session::reset() {
    vemba_call_session::reset();
    if (machine_) machine_->clear_state();
}

// ---- Actions ----

void vemba_caller_session::action_caller_ui_dialing() {
    VEMBA_CALLER_ACTION(action_caller_ui_dialing);
}

void vemba_caller_session::action_caller_ui_call_timeout() {
    VEMBA_CALLER_ACTION(action_caller_ui_call_timeout);
    if (auto collector = stats()) collector->log_time("time_no_answer", "");
    if (manager_) manager_->get_call_ui_notifier()->notifyCallIgnored(*this);
}

void vemba_caller_session::action_caller_ui_call_error_waiting_presence_timeout() {
    VEMBA_CALLER_ACTION(action_caller_ui_call_error_waiting_presence_timeout);
    if (manager_) manager_->get_call_ui_notifier()->notifyCallIgnored(*this);
}

void vemba_caller_session::action_caller_regenerate_session() {
    if (!manager_) return;
    session_id_ = manager_->new_session_id();
    call_ = manager_->create_call();
}

void vemba_caller_session::action_caller_cleanup_session() {
    VEMBA_CALLER_ACTION(action_caller_cleanup_session);
    if (manager_) {
        manager_->remove_caller_session(
            std::static_pointer_cast<vemba_caller_session>(shared_session()));
    }
}

void vemba_caller_session::action_caller_ui_connecting() {
    VEMBA_CALLER_ACTION(action_caller_ui_connecting);
    if (manager_) manager_->get_call_ui_notifier()->notifyConnecting(*this);
}

void vemba_caller_session::action_caller_ui_call_rejected() {
    VEMBA_CALLER_ACTION(action_caller_ui_call_rejected);
    if (manager_) manager_->get_call_ui_notifier()->notifyRejected(*this);
}

void vemba_caller_session::action_caller_xmpp_stanza_send_initiate() {
    VEMBA_CALLER_ACTION(action_caller_xmpp_stanza_send_initiate);
    if (!manager_) return;
    const std::string candidates = manager_->p2p().local_candidates();
    std::unique_ptr<cricket::XmlElements> description;
    if (worker_)
        description = worker_->create_session_description(peer_.Bare().Str(), candidates, true);
    const std::string account_id = manager_->identity().account_id;
    const std::string call_id = get_call_id();
    if (call_ == nullptr) {
        ZK_LOG_ERROR(jingle, "no call to send the initiate to %s in", peer_jid_.c_str());
        return;
    }
    cricket::Session* session = call_->InitiateSession(
        peer_jid_, std::move(description), session_number(session_id_), call_id, account_id);
    hold_jingle_session(session);
    if (auto collector = stats()) {
        collector->log_time("make_call", peer_jid_);
        collector->log_to_server(zindrok::stats_collector::info, "make_call=1", peer_jid_);
    }
}

void vemba_caller_session::action_caller_xmpp_stanza_send_push_notification() {
    VEMBA_CALLER_ACTION(action_caller_xmpp_stanza_send_push_notification);
    if (auto collector = stats()) {
        collector->log_time("time_push_send", peer_jid_);
        collector->log_to_server(zindrok::stats_collector::info, "PushNote=send", peer_jid_);
    }
    if (!manager_) return;
    const std::string device = peer_.Bare().Str();
    auto message =
        std::make_shared<xmpp::CatalogueMessage<xmpp::message::SEND_ZINDROK_INVITATION_TYPE>>(0);
    message->mutable_payload()->set_account_id(device);
    message->mutable_payload()->set_text_4(session_id_);
    message->mutable_payload()->set_display_name(peer_display_name_);
    message->mutable_payload()->set_text_14(get_call_id());
    manager_->get_call_ui_notifier()->post(message);
    ZK_LOG_TRACE(jingle, "send push notification to %s", device.c_str());
    buzz::XmppClient* client = manager_->xmpp_client();
    if (client == nullptr) {
        // The leg's time-out ends it.
        ZK_LOG_INFO(jingle, "m_xmppClient is NULL, cannot send push notification");
        return;
    }
    xmpp::OutOfBandNotificationData data;
    data.recipient = device;
    data.caller = manager_->identity().display_name;
    data.unique_id = get_call_id();
    data.session_id = session_id_;
    xmpp::OutOfBandNotificationTask task(client, std::move(data));
    task.sendRequest();
}

void vemba_caller_session::action_caller_xmpp_stanza_send_call_terminate() {
    VEMBA_CALLER_ACTION(action_caller_xmpp_stanza_send_call_terminate);
    buzz::XmppClient* client = manager_ ? manager_->xmpp_client() : nullptr;
    if (client == nullptr) {
        ZK_LOG_INFO(jingle, "m_xmppClient is NULL, cannot to send call_terminate stanza");
        return;
    }
    xmpp::VembaCallTerminateData data;
    data.call_from = user_name_of(manager_->identity().device_username);
    data.call_to = user_name_of(peer_jid_);
    data.call_id = get_call_id();
    data.session_id = session_id_;
    data.cancel_push = true;
    if (data.call_from == kUnknown || data.call_to == kUnknown || data.call_id == kUnknown) {
        ZK_LOG_INFO(jingle, "callid is unknown, won't send call_terminate stanza");
        return;
    }
    xmpp::VembaCallTerminateTask task(client, std::move(data));
    task.sendRequest();
}

void vemba_caller_session::action_caller_end_the_other_sessions() {
    VEMBA_CALLER_ACTION(action_caller_end_the_other_sessions);
    if (manager_) {
        manager_->end_other_caller_sessions(
            std::static_pointer_cast<vemba_caller_session>(shared_session()), false);
    }
}

void vemba_caller_session::action_caller_end_the_other_sessions_with_accept() {
    VEMBA_CALLER_ACTION(action_caller_end_the_other_sessions_with_accept);
    if (manager_) {
        manager_->end_other_caller_sessions(
            std::static_pointer_cast<vemba_caller_session>(shared_session()), true);
    }
}

void vemba_caller_session::action_caller_ui_version_incompatible() {
    VEMBA_CALLER_ACTION(action_caller_ui_version_incompatible);
    if (manager_ && manager_->caller_sessions().size() == 1) {
        manager_->get_call_ui_notifier()->notifyCallError("call_str_incomptiable_client_error");
    }
}

void vemba_caller_session::action_caller_ui_call_error_presence_unavail() {
    VEMBA_CALLER_ACTION(action_caller_ui_call_error_presence_unavail);
    if (manager_ && manager_->caller_sessions().size() == 1) {
        manager_->get_call_ui_notifier()->notifyCallError("call_str_unknown_error");
    }
}

// ---- Events ----

void vemba_caller_session::event_user_end_call() {
    if (machine_) machine_->event_user_end_call();
}

void vemba_caller_session::event_xmpp_stanza_accept_received() {
    zindrok::init::DynamicCfg* store = zindrok::init::DynamicCfg::get_instance();
    if (store != nullptr &&
        store->get_exchange_state() != zindrok::init::DynamicCfg::kExtendedSettled) {
        store->set_extended_cfgs(session_ ? session_->extended_config().entries
                                          : std::map<std::string, std::string>());
        store->set_exchange_state(zindrok::init::DynamicCfg::kExtendedSettled);
    }
    if (machine_) machine_->event_xmpp_stanza_accept_received();
}

void vemba_caller_session::event_xmpp_stanza_presence_received() {
    std::shared_ptr<vemba_call_state> p2p_state;
    if (manager_ && manager_->p2p().p2p_state_machine()) {
        p2p_state = manager_->p2p().p2p_state_machine()->get_current_call_state();
    }
    if (machine_) machine_->event_xmpp_stanza_presence_received(p2p_state);
}

#define VEMBA_CALLER_EVENT(event)        \
    void vemba_caller_session::event() { \
        if (machine_) machine_->event(); \
    }
VEMBA_CALLER_EVENT(event_xmpp_stanza_terminate_received)
VEMBA_CALLER_EVENT(event_xmpp_stanza_reject_received)
VEMBA_CALLER_EVENT(event_xmpp_stanza_presence_incompatible_version_received)
VEMBA_CALLER_EVENT(event_xmpp_stanza_presence_unavail_received)
VEMBA_CALLER_EVENT(event_multi_call_end_session)
VEMBA_CALLER_EVENT(event_multi_call_end_session_with_accept)
VEMBA_CALLER_EVENT(event_p2p_cands_succ)
VEMBA_CALLER_EVENT(event_p2p_cands_fail)
VEMBA_CALLER_EVENT(event_p2p_cands_udp_fail)
#undef VEMBA_CALLER_EVENT

#undef VEMBA_CALLER_ACTION

}  // namespace vemba
