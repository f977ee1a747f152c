// The incoming call: takes over the caller's identity from the initiate or
// the push, turns down a third party's initiate during a call, checks the
// caller's version and the rejected calls, accepts and rejects through the
// Jingle call and reports the call to the user interface.
#include "client_base/log/vemba_log.h"
#include "client_base/util/singleton.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/peer_name/peer_name.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/libjingle/session/call.h"
#include "client_core/libjingle/session/session.h"
#include "client_core/session/account/config/version.h"
#include "client_core/session/host/session_host.h"
#include "client_core/session/xmpp/call/call_ui_notifier.h"
#include "client_core/session/xmpp/call/caller_check.h"
#include "client_core/session/xmpp/call/presence_tasks.h"
#include "client_core/session/xmpp/call/states/vemba_callee_state_machine.h"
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

constexpr int32_t kConnectionReady = 3;

// The address book's name of a registered user, empty when not found.
std::string contact_name(const std::string& account_id) {
    auto* contacts = zindrok::contacts::ContactManager::getInstance();
    return contacts ? contacts->getDisplaynameByAccountId(account_id) : std::string();
}

}  // namespace

#define VEMBA_CALLEE_ACTION(name) log_action("vemba::vemba_callee_session::" #name)

std::shared_ptr<vemba_callee_session> vemba_callee_session::create(
    std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
    std::shared_ptr<vemba_session_manager> manager) {
    auto session = std::make_shared<vemba_callee_session>(thread, std::move(manager));
    // Not made yet means not connected; asking would make it too early.
    auto* connection = zindrok::session::xmppConnection();
    const bool ready = connection != nullptr && connection->getState() == kConnectionReady;
    session->machine_ = vemba_callee_state_machine::create(thread, session, !ready);
    return session;
}

vemba_callee_session::vemba_callee_session(
    std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
    std::shared_ptr<vemba_session_manager> manager)
    : vemba_call_session("CalleE", kRoleCallee, std::move(thread), std::move(manager), nullptr, "",
                         "", "", "") {}

vemba_callee_session::~vemba_callee_session() {
    forget_jingle_session();
    machine_.reset();
}

std::shared_ptr<vemba_call_state_machine> vemba_callee_session::get_state_machine() {
    return machine_;
}

bool vemba_callee_session::is_in_call() { return machine_ && machine_->is_busy(); }

void vemba_callee_session::reset() {
    vemba_call_session::reset();
    if (manager_) manager_->get_call_ui_notifier()->repostState();
    call_ = nullptr;
}

void vemba_callee_session::initialize(const std::string& peer_jid,
                                      const std::string& peer_display_name,
                                      const std::string& peer_account_id,
                                      const std::string& session_id, bool in_foreground) {
    peer_jid_ = peer_jid;
    peer_ = stack::xmpp::Jid(peer_jid);
    const std::string name = contact_name(peer_account_id);
    // The name the caller gives itself never stands alone: a stranger shows
    // by the address the server stamped, marked, with that name beside it.
    peer_display_name_ =
        name.empty() ? zindrok::peer_name::stranger(peer_.BareStr(), peer_display_name) : name;
    peer_account_id_ = peer_account_id;
    session_id_ = session_id;
    foreground_ = in_foreground;
    ZK_LOG_INFO(jingle, "callid used: %s", get_call_id().c_str());
}

void vemba_callee_session::refresh_peer_name() {
    if (peer_account_id_.empty()) return;
    const std::string name = contact_name(peer_account_id_);
    if (name.empty() || name == peer_display_name_) return;
    ZK_LOG_DEBUG(jingle, "The caller %s is the contact \"%s\"", peer_account_id_.c_str(),
                 name.c_str());
    peer_display_name_ = name;
    const bool ringing = machine_ && std::dynamic_pointer_cast<callee_state_initiate_received>(
                                         machine_->get_current_call_state()) != nullptr;
    if (ringing && manager_) {
        manager_->get_call_ui_notifier()->notifyIncoming(*this);
    }
}

void vemba_callee_session::handle_xmpp_stanza_initiate(cricket::Call* call,
                                                       cricket::Session* session, int32_t) {
    if (session == nullptr || !manager_) return;
    const std::string sender = session->remote_name();
    if (is_in_call() && sender != peer_jid_) {
        if (call != nullptr) call->RejectSession(session);
        ZK_LOG_DEBUG(jingle,
                     "vemba_session_manager received 3rd party's %s initiate while in call %s",
                     sender.c_str(), peer_jid_.c_str());
        return;
    }
    if (auto collector = stats()) {
        collector->log_time("time_initiate_recved", peer_jid_);
        collector->log_to_server(zindrok::stats_collector::info, "call_initiate_recved=1",
                                 peer_jid_);
    }
    manager_->set_call_id(session->call_id());
    // The account is checked by the stanza handler; the name as `initialize`
    // takes it.
    const stack::xmpp::Jid caller(sender);
    initialize(sender, session->client() ? session->client()->GetRemoteIdentification() : "",
               caller_check::account_of(caller, session->account_id()), session->id().id_str,
               manager_->in_foreground());
    start_handle_call(call, session);
    const std::string version = manager_->get_peer_version(sender);
    ZK_LOG_TRACE(jingle, "vemba peer version %s", version.c_str());
    if (!version.empty() &&
        !zindrok::util::isCompatibleVersion(zindrok::util::Version(version),
                                            zindrok::util::getClientVersion())) {
        event_xmpp_stanza_initiate_received_incompatible_version();
    } else if (manager_->is_rejected_call_id(sender.substr(0, sender.find('@')),
                                             manager_->get_call_id())) {
        event_xmpp_stanza_initiate_received_with_rejected_call_id();
    } else {
        event_xmpp_stanza_initiate_received();
    }
}

