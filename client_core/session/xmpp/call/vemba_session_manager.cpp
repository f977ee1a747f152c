#include "client_core/session/xmpp/call/vemba_session_manager.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/libjingle/session/call.h"
#include "client_core/libjingle/session/phone_session_client.h"
#include "client_core/libjingle/session/session.h"
#include "client_core/libjingle/session/session_manager.h"
#include "client_core/libjingle/session/session_tasks.h"
#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"
#include "client_core/media/pipeline/audio_media_pipeline.h"
#include "client_core/media/pipeline/camera_mgr.h"
#include "client_core/media/pipeline/media_pipeline.h"
#include "client_core/media/pipeline/media_pipeline_factory.h"
#include "client_core/media/pipeline/video_capture_media_pipeline.h"
#include "client_core/media/pipeline/video_render_media_pipeline.h"
#include "client_core/session/account/config/version.h"
#include "client_core/session/host/session_host.h"
#include "client_core/session/xmpp/call/call_requests.h"
#include "client_core/session/xmpp/call/call_ui_notifier.h"
#include "client_core/session/xmpp/call/caller_check.h"
#include "client_core/session/xmpp/call/presence_tasks.h"
#include "client_core/session/xmpp/call/states/vemba_p2p_state_machine.h"
#include "client_core/session/xmpp/call/states/vemba_session_manager_state_machine.h"
#include "client_core/session/xmpp/call/vemba_call_session.h"
#include "client_core/session/xmpp/call/vemba_session_stanza_handler.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/vocabulary/vocabulary.h"
#include "stack/loop/thread_checker.h"
#include "stack/xmpp/jid.h"

