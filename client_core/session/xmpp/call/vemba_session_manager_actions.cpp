// The session manager's bodies of the session actions its machines and the
// call sessions hand to it.
#include "client_base/log/vemba_log.h"
#include "client_core/common/driver/connectivity.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/network/network_manager.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/libjingle/session/phone_session_client.h"
#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"
#include "client_core/media/pipeline/audio_media_pipeline.h"
#include "client_core/media/pipeline/camera_mgr.h"
#include "client_core/media/pipeline/media_pipeline.h"
#include "client_core/media/pipeline/media_pipeline_factory.h"
#include "client_core/media/pipeline/video_capture_media_pipeline.h"
#include "client_core/media/pipeline/video_render_media_pipeline.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/host/session_host.h"
#include "client_core/session/xmpp/call/call_requests.h"
#include "client_core/session/xmpp/call/call_ui_notifier.h"
#include "client_core/session/xmpp/call/states/vemba_p2p_state_machine.h"
#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace vemba {

namespace {

std::shared_ptr<zindrok::stats_collector> stats() {
    return zindrok::stats_collector::get_instance();
}

void log_time(const char* key) {
    if (auto collector = stats()) collector->log_time(key, "");
}

zindrok::network::Connectivity* connectivity() {
    return dynamic_cast<zindrok::network::Connectivity*>(
        zindrok::driver::getDriver(zindrok::driver::kConnectivity));
}

constexpr const char* kInsufficientNetwork = "call_str_insufficient_network_error";

}  // namespace

#define VEMBA_MANAGER_ACTION(name) log_action("vemba::vemba_session_manager::" #name)

void vemba_session_manager::action_cleanup_all() {
    VEMBA_MANAGER_ACTION(action_cleanup_all);
    action_unlock_network();
    finish_call();
}

void vemba_session_manager::action_ui_navigate_back() {
    VEMBA_MANAGER_ACTION(action_ui_navigate_back);
    notifier_->repostState();
}

void vemba_session_manager::action_ui_end_call() {
    std::shared_ptr<vemba_call_session> session = get_active_session();
    notifier_->notifyCallEnded(session ? session->peer_account_id() : std::string(),
                               call_request_.display_name(), false, false);
}

void vemba_session_manager::action_ui_call_error_p2p_cand_fail() {
    VEMBA_MANAGER_ACTION(action_ui_call_error_p2p_cand_fail);
    log_time("time_local_cands_fail");
    notifier_->post(std::make_shared<zindrok::xmpp::CatalogueMessage<kCandidateFailureType>>(0));
}

void vemba_session_manager::action_start_p2p_state_machine(CALL_ROLE role, bool request_turn_only) {
    VEMBA_MANAGER_ACTION(action_start_p2p_state_machine);
    p2p_.start_p2p_state_machine(message_thread_, shared_from_this(), role, request_turn_only);
}

void vemba_session_manager::make_network_manager(bool use_udp) {
    std::weak_ptr<vemba_session_manager> weak = shared_self();
    std::shared_ptr<zindrok::messaging::MessageJingleThread> thread = message_thread_;
    p2p_.make_network_manager(use_udp, [weak, thread](const std::string& candidates) {
        // Network thread: only hand the result over.
        std::string copy = candidates;
        thread->post([weak, copy] {
            if (auto self = weak.lock()) self->on_local_candidates(copy);
        });
    });
}

void vemba_session_manager::action_p2p_get_candidates() {
    VEMBA_MANAGER_ACTION(action_p2p_get_candidates);
    log_time("time_local_cands_start");
    ZK_LOG_TRACE(jingle, "action_p2p_get_candidates ");
    if (!p2p_.has_relay()) return;
    make_network_manager(true);
}

void vemba_session_manager::action_p2p_get_tcp_candidates() {
    VEMBA_MANAGER_ACTION(action_p2p_get_tcp_candidates);
    log_time("time_local_2nd_tcp_cands_start");
    if (!p2p_.has_relay()) return;
    make_network_manager(false);
}