void vemba_callee_session::start_handle_call(cricket::Call* call, cricket::Session* session) {
    ZK_LOG_DEBUG(jingle, "start_handle_call %s", peer_jid_.c_str());
    call_ = call;
    cricket::Session* first =
        call != nullptr && !call->sessions().empty() ? call->sessions().front() : session;
    hold_jingle_session(first);
    worker_ = vemba_session_worker::create(
        manager_, std::static_pointer_cast<vemba_call_session>(shared_session()), peer_jid_);
    worker_->create_audio_pipeline(peer_);
}

// ---- Actions ----

void vemba_callee_session::action_ui_call_error_p2p_cand_fail() {}

void vemba_callee_session::action_xmpp_stanza_send_dynamic_conf_request() {
    VEMBA_CALLEE_ACTION(action_xmpp_stanza_send_dynamic_conf_request);
    if (manager_) manager_->action_xmpp_stanza_send_dynamic_conf_request();
}

void vemba_callee_session::action_jabber_server_connect() {
    VEMBA_CALLEE_ACTION(action_jabber_server_connect);
    if (manager_) manager_->action_caller_jabber_server_connect();
}

void vemba_callee_session::action_jabber_server_disconnect() {
    VEMBA_CALLEE_ACTION(action_jabber_server_disconnect);
    if (manager_) manager_->action_caller_jabber_server_disconnect();
}

void vemba_callee_session::action_callee_ui_incoming() {
    VEMBA_CALLEE_ACTION(action_callee_ui_incoming);
    if (manager_) manager_->get_call_ui_notifier()->notifyIncoming(*this);
}

void vemba_callee_session::action_callee_ui_connecting() {
    VEMBA_CALLEE_ACTION(action_callee_ui_connecting);
    if (manager_) manager_->get_call_ui_notifier()->notifyIncoming(*this);
}

void vemba_callee_session::action_callee_ui_call_received_and_ring() {
    VEMBA_CALLEE_ACTION(action_callee_ui_call_received_and_ring);
    if (manager_) manager_->get_call_ui_notifier()->notifyIncoming(*this);
}

void vemba_callee_session::action_callee_ui_call_error_jabber_connect_fail() {
    VEMBA_CALLEE_ACTION(action_callee_ui_call_error_jabber_connect_fail);
    if (manager_) manager_->action_caller_ui_call_error_jabber_connect_fail();
}

void vemba_callee_session::action_callee_ui_call_error_waiting_initiate_timeout() {
    VEMBA_CALLEE_ACTION(action_callee_ui_call_error_waiting_initiate_timeout);
    if (manager_) manager_->action_caller_ui_call_error_jabber_connect_fail();
}

void vemba_callee_session::action_callee_ui_call_error_jabber_disconnected() {
    VEMBA_CALLEE_ACTION(action_callee_ui_call_error_jabber_disconnected);
    if (manager_) {
        manager_->get_call_ui_notifier()->notifyCallEnded(peer_account_id_, peer_display_name_,
                                                          false, false);
    }
}

void vemba_callee_session::action_callee_ui_call_error_presence_unavail() {
    VEMBA_CALLEE_ACTION(action_callee_ui_call_error_presence_unavail);
    if (manager_) manager_->get_call_ui_notifier()->notifyCallError("call_str_unknown_error");
}

void vemba_callee_session::action_callee_ui_call_missed() {
    VEMBA_CALLEE_ACTION(action_callee_ui_call_missed);
    if (manager_) {
        manager_->get_call_ui_notifier()->notifyCallEnded(peer_account_id_, peer_display_name_,
                                                          true, !foreground_);
    }
}

void vemba_callee_session::action_callee_ui_call_error_timeout_push() {
    VEMBA_CALLEE_ACTION(action_callee_ui_call_error_timeout_push);
    action_callee_ui_call_missed();
}

void vemba_callee_session::action_callee_xmpp_stanza_send_accept() {
    VEMBA_CALLEE_ACTION(action_callee_xmpp_stanza_send_accept);
    if (!manager_) return;
    const std::string candidates = manager_->p2p().local_candidates();
    if (call_ == nullptr || call_->sessions().empty()) {
        ZK_LOG_WARN(jingle, "no incoming call to accept");
        return;
    }
    hold_jingle_session(call_->sessions().front());
    std::unique_ptr<cricket::XmlElements> description;
    if (worker_) {
        description = worker_->create_session_description(peer_.Bare().Str(), candidates, false);
    }
    call_->AcceptSession(session_, std::move(description));
}