namespace vemba {

using zindrok::session::XmppConnection;

namespace {

std::shared_ptr<zindrok::stats_collector> stats() {
    return zindrok::stats_collector::get_instance();
}

void log_time(const char* key) {
    if (auto collector = stats()) collector->log_time(key, "");
}

// A pushed call carries the caller's call id as the service passes it on.
bool refuse_pushed_call_id(const std::string& caller_jid, const std::string& call_id) {
    if (call_id.size() <= zindrok::xmpp::vocab::kLongestPeerCallId) return false;
    ZK_LOG_ERROR(jingle, "Push notification from %s with a call id of %zu bytes refused",
                 caller_jid.c_str(), call_id.size());
    return true;
}

}  // namespace

std::shared_ptr<vemba_session_manager> vemba_session_manager::create(
    buzz::XmppClient* client,
    std::shared_ptr<zindrok::messaging::MessageJingleReceiver> media_engine,
    std::shared_ptr<zindrok::messaging::MessageJingleThread> message_thread, int32_t start_value,
    own_identity_source identity) {
    auto manager = std::make_shared<vemba_session_manager>(
        client, std::move(media_engine), message_thread, start_value, std::move(identity));
    manager->state_machine_ =
        vemba_session_manager_state_machine::create(message_thread, manager, start_value);
    manager->call_session_.set(vemba_callee_session::create(message_thread, manager));
    // The connection callbacks hold the manager weakly: it may go first.
    if (XmppConnection* connection = zindrok::session::xmppConnection()) {
        std::weak_ptr<vemba_session_manager> weak = manager;
        connection->set_connected_callback([weak] {
            if (auto self = weak.lock()) self->on_jabber_server_connected();
        });
        connection->set_disconnected_callback([weak] {
            if (auto self = weak.lock()) self->on_jabber_server_disconnected();
        });
    }
    call_reply_receiver::set_instance(manager);
    return manager;
}

std::shared_ptr<vemba_session_manager> vemba_session_manager::get_instance() {
    return std::dynamic_pointer_cast<vemba_session_manager>(call_reply_receiver::get_instance());
}

vemba_session_manager::vemba_session_manager(
    buzz::XmppClient* client,
    std::shared_ptr<zindrok::messaging::MessageJingleReceiver> media_engine,
    std::shared_ptr<zindrok::messaging::MessageJingleThread> message_thread, int32_t,
    own_identity_source identity)
    : vemba_session_action("Session Manager"),
      xmpp_client_(client),
      media_engine_(std::move(media_engine)),
      message_thread_(std::move(message_thread)),
      identity_(std::move(identity)),
      notifier_(call_ui_notifier::create(media_engine_)) {}

vemba_session_manager::~vemba_session_manager() { stopListening(); }

std::shared_ptr<vemba_session_manager> vemba_session_manager::shared_self() {
    return std::static_pointer_cast<vemba_session_manager>(shared_from_this());
}

void vemba_session_manager::set_xmpp_client(buzz::XmppClient* client) { xmpp_client_ = client; }

bool vemba_session_manager::is_busy() const { return state_machine_ && state_machine_->is_busy(); }

bool vemba_session_manager::is_in_call() { return call_session_.in_call() || is_busy(); }

bool vemba_session_manager::call_under_way() { return is_in_call(); }

std::shared_ptr<vemba_call_session> vemba_session_manager::get_active_session() {
    if (is_busy() && caller_sessions_.size() == 1) return caller_sessions_.first();
    if (call_session_.in_call()) return call_session_.get();
    return nullptr;
}

std::shared_ptr<vemba_call_session> vemba_session_manager::get_any_session() const {
    if (!caller_sessions_.empty()) return caller_sessions_.first();
    return call_session_.get();
}

std::shared_ptr<vemba_caller_session> vemba_session_manager::find_caller_session(
    const std::string& address) const {
    return caller_sessions_.find(address);
}

std::string vemba_session_manager::new_session_id() {
    log_action("vemba::vemba_session_manager::new_session_id");
    return call_id_.new_session_id();
}

void vemba_session_manager::set_peer_version(const std::string& jid, const std::string& version) {
    version_map_.set(jid, version);
}

std::string vemba_session_manager::get_peer_version(const std::string& jid) const {
    return version_map_.get(jid);
}

std::string vemba_session_manager::own_full_jid() const { return identity().full_jid(); }

std::string vemba_session_manager::get_caller_address() {
    if (is_busy()) return own_full_jid();
    if (call_session_.in_call()) return call_session_.get()->peer_jid();
    return std::string();
}

void vemba_session_manager::post_call_error(const std::string& key) {
    auto message =
        std::make_shared<zindrok::xmpp::CatalogueMessage<zindrok::xmpp::event::CALL_ERROR_TYPE>>(0);
    message->mutable_payload()->set_text(key);
    notifier_->post(message);
}

zindrok::xmpp::PresenceSender* vemba_session_manager::send_presence(const std::string& address) {
    if (xmpp_client_ == nullptr) return nullptr;
    zindrok::xmpp::Status status;
    status.jid = xmpp_client_->jid();
    status.available = true;
    status.version = zindrok::util::getClientVersionString();
    auto* sender = new zindrok::xmpp::PresenceSender(xmpp_client_, xmpp_client_->jid().Str());
    if (address.empty()) {
        sender->Send(status);
    } else {
        sender->SendDirected(stack::xmpp::Jid(address), status);
    }
    return sender;
}

// ---- Entry events ----

void vemba_session_manager::event_user_make_call(const std::string& account_id,
                                                 const std::string& display_name) {
    VEMBA_DCHECK_THREAD(on_message_thread());
    if (account_id.empty()) return;
    if (call_session_.in_call()) return;
    if (is_busy()) return;
    __cleanup();
    if (login_.phone_session_client()) {
        login_.phone_session_client()->SetLocalIdentification(identity().display_name);
    }
    call_id_.start_new();
    ZK_LOG_INFO(jingle, "callid used: %s", call_id_.get().c_str());
    call_request_.start(account_id, display_name);
    state_machine_->event_user_make_call();
}

void vemba_session_manager::end_call() {
    VEMBA_DCHECK_THREAD(on_message_thread());
    log_time("time_call_terminate");
    if (is_busy()) {
        state_machine_->event_user_end_call();
        std::vector<std::shared_ptr<vemba_caller_session>> legs = caller_sessions_.legs();
        for (size_t i = 0; i < legs.size(); ++i) {
            if (i + 1 == legs.size()) {
                legs[i]->event_user_end_call();
            } else {
                legs[i]->event_multi_call_end_session();
            }
        }
    } else if (call_session_.in_call()) {
        call_session_.get()->event_user_end_call();
    }
}

void vemba_session_manager::accept_call() {
    VEMBA_DCHECK_THREAD(on_message_thread());
    log_time("time_call_accept");
    if (auto callee = call_session_.callee()) {
        callee->event_user_accept_call();
    }
}

void vemba_session_manager::add_video() {
    if (auto session = get_active_session()) session->add_video();
}
void vemba_session_manager::remove_video() {
    if (auto session = get_active_session()) session->remove_video();
}
void vemba_session_manager::switch_camera() {
    if (auto session = get_active_session()) session->switch_camera();
}
void vemba_session_manager::enter_background() {
    if (auto session = get_active_session()) session->enter_background();
}
void vemba_session_manager::enter_foreground() {
    if (auto session = get_active_session()) session->enter_foreground();
}

void vemba_session_manager::send_item_stats() {
    if (xmpp_client_ == nullptr) return;
    std::shared_ptr<vemba_call_session> session = get_active_session();
    if (!session) return;
    const std::string self = stack::xmpp::Jid(identity().device_username).Bare().Str();
    const std::string peer = stack::xmpp::Jid(session->peer_jid()).Bare().Str();
    zindrok::xmpp::VembaItemStatsData data;
    data.sequence = zindrok::messaging::MessageRouter::nextSequence();
    data.name = "kiss";
    data.session_id = call_id_.get();
    data.caller = is_busy() ? self : peer;
    data.callee = is_busy() ? peer : self;
    {
        zindrok::xmpp::VembaItemStatsTask task(xmpp_client_, data);
        task.sendRequest();
    }
    session->start_animation();
}

std::shared_ptr<vemba_callee_session> vemba_session_manager::callee_session_for_new_call() {
    if (call_session_.in_call() || is_busy()) return nullptr;
    if (!call_session_.get()) {
        call_session_.set(vemba_callee_session::create(message_thread_, shared_self()));
    }
    return call_session_.callee();
}

void vemba_session_manager::event_receive_xmpp_initiate(cricket::Call*, cricket::Session* session,
                                                        int32_t) {
    VEMBA_DCHECK_THREAD(on_message_thread());
    ZK_LOG_TRACE(jingle, "vemba_session_manager event_receive_xmpp_initiate");
    if (session == nullptr) return;
    const std::string remote = session->remote_name();
    std::shared_ptr<vemba_callee_session> callee = callee_session_for_new_call();
    if (!callee) {
        ZK_LOG_DEBUG(jingle, "vemba_session_manager: received xmpp initiate while in call");
        return;
    }
    call_id_.set(session->call_id());
    // The account is checked by the stanza handler; the name as the callee
    // session takes it.
    const stack::xmpp::Jid caller(remote);
    callee->initialize(remote,
                       session->client() ? session->client()->GetRemoteIdentification() : "",
                       caller_check::account_of(caller, session->account_id()),
                       session->id().id_str, foreground_.in_foreground());
}

void vemba_session_manager::event_receive_push_notification(const std::string& caller_jid,
                                                            const std::string& caller_name,
                                                            const std::string& call_id,
                                                            const std::string& session_id) {
    VEMBA_DCHECK_THREAD(on_message_thread());
    if (refuse_pushed_call_id(caller_jid, call_id)) return;
    if (auto collector = stats()) {
        collector->reopen_socket();
        collector->log_to_server(zindrok::stats_collector::info, "PushNote=recv&push_type=in_app",
                                 "");
    }
    log_time("time_push_recv");
    std::shared_ptr<vemba_callee_session> callee = callee_session_for_new_call();
    if (!callee) {
        ZK_LOG_DEBUG(jingle, "vemba_session_manager: received push notification while in call");
        return;
    }
    call_id_.set(call_id);
    callee->initialize(caller_jid, caller_name, caller_jid, session_id,
                       foreground_.in_foreground());
    callee->event_push_notification_received();
}

void vemba_session_manager::event_receive_push_notification_user_accepted(
    const std::string& caller_jid, const std::string& caller_name, const std::string& call_id,
    const std::string& session_id, int32_t push_server_time) {
    VEMBA_DCHECK_THREAD(on_message_thread());
    if (refuse_pushed_call_id(caller_jid, call_id)) return;
    if (auto collector = stats()) {
        collector->reopen_socket();
        collector->log_to_server(zindrok::stats_collector::info,
                                 "PushNote=recv&push_type=out_of_app", "");
    }
    log_time("time_push_recv");
    std::shared_ptr<vemba_callee_session> callee = callee_session_for_new_call();
    if (!callee) {
        ZK_LOG_DEBUG(jingle,
                     "vemba_session_manager: received push notification user accepted while in "
                     "call");
        return;
    }
    pushed_call_age_.record_push(push_server_time);
    call_id_.set(call_id);
    callee->initialize(caller_jid, caller_name, caller_jid, session_id,
                       foreground_.in_foreground());
    callee->event_push_notification_received_user_accepted();
}

// ---- Connection ----

void vemba_session_manager::shut_down() {
    __cleanup();
    login_.tear_down_jingle();
    call_session_.set(nullptr);
    p2p_.stop_p2p_state_machine();
    state_machine_.reset();
}

void vemba_session_manager::on_jabber_server_connected() {
    VEMBA_DCHECK_THREAD(on_message_thread());
    if (xmpp_client_ != nullptr)
        login_.set_up(xmpp_client_, message_thread_->loop(), shared_self(),
                      identity().display_name);
    // None after shut_down: a late notice finds nothing to drive.
    if (state_machine_) state_machine_->event_jabber_server_connected();
    if (auto callee = call_session_.callee()) {
        XmppConnection* connection = zindrok::session::xmppConnection();
        const int32_t login_time =
            connection ? connection->getServerTime() : pushed_call_age::kUnknownTime;
        ZK_LOG_DEBUG(jingle, "Push recved server time %d, server time after login %d",
                     pushed_call_age_.push_server_time(), login_time);
        if (pushed_call_age_.too_old_at(login_time)) {
            callee->event_timeout_push_notification_received();
        } else {
            ZK_LOG_DEBUG(jingle, "vemba_session_manager  callee server_conntected");
            callee->event_jabber_server_connected();
        }
    }
    ZK_LOG_DEBUG(jingle, "vemba_session_manager state is changed to: STATE_VALIDATED %p",
                 static_cast<void*>(this));
}

void vemba_session_manager::on_jabber_server_disconnected() {
    VEMBA_DCHECK_THREAD(on_message_thread());
    ZK_LOG_DEBUG(jingle, "vemba_session_manager state is changed to: STATE_CLOSED");
    login_.tear_down_jingle();
    if (state_machine_) state_machine_->event_jabber_server_disconnected();
    if (auto callee = call_session_.callee()) {
        callee->event_jabber_server_disconnected();
    }
}

void vemba_session_manager::on_contacts_updated() {
    VEMBA_DCHECK_THREAD(on_message_thread());
    if (auto callee = call_session_.callee()) {
        callee->refresh_peer_name();
    }
}

// ---- Replies and candidates ----

void vemba_session_manager::on_contact_resolver_reply(const std::vector<std::string>& user_names) {
    VEMBA_DCHECK_THREAD(on_message_thread());
    if (!call_under_way()) return;
    const own_identity self = identity();
    const std::string suffix = "@" + self.jabber_domain + "/" + self.resource;
    call_request_.set_resolved_devices(user_names, suffix);
    if (state_machine_) state_machine_->event_xmpp_stanza_contact_resolver_reply();
}

void vemba_session_manager::on_contact_resolver_reply_error() {
    VEMBA_DCHECK_THREAD(on_message_thread());
    if (state_machine_) state_machine_->event_xmpp_stanza_contact_resolver_reply_error();
}

void vemba_session_manager::on_contact_resolver_reply(const std::string& request_id,
                                                      const std::vector<std::string>& user_names) {
    VEMBA_DCHECK_THREAD(on_message_thread());
    if (vemba_session_stanza_handler_impl* handler = stanza_handler();
        handler != nullptr && handler->onCallerDevices(request_id, user_names)) {
        return;
    }
    if (call_request_.take_answer(request_id)) on_contact_resolver_reply(user_names);
}

void vemba_session_manager::on_contact_resolver_reply_error(const std::string& request_id,
                                                            bool refused) {
    VEMBA_DCHECK_THREAD(on_message_thread());
    if (vemba_session_stanza_handler_impl* handler = stanza_handler();
        handler != nullptr && handler->onCallerDevices(request_id, {})) {
        return;
    }
    // A refusal leaves the outgoing call to its time-out, as before.
    if (call_request_.take_answer(request_id) && !refused) on_contact_resolver_reply_error();
}

void vemba_session_manager::on_dynamic_conf_reply(const std::string& relay_server,
                                                  const std::string& relay_credential) {
    VEMBA_DCHECK_THREAD(on_message_thread());
    if (!call_under_way()) return;
    p2p_.on_dynamic_conf_reply(relay_server, relay_credential);
    if (auto callee = call_session_.callee()) {
        callee->event_xmpp_stanza_dynamic_conf_reply();
    }
}

void vemba_session_manager::on_turn_server_reply(const std::string& relay_server,
                                                 const std::string& relay_credential) {
    VEMBA_DCHECK_THREAD(on_message_thread());
    if (!call_under_way()) return;
    p2p_.on_turn_server_reply(relay_server, relay_credential);
}

void vemba_session_manager::on_local_candidates(const std::string& candidates) {
    VEMBA_DCHECK_THREAD(on_message_thread());
    if (!p2p_.p2p_state_machine()) return;
    std::shared_ptr<vemba_p2p_state_machine> p2p = p2p_.p2p_state_machine();
    if (!candidates.empty()) {
        log_time("time_local_cands_succ");
        p2p_.set_local_candidates(candidates);
        p2p->event_p2p_cands_succ();
        if (is_busy()) {
            for (const auto& leg : caller_sessions_.legs()) leg->event_p2p_cands_succ();
        } else if (call_session_.in_call()) {
            if (auto callee = call_session_.callee()) {
                callee->event_p2p_cands_succ();
            }
        }
        return;
    }
    p2p_.clear_local_candidates();
    // The TCP attempt was the last one: the call has no candidates at all.
    std::shared_ptr<vemba_call_state> p2p_state = p2p->get_current_call_state();
    const bool last_attempt = p2p_state && p2p_state->id() == kP2pStateCandsTcpReqSentId;
    auto session_fail = [last_attempt] { return last_attempt || p2p_link::is_udp_blocked(); };
    if (is_busy()) {
        for (const auto& leg : caller_sessions_.legs()) {
            if (session_fail()) {
                leg->event_p2p_cands_fail();
            } else {
                leg->event_p2p_cands_udp_fail();
            }
        }
    } else if (call_session_.in_call()) {
        if (auto callee = call_session_.callee()) {
            if (session_fail()) {
                callee->event_p2p_cands_fail();
            } else {
                callee->event_p2p_cands_udp_fail();
            }
        }
    }
    if (p2p_link::is_udp_blocked()) {
        p2p->event_p2p_cands_fail();
    } else {
        p2p->event_p2p_cands_udp_fail();
    }
}

}  // namespace vemba
