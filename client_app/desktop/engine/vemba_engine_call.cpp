#include "client_app/desktop/engine/vemba_engine_call.h"

#include "client_base/log/vemba_log.h"
#include "client_core/session/account/user_info.h"

namespace zindrok::vemba_pc {

namespace msg = xmpp::message;
namespace ev = xmpp::event;
using xmpp::MediaSessionPayload;

namespace {

template <int32_t N>
void post_account_request(const std::string& account_id) {
    post_request<N>([&](MediaSessionPayload& p) { p.set_account_id(account_id); });
}

// The call events the core sends once a ringing call was taken up or ended.
bool moves_past_the_ringing(int32_t type) {
    switch (type) {
        case ev::SEND_CALL_ACCEPTED_TYPE:
        case ev::AUDIO_IN_INITIALIZATION_TYPE:
        case ev::AUDIO_IN_PROGRESS_TYPE:
        case ev::AUDIO_VIDEO_IN_PROGRESS_TYPE:
        case ev::AUDIO_2WAY_VIDEO_IN_PROGRESS_TYPE:
        case ev::CALL_DISCONNECTING_TYPE:
        case ev::CALL_ERROR_TYPE:
        case ev::MISSED_CALL_TYPE:
        case ev::CALLEE_MISSED_CALL_TYPE:
        case ev::SEND_CALL_INVITATION_TYPE:
            return true;
        default:
            return false;
    }
}

}  // namespace

void VembaEngineCall::make_call(const std::string& account_id, const std::string& display_name) {
    // Calling oneself rings nowhere and leaves a missed and an empty call.
    const zindrok::xmpp::UserInfo* user = zindrok::xmpp::UserInfo::getInstance();
    if (user != nullptr && !account_id.empty() && account_id == user->getAccountId()) {
        ZK_LOG_WARN(win_engine, "%s: %s is the user's own account; not called",
                    "VembaEngineCall::make_call", account_id.c_str());
        return;
    }
    post_request<msg::MAKE_CALL_TYPE>([&](MediaSessionPayload& p) {
        p.set_account_id(account_id);
        p.set_display_name(display_name);
    });
}

void VembaEngineCall::accept_call(const std::string& account_id) {
    answered_account_id_ = account_id;
    post_account_request<msg::ACCEPT_CALL_TYPE>(account_id);
}

void VembaEngineCall::reject_call(const std::string& account_id) {
    post_account_request<msg::REJECT_CALL_TYPE>(account_id);
}

void VembaEngineCall::terminate_call(const std::string& account_id) {
    video_sending = false;
    muted = false;
    post_account_request<msg::TERMINATE_CALL_TYPE>(account_id);
}

void VembaEngineCall::add_video(const std::string& account_id) {
    video_sending = true;
    post_account_request<msg::ADD_VIDEO_TYPE>(account_id);
}

void VembaEngineCall::remove_video(const std::string& account_id) {
    video_sending = false;
    post_account_request<msg::REMOVE_VIDEO_TYPE>(account_id);
}

void VembaEngineCall::audio_control(bool mute) {
    post_request<msg::AUDIO_CONTROL_TYPE>([&](xmpp::AudioControlPayload& p) { p.set_muted(mute); });
}

void VembaEngineCall::acknowledge_call_error() { post_request<msg::ACKNOWLEDGE_CALLERROR_TYPE>(); }

void VembaEngineCall::clear_missed_call() { post_request<msg::CLEAR_MISSED_CALL_TYPE>(); }

void VembaEngineCall::reset() {
    answered_account_id_.clear();
    video_sending = false;
    muted = false;
    in_call = false;
}

int VembaEngineCall::handle_message(MsgPtr event) {
    if (!event) return 0;
    const messaging::Message& e = *event;
    if (e.type() == ev::CALL_RECEIVED_TYPE) {
        const auto* call = xmpp::payloadFor<ev::CALL_RECEIVED_TYPE>(e);
        if (call != nullptr && !answered_account_id_.empty() &&
            call->account_id() == answered_account_id_) {
            ZK_LOG_INFO(win_engine, "The ringing of %s repeats after the answer: not a new call",
                        call->account_id().c_str());
            return 0;
        }
    } else if (moves_past_the_ringing(e.type())) {
        answered_account_id_.clear();
    }
    auto set_in_call = [this](bool value) {
        return [this, value](const auto&) { in_call = value; };
    };
    switch (e.type()) {
        case ev::SEND_CALL_INVITATION_TYPE:
            return deliver_event<ev::SEND_CALL_INVITATION_TYPE>(
                e, on_send_call_invitation, set_in_call(true), [&](const MediaSessionPayload& p) {
                    ZK_LOG_DEBUG(win_engine, "Send a call invitation to %s:%s",
                                 p.display_name().c_str(), p.account_id().c_str());
                    return on_send_call_invitation(p.display_name(), p.account_id());
                });
        case ev::CALL_RECEIVED_TYPE:
            return deliver_event<ev::CALL_RECEIVED_TYPE>(
                e, on_call_received, set_in_call(true), [&](const MediaSessionPayload& p) {
                    ZK_LOG_DEBUG(win_engine, "Received a call from %s:%s", p.display_name().c_str(),
                                 p.account_id().c_str());
                    return on_call_received(p.display_name(), p.account_id());
                });
        case ev::CALL_ERROR_TYPE:
            return deliver_event<ev::CALL_ERROR_TYPE>(
                e, on_call_error, set_in_call(false),
                [&](const xmpp::OptionalPayload& p) { return on_call_error(p.text()); });
        case ev::SEND_CALL_ACCEPTED_TYPE:
            return deliver_event<ev::SEND_CALL_ACCEPTED_TYPE>(
                e, on_send_call_accepted, [&](const auto&) { return on_send_call_accepted(); });
        case ev::AUDIO_IN_PROGRESS_TYPE:
            return deliver_event<ev::AUDIO_IN_PROGRESS_TYPE>(
                e, on_audio_in_progress, set_in_call(true), [&](const MediaSessionPayload& p) {
                    return on_audio_in_progress(p.display_name(), p.account_id(), p.muted());
                });
        case ev::AUDIO_VIDEO_IN_PROGRESS_TYPE:
            return deliver_event<ev::AUDIO_VIDEO_IN_PROGRESS_TYPE>(
                e, on_audio_video_in_progress, [&](const MediaSessionPayload& p) {
                    return on_audio_video_in_progress(p.display_name(), p.account_id(),
                                                      p.animation_available(), p.direction());
                });
        case ev::AUDIO_2WAY_VIDEO_IN_PROGRESS_TYPE:
            return deliver_event<ev::AUDIO_2WAY_VIDEO_IN_PROGRESS_TYPE>(
                e, on_audio_2way_video_in_progress, [&](const MediaSessionPayload& p) {
                    return on_audio_2way_video_in_progress(p.display_name(), p.direction());
                });
        case ev::AUDIO_IN_INITIALIZATION_TYPE:
            return deliver_event<ev::AUDIO_IN_INITIALIZATION_TYPE>(
                e, on_audio_in_initialization,
                [&](const auto&) { return on_audio_in_initialization(); });
        case ev::MISSED_CALL_TYPE:
            return deliver_event<ev::MISSED_CALL_TYPE>(
                e, on_missed_call, set_in_call(false),
                [&](const auto&) { return on_missed_call(); });
        case ev::NETWORK_LOW_BANDWIDTH_TYPE:
            return deliver_event<ev::NETWORK_LOW_BANDWIDTH_TYPE>(
                e, on_network_low_bandwidth,
                [&](const auto&) { return on_network_low_bandwidth(); });
        case ev::NETWORK_HIGH_BANDWIDTH_TYPE:
            return deliver_event<ev::NETWORK_HIGH_BANDWIDTH_TYPE>(
                e, on_network_high_bandwidth,
                [&](const auto&) { return on_network_high_bandwidth(); });
        case ev::IN_CALL_ALERT_TYPE:
            return deliver_event<ev::IN_CALL_ALERT_TYPE>(
                e, on_in_call_alert, [&](const xmpp::InCallAlertPayload& p) {
                    return on_in_call_alert(p.type(), p.text(), p.hide(), p.level());
                });
        case ev::AUDIO_MODE_CHANGED_TYPE:
            return deliver_event<ev::AUDIO_MODE_CHANGED_TYPE>(
                e, on_audio_mode_changed,
                [this](const xmpp::AudioModePayload& p) { muted = p.muted(); },
                [&](const xmpp::AudioModePayload& p) { return on_audio_mode_changed(p.muted()); });
        case ev::CALL_DISCONNECTING_TYPE:
            return deliver_event<ev::CALL_DISCONNECTING_TYPE>(
                e, on_call_disconnecting, set_in_call(false),
                [&](const auto&) { return on_call_disconnecting(); });
        case ev::CALLEE_MISSED_CALL_TYPE:
            return deliver_event<ev::CALLEE_MISSED_CALL_TYPE>(
                e, on_callee_missed_call, set_in_call(false),
                [&](const auto&) { return on_callee_missed_call(); });
        default:
            return 0;
    }
}

}  // namespace zindrok::vemba_pc
