#include "client_core/session/xmpp/call/vemba_call_session.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/network/network_manager.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/libjingle/session/call.h"
#include "client_core/libjingle/session/session.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"
#include "client_core/media/pipeline/audio_media_pipeline.h"
#include "client_core/media/pipeline/camera_mgr.h"
#include "client_core/media/pipeline/media_pipeline.h"
#include "client_core/media/pipeline/media_pipeline_factory.h"
#include "client_core/media/pipeline/video_capture_media_pipeline.h"
#include "client_core/media/pipeline/video_render_media_pipeline.h"
#include "client_core/session/host/session_host.h"
#include "client_core/session/sound_eff/sound_eff_manager.h"
#include "client_core/session/xmpp/call/call_ui_notifier.h"
#include "client_core/session/xmpp/call/states/vemba_session_manager_state_machine.h"
#include "client_core/session/xmpp/call/vemba_session_manager.h"
#include "client_core/session/xmpp/call/vemba_session_worker.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "stack/loop/thread_checker.h"

namespace vemba {

namespace xmpp = zindrok::xmpp;

namespace {

constexpr const char* kAddVideo = "add video";
constexpr const char* kRemoveVideo = "remove video";

void log_time(const char* key, const std::string& peer) {
    if (auto collector = zindrok::stats_collector::get_instance()) collector->log_time(key, peer);
}

}  // namespace

#define VEMBA_SESSION_ACTION(name) log_action("vemba::vemba_call_session::" #name)

vemba_call_session::vemba_call_session(
    const char* name, int32_t role, std::shared_ptr<zindrok::messaging::MessageJingleThread> thread,
    std::shared_ptr<vemba_session_manager> manager, cricket::Call* call, std::string peer_jid,
    std::string peer_display_name, std::string peer_account_id, std::string session_id)
    : vemba_session_action(name),
      role_(role),
      thread_(std::move(thread)),
      manager_(std::move(manager)),
      call_(call),
      session_id_(std::move(session_id)),
      peer_jid_(std::move(peer_jid)),
      peer_display_name_(std::move(peer_display_name)),
      peer_account_id_(std::move(peer_account_id)),
      peer_(peer_jid_) {
    ZK_LOG_TRACE(call_state, "vemba_call_session: %s created", name);
}

vemba_call_session::~vemba_call_session() = default;

std::shared_ptr<vemba_call_session> vemba_call_session::shared_session() {
    return std::static_pointer_cast<vemba_call_session>(shared_from_this());
}

std::string vemba_call_session::get_call_id() const {
    return manager_ ? manager_->get_call_id() : std::string();
}

void vemba_call_session::hold_jingle_session(cricket::Session* session) {
    failed_message_connection_.disconnect();
    session_ = session;
    if (session_ == nullptr) return;
    // The session outlives no call of this slot: the connection ends with
    // either side.
    std::weak_ptr<vemba_session_action> weak = weak_from_this();
    failed_message_connection_ =
        session_->SignalFailedMessage.connect([weak](const std::string& type) {
            if (auto self = std::static_pointer_cast<vemba_call_session>(weak.lock())) {
                self->on_failed_session_message(type);
            }
        });
}

void vemba_call_session::forget_jingle_session() {
    failed_message_connection_.disconnect();
    session_ = nullptr;
}

// ---- Actions passed on ----

void vemba_call_session::action_cleanup_all() {
    VEMBA_SESSION_ACTION(action_cleanup_all);
    if (manager_) manager_->finish_call();
}

void vemba_call_session::action_ui_navigate_back() {
    VEMBA_SESSION_ACTION(action_ui_navigate_back);
    if (manager_) manager_->action_ui_navigate_back();
}

void vemba_call_session::action_start_p2p_state_machine(CALL_ROLE role, bool request_turn_only) {
    VEMBA_SESSION_ACTION(action_start_p2p_state_machine);
    if (manager_) manager_->action_start_p2p_state_machine(role, request_turn_only);
}

void vemba_call_session::action_start_call_timer() {
    VEMBA_SESSION_ACTION(action_start_call_timer);
    if (manager_) manager_->start_call_timer();
}

#define VEMBA_PASS_SOUND(action)          \
    void vemba_call_session::action() {   \
        VEMBA_SESSION_ACTION(action);     \
        if (manager_) manager_->action(); \
    }
VEMBA_PASS_SOUND(action_sound_ringback)
VEMBA_PASS_SOUND(action_sound_ring)
VEMBA_PASS_SOUND(action_sound_in_video_call)
VEMBA_PASS_SOUND(action_sound_in_audio_call)
VEMBA_PASS_SOUND(action_sound_end_call)
VEMBA_PASS_SOUND(action_sound_idle)
#undef VEMBA_PASS_SOUND

void vemba_call_session::action_jabber_server_connect() {
    VEMBA_SESSION_ACTION(action_jabber_server_connect);
    if (auto* connection = zindrok::session::xmppConnection()) connection->connect();
}

void vemba_call_session::action_jabber_server_disconnect() {
    VEMBA_SESSION_ACTION(action_jabber_server_disconnect);
    if (auto* connection = zindrok::session::xmppConnection()) connection->disconnect();
}

void vemba_call_session::action_ui_call_in_progress() {
    VEMBA_SESSION_ACTION(action_ui_call_in_progress);
    if (manager_)
        manager_->get_call_ui_notifier()->post(std::make_shared<xmpp::CatalogueMessage<10067>>(0));
}

void vemba_call_session::action_ui_call_error_p2p_negotiation_fail() {
    VEMBA_SESSION_ACTION(action_ui_call_error_p2p_negotiation_fail);
    if (manager_)
        manager_->get_call_ui_notifier()->post(std::make_shared<xmpp::CatalogueMessage<10069>>(0));
}

void vemba_call_session::action_ui_end_call() {
    VEMBA_SESSION_ACTION(action_ui_end_call);
    if (manager_) manager_->get_call_ui_notifier()->notifyCallEnded(*this, false);
}

// ---- Negotiation ----

void vemba_call_session::action_p2p_start_negotiation() {
    VEMBA_SESSION_ACTION(action_p2p_start_negotiation);
    log_time("time_ice_nego_start", peer_jid_);
    std::shared_ptr<zindrok::network::network_manager> network =
        manager_ ? manager_->p2p().network_manager() : nullptr;
    if (!network) {
        // Nothing to negotiate with: the machine hears of it as a failure.
        ZK_LOG_ERROR(call_state, "no network manager for the negotiation with %s",
                     peer_jid_.c_str());
        std::shared_ptr<vemba_call_session> self = shared_session();
        thread_->post([self] { self->on_p2p_negotiation_done(nullptr); });
        return;
    }
    network->set_remote_p2p_candidates(session_ ? session_->remote_candidates().candidates
                                                : std::string());
    std::shared_ptr<vemba_call_session> self = shared_session();
    std::shared_ptr<zindrok::messaging::MessageJingleThread> thread = thread_;
    network->async_start([self, thread](std::shared_ptr<zindrok::qos::QOSController> channel) {
        // Network thread: only hand the result over.
        thread->post([self, channel] { self->on_p2p_negotiation_done(channel); });
    });
}

void vemba_call_session::on_p2p_negotiation_done(
    std::shared_ptr<zindrok::qos::QOSController> channel) {
    VEMBA_DCHECK_THREAD(on_session_thread());
    if (channel) {
        log_time("time_nego_succ", peer_jid_);
        m_net_channel = channel;
        if (std::shared_ptr<vemba_call_state_machine> machine = get_state_machine()) {
            machine->event_p2p_negotiation_succ();
        }
        if (manager_ && manager_->state_machine()) {
            manager_->state_machine()->event_p2p_negotiation_succ();
        }
    } else {
        log_time("time_nego_fail", peer_jid_);
        m_net_channel.reset();
        if (std::shared_ptr<vemba_call_state_machine> machine = get_state_machine()) {
            machine->event_p2p_negotiation_fail();
        }
    }
    if (auto collector = zindrok::stats_collector::get_instance()) collector->flush();
    std::shared_ptr<zindrok::network::network_manager> network =
        manager_ ? manager_->p2p().network_manager() : nullptr;
    if (!network) return;
    std::shared_ptr<vemba_call_session> self = shared_session();
    std::shared_ptr<zindrok::messaging::MessageJingleThread> thread = thread_;
    network->set_channel_fail_callback(
        [self, thread] { thread->post([self] { self->on_p2p_channel_no_data_timeout(); }); });
}

void vemba_call_session::on_p2p_channel_no_data_timeout() {
    VEMBA_DCHECK_THREAD(on_session_thread());
    ZK_LOG_WARN(call_state, "on_p2p_channel_no_data_timeout");
    event_user_end_call();
}

// ---- Media ----

void vemba_call_session::action_pipeline_start() {
    VEMBA_SESSION_ACTION(action_pipeline_start);
    if (!worker_) return;
    worker_->start_worker(peer_jid_, m_net_channel);
    worker_->register_pipeline_handlers();
}

void vemba_call_session::action_call_xmpp_stanza_send_terminate() {
    VEMBA_SESSION_ACTION(action_call_xmpp_stanza_send_terminate);
    if (call_ != nullptr && session_ != nullptr) call_->TerminateSession(session_, false, {});
}

void vemba_call_session::action_call_xmpp_stanza_send_terminate_with_accept() {
    VEMBA_SESSION_ACTION(action_call_xmpp_stanza_send_terminate_with_accept);
    if (call_ != nullptr && session_ != nullptr) call_->TerminateSession(session_, true, {});
}

void vemba_call_session::hold_video_request(const std::string& action) {
    zindrok::messaging::MsgPtr request;
    if (action == kAddVideo) {
        auto message = std::make_shared<xmpp::CatalogueMessage<xmpp::message::ADD_VIDEO_TYPE>>(0);
        message->mutable_payload()->set_account_id(peer_account_id_);
        request = message;
    } else if (action == kRemoveVideo) {
        auto message =
            std::make_shared<xmpp::CatalogueMessage<xmpp::message::REMOVE_VIDEO_TYPE>>(0);
        message->mutable_payload()->set_account_id(peer_account_id_);
        request = message;
    } else {
        return;
    }
    held_.emplace(cricket::Session::STATE_INPROGRESS, request);
}

void vemba_call_session::send_video_modify(const std::string& action) {
    if (session_ == nullptr) return;
    const std::string self = stack::xmpp::Jid(session_->name()).Bare().Str();
    description_.set_sender(self);
    description_.set_codecs("H264");
    description_.set_action(action);
    const bool sent = call_ == nullptr || call_->ModifySession(session_, description_);
    if (!sent) hold_video_request(action);
}

void vemba_call_session::add_video() { send_video_modify(kAddVideo); }
void vemba_call_session::remove_video() { send_video_modify(kRemoveVideo); }

void vemba_call_session::release_held_messages(int32_t session_state) {
    VEMBA_DCHECK_THREAD(on_session_thread());
    auto range = held_.equal_range(session_state);
    std::vector<zindrok::messaging::MsgPtr> due;
    for (auto it = range.first; it != range.second; ++it) due.push_back(it->second);
    held_.erase(range.first, range.second);
    for (const auto& message : due) zindrok::messaging::postMessage("jingle", message);
}

void vemba_call_session::on_failed_session_message(const std::string& type) {
    VEMBA_DCHECK_THREAD(on_session_thread());
    ZK_LOG_TRACE(call_state, "failed message: %s", type.c_str());
    if (type != "modify") return;
    const std::string action = description_.action();
    if (action.empty()) {
        ZK_LOG_WARN(call_state, "can't get action for failed message");
        return;
    }
    ZK_LOG_TRACE(call_state, "resend %s", action.c_str());
    hold_video_request(action);
}

void vemba_call_session::action_xmpp_stanza_send_accept_modify() {
    VEMBA_SESSION_ACTION(action_xmpp_stanza_send_accept_modify);
    if (!m_net_channel) {
        ZK_LOG_ERROR(call_state, "m_net_channel not ready after negotiation done");
        return;
    }
    if (call_ != nullptr && session_ != nullptr) call_->AcceptModify(session_);
}

void vemba_call_session::setup_media_channel(const std::shared_ptr<vemba_session_manager>&) {
    VEMBA_DCHECK_THREAD(on_session_thread());
    if (session_ == nullptr) return;
    std::string sender;
    std::string action;
    if (auto* client = dynamic_cast<cricket::PhoneSessionClient*>(session_->client())) {
        sender = client->video_description().sender();
        action = client->video_description().action();
    }
    if (!sender.empty()) ZK_LOG_TRACE(call_state, "sender %s", sender.c_str());
    if (!action.empty()) ZK_LOG_TRACE(call_state, "action %s", action.c_str());
    if (worker_) worker_->setup_media_channel(sender, action);
}

void vemba_call_session::switch_camera() {
    if (worker_) worker_->switch_camera();
}

void vemba_call_session::start_animation() {
    if (worker_) worker_->start_animation();
}

void vemba_call_session::enter_background() {
    if (!worker_) return;
    const int32_t direction = worker_->media_direction();
    if (direction == vemba_session_worker::kSenderOnly ||
        direction == vemba_session_worker::kTwoWay) {
        remove_video();
    }
    worker_->pause_pipelines();
}

void vemba_call_session::enter_foreground() {
    if (worker_) worker_->resume_pipelines();
}

void vemba_call_session::reset() {
    peer_jid_.clear();
    peer_display_name_.clear();
    peer_ = stack::xmpp::Jid();
    held_.clear();
    forget_jingle_session();
    if (worker_) worker_->cleanup();
    m_net_channel.reset();
}

#undef VEMBA_SESSION_ACTION

}  // namespace vemba