void vemba_session_manager::action_caller_jabber_server_connect() {
    VEMBA_MANAGER_ACTION(action_caller_jabber_server_connect);
    if (auto* connection = zindrok::session::xmppConnection()) connection->connect();
}

void vemba_session_manager::action_caller_jabber_server_disconnect() {
    VEMBA_MANAGER_ACTION(action_caller_jabber_server_disconnect);
    if (auto* connection = zindrok::session::xmppConnection()) {
        connection->disconnect();
    }
}

void vemba_session_manager::action_caller_ui_dialing() {
    VEMBA_MANAGER_ACTION(action_caller_ui_dialing);
    if (call_request_.get())
        notifier_->notifyDialing(call_request_.account_id(), call_request_.display_name());
}

void vemba_session_manager::action_caller_ui_call_error_jabber_connect_fail() {
    VEMBA_MANAGER_ACTION(action_caller_ui_call_error_jabber_connect_fail);
    auto* connection = zindrok::session::xmppConnection();
    if (connection == nullptr) return;
    if (auto collector = stats()) {
        collector->log_to_server(zindrok::stats_collector::info,
                                 "error=" + connection->get_call_error_reason(), "");
    }
    notifier_->post(connection->get_call_error_event());
}

void vemba_session_manager::action_caller_ui_call_error_jabber_disconnected() {
    VEMBA_MANAGER_ACTION(action_caller_ui_call_error_jabber_disconnected);
    notifier_->notifyCallEnded(call_request_.account_id(), call_request_.display_name(), false,
                               false);
}

void vemba_session_manager::action_caller_ui_call_error_contact_resolver_timeout() {
    VEMBA_MANAGER_ACTION(action_caller_ui_call_error_contact_resolver_timeout);
    post_call_error(kInsufficientNetwork);
    if (auto collector = stats())
        collector->log_to_server(zindrok::stats_collector::info, "contact_resolver=timeout", "");
}

void vemba_session_manager::action_caller_ui_call_error_dyn_conf_timeout() {
    VEMBA_MANAGER_ACTION(action_caller_ui_call_error_dyn_conf_timeout);
    post_call_error(kInsufficientNetwork);
    if (auto collector = stats())
        collector->log_to_server(zindrok::stats_collector::info, "dyn_conf=timeout", "");
}

void vemba_session_manager::action_caller_xmpp_stanza_request_contact_resolver() {
    VEMBA_MANAGER_ACTION(action_caller_xmpp_stanza_request_contact_resolver);
    const std::string account_id = call_request_.account_id();
    call_request_.stop_awaiting_answer();
    if (outgoing_call_request::is_device_id(account_id)) {
        on_contact_resolver_reply({account_id});
        ZK_LOG_TRACE(jingle, "Found jid %s %d, don't resolve contact", account_id.c_str(),
                     static_cast<int>(account_id.size()));
        return;
    }
    if (xmpp_client_ == nullptr) {
        // The machine's time-out reports the failure.
        ZK_LOG_WARN(jingle, "Not logged in, cannot resolve the callee's devices");
        return;
    }
    auto* task = new zindrok::xmpp::FilterContactByAccountIdTask(
        xmpp_client_, zindrok::xmpp::FilterContactByAccountIdData(account_id));
    call_request_.await_answer(task->stanza_id());
    task->start();
}

void vemba_session_manager::action_xmpp_stanza_send_dynamic_conf_request() {
    VEMBA_MANAGER_ACTION(action_xmpp_stanza_send_dynamic_conf_request);
    if (xmpp_client_ == nullptr) {
        ZK_LOG_WARN(
            jingle,
            "m_xmppClient is NULL. Probably not logged in yet, so cannot get dynamic config");
        return;
    }
    const std::string caller_address = get_caller_address();
    const bool callee_in_call = call_session_.in_call();
    const std::string session_id =
        callee_in_call ? call_session_.get()->session_id() : std::string();
    const std::string own_address = callee_in_call ? std::string() : own_full_jid();
    zindrok::xmpp::DynamicCfgTask task(xmpp_client_, is_busy(), own_address, caller_address,
                                       session_id);
    task.sendRequest();
}