void vemba_callee_session::action_callee_xmpp_stanza_send_reject() {
    VEMBA_CALLEE_ACTION(action_callee_xmpp_stanza_send_reject);
    if (auto collector = stats()) collector->log_time("time_call_reject", peer_jid_);
    if (call_ == nullptr || session_ == nullptr) {
        ZK_LOG_WARN(jingle, "no incoming call to reject");
        return;
    }
    call_->RejectSession(session_);
}

void vemba_callee_session::action_callee_xmpp_stanza_send_presence() {
    VEMBA_CALLEE_ACTION(action_callee_xmpp_stanza_send_presence);
    if (!manager_) return;
    if (xmpp::PresenceSender* sender = manager_->send_presence("")) sender->start();
}

void vemba_callee_session::action_callee_ui_call_error_dyn_conf_timeout() {
    VEMBA_CALLEE_ACTION(action_callee_ui_call_error_dyn_conf_timeout);
    if (manager_) manager_->post_call_error("call_str_insufficient_network_error");
    if (auto collector = stats()) {
        collector->log_to_server(zindrok::stats_collector::info, "dyn_conf=timeout", "");
    }
}

void vemba_callee_session::action_stats_callee_start() {
    VEMBA_CALLEE_ACTION(action_stats_callee_start);
    if (auto collector = stats()) {
        collector->reopen_socket();
        collector->start_call_data(get_call_id(), peer_jid_, zindrok::call_data::callee, "");
    }
    if (manager_) manager_->on_call_started();
}

void vemba_callee_session::action_lock_network() {
    VEMBA_CALLEE_ACTION(action_lock_network);
    if (manager_) manager_->action_lock_network();
}

void vemba_callee_session::action_cache_rejected_call() {
    VEMBA_CALLEE_ACTION(action_cache_rejected_call);
    if (manager_) {
        manager_->add_to_rejected_call_id_list(peer_jid_.substr(0, peer_jid_.find('@')),
                                               manager_->get_call_id());
    }
}

// ---- Events ----

void vemba_callee_session::event_user_end_call() {
    if (machine_) machine_->event_user_end_call();
}

void vemba_callee_session::event_push_notification_received_user_accepted() {
    ZK_LOG_INFO(jingle, "%s: push notification received and user accepted. callid used: %s",
                "vemba::vemba_callee_session::event_push_notification_received_user_accepted",
                get_call_id().c_str());
    if (machine_) machine_->event_push_notification_received_user_accepted();
}

void vemba_callee_session::event_user_accept_call() {
    if (!machine_) return;
    if (manager_ && manager_->p2p().p2p_state_machine()) {
        machine_->event_user_accept_call(
            manager_->p2p().p2p_state_machine()->get_current_call_state());
    } else {
        machine_->event_user_accept_call();
    }
}

void vemba_callee_session::event_xmpp_stanza_dynamic_conf_reply() {
    if (!machine_) return;
    std::shared_ptr<vemba_call_state> p2p_state;
    if (manager_ && manager_->p2p().p2p_state_machine()) {
        p2p_state = manager_->p2p().p2p_state_machine()->get_current_call_state();
    }
    machine_->event_xmpp_stanza_dynamic_conf_reply(p2p_state);
}

#define VEMBA_CALLEE_EVENT(event)        \
    void vemba_callee_session::event() { \
        if (machine_) machine_->event(); \
    }
VEMBA_CALLEE_EVENT(event_jabber_server_connected)
VEMBA_CALLEE_EVENT(event_jabber_server_disconnected)
VEMBA_CALLEE_EVENT(event_push_notification_received)
VEMBA_CALLEE_EVENT(event_xmpp_stanza_initiate_received)
VEMBA_CALLEE_EVENT(event_xmpp_stanza_initiate_received_incompatible_version)
VEMBA_CALLEE_EVENT(event_xmpp_stanza_initiate_received_with_rejected_call_id)
VEMBA_CALLEE_EVENT(event_xmpp_stanza_terminate_with_accept_received)
VEMBA_CALLEE_EVENT(event_xmpp_stanza_terminate_received)
VEMBA_CALLEE_EVENT(event_xmpp_stanza_presence_unavail_received)
VEMBA_CALLEE_EVENT(event_p2p_cands_succ)
VEMBA_CALLEE_EVENT(event_p2p_cands_fail)
VEMBA_CALLEE_EVENT(event_p2p_cands_udp_fail)
VEMBA_CALLEE_EVENT(event_p2p_negotiation_succ)
VEMBA_CALLEE_EVENT(event_p2p_negotiation_fail)
VEMBA_CALLEE_EVENT(event_timeout_push_notification_received)
#undef VEMBA_CALLEE_EVENT

#undef VEMBA_CALLEE_ACTION

}  // namespace vemba