void vemba_session_manager::action_xmpp_stanza_send_get_turn_server_request() {
    VEMBA_MANAGER_ACTION(action_xmpp_stanza_send_get_turn_server_request);
    if (xmpp_client_ == nullptr) return;
    zindrok::xmpp::TurnAllocTask task(xmpp_client_);
    task.sendRequest();
}

void vemba_session_manager::action_caller_start_caller_sessions() {
    VEMBA_MANAGER_ACTION(action_caller_start_caller_sessions);
    create_call();
    const std::shared_ptr<outgoing_call_request::call_request>& request = call_request_.get();
    if (!request) return;
    for (const std::string& device : request->devices) {
        if (caller_sessions_.contains(device)) continue;
        const std::string session_id = new_session_id();
        caller_sessions_.add(device, vemba_caller_session::create(message_thread_, shared_self(),
                                                                  login_.current_call(), device,
                                                                  request->display_name,
                                                                  request->account_id, session_id));
    }
}

void vemba_session_manager::action_caller_ui_call_error_contact_resolver_reply_error() {
    VEMBA_MANAGER_ACTION(action_caller_ui_call_error_contact_resolver_reply_error);
    post_call_error("call_str_account_resolver_error");
    if (auto collector = stats())
        collector->log_to_server(zindrok::stats_collector::info, "contact_resolver=error", "");
}

void vemba_session_manager::action_stats_caller_start() {
    VEMBA_MANAGER_ACTION(action_stats_caller_start);
    if (auto collector = stats()) {
        collector->reopen_socket();
        collector->start_call_data(call_id_.get(), get_caller_address(), zindrok::call_data::caller,
                                   call_request_.account_id());
        collector->log_time("time_call_start", "");
        collector->log_to_server(zindrok::stats_collector::info, "call_start=1", "");
    }
    on_call_started();
}

void vemba_session_manager::action_lock_network() {
    VEMBA_MANAGER_ACTION(action_lock_network);
    if (auto* driver = connectivity()) driver->lockNetwork();
}

void vemba_session_manager::action_unlock_network() {
    VEMBA_MANAGER_ACTION(action_unlock_network);
    if (auto* driver = connectivity()) driver->unlockNetwork();
}

void vemba_session_manager::action_sound_ringback() {
    VEMBA_MANAGER_ACTION(action_sound_ringback);
    sounds_.ring_back();
}

void vemba_session_manager::action_sound_ring() {
    VEMBA_MANAGER_ACTION(action_sound_ring);
    sounds_.ring();
}

void vemba_session_manager::action_sound_in_video_call() {
    VEMBA_MANAGER_ACTION(action_sound_in_video_call);
    sounds_.in_video_call();
}

void vemba_session_manager::action_sound_in_audio_call() {
    VEMBA_MANAGER_ACTION(action_sound_in_audio_call);
    sounds_.in_audio_call();
}

void vemba_session_manager::action_sound_end_call() {
    VEMBA_MANAGER_ACTION(action_sound_end_call);
    sounds_.end_call();
}

void vemba_session_manager::action_sound_idle() {
    VEMBA_MANAGER_ACTION(action_sound_idle);
    sounds_.idle();
}

void vemba_session_manager::action_caller_ui_end_call() {
    VEMBA_MANAGER_ACTION(action_caller_ui_end_call);
    notifier_->notifyCallEnded(call_request_.account_id(), call_request_.display_name(), false,
                               false);
}

// ---- The caller sessions' hand-offs ----

void vemba_session_manager::remove_caller_session(
    const std::shared_ptr<vemba_caller_session>& session) {
    if (!session) return;
    caller_sessions_.remove(session);
    if (caller_sessions_.empty()) __cleanup();
}

void vemba_session_manager::end_other_caller_sessions(
    const std::shared_ptr<vemba_caller_session>& session, bool with_accept) {
    if (!session) return;
    caller_sessions_.end_others(session, with_accept);
}

#undef VEMBA_MANAGER_ACTION

}  // namespace vemba
