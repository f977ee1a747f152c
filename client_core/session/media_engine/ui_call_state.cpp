#include "client_core/session/media_engine/ui_call_state.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/media_engine/call_ending_states.h"
#include "client_core/session/media_engine/call_setup_states.h"
#include "client_core/session/media_engine/state_catalogue.h"

namespace zindrok::xmpp {
namespace {

constexpr int32_t kCallEndedType = 10020;
constexpr int32_t kLowBandwidthType = 10072;
constexpr int32_t kHighBandwidthType = 10074;
constexpr int32_t kInCallAlertType = 10104;
constexpr const char* kLowBandwidth = "Low Bandwidth";

}  // namespace

UICallState::UICallState(int32_t id) : UIState(std::string(stateName(id)), id) {}

const MediaSessionPayload& UICallState::callOf() const { return mediaSessionOf(message()); }

UIStatePtr UICallState::handle(int32_t type, const messaging::MsgPtr& message) {
    if (!message) return self();
    switch (type) {
        case message::TERMINATE_CALL_TYPE: {
            const auto* request = payloadFor<message::TERMINATE_CALL_TYPE>(*message);
            if (request == nullptr) return self();
            auto next = std::make_shared<UICallDisconnectingState>();
            next->setMessage(message);
            next->setPeerAccountId(request->account_id());
            return next;
        }
        case kCallEndedType: {
            const auto* ended = payloadFor<kCallEndedType>(*message);
            if (ended == nullptr) return self();
            auto next = std::make_shared<UICallDisconnectingState>();
            next->setMessage(message);
            next->setPeerAccountId(ended->account_id());
            next->setDisplayName(ended->display_name());
            next->setMissed(ended->missed());
            next->setBackground(ended->flag_5());
            return next;
        }
        case kLowBandwidthType: {
            bandwidthNotice_ = kLowBandwidth;
            auto event = std::make_shared<CatalogueMessage<event::NETWORK_LOW_BANDWIDTH_TYPE>>(0);
            event->mutable_payload()->set_text_4(kLowBandwidth);
            ZK_LOG_TRACE(jingle, "recv low bandwidth notification");
            messaging::postMessage("ui", event);
            return self();
        }
        case kHighBandwidthType:
            bandwidthNotice_.clear();
            ZK_LOG_TRACE(jingle, "recv high bandwidth notification");
            messaging::postMessage(
                "ui", std::make_shared<CatalogueMessage<event::NETWORK_HIGH_BANDWIDTH_TYPE>>(0));
            return self();
        case kInCallAlertType: {
            const auto* alert = payloadFor<kInCallAlertType>(*message);
            if (alert == nullptr) return self();
            ZK_LOG_TRACE(jingle, "recv InCallAlert hide: %d text: %s level: %s", alert->hide(),
                         alert->text().c_str(), alert->level().c_str());
            auto event = std::make_shared<CatalogueMessage<event::IN_CALL_ALERT_TYPE>>(0);
            InCallAlertPayload* shown = event->mutable_payload();
            shown->set_hide(alert->hide());
            shown->set_text(alert->text());
            shown->set_level(alert->level());
            shown->set_type(alert->type());
            messaging::postMessage("ui", event);
            return self();
        }
        case event::AUDIO_MODE_CHANGED_TYPE: {
            const auto* mode = payloadFor<event::AUDIO_MODE_CHANGED_TYPE>(*message);
            if (mode == nullptr) return self();
            auto event = std::make_shared<CatalogueMessage<event::AUDIO_MODE_CHANGED_TYPE>>(0);
            AudioModePayload* copy = event->mutable_payload();
            if (mode->has_speaker_on()) copy->set_speaker_on(mode->speaker_on());
            if (mode->has_muted()) copy->set_muted(mode->muted());
            if (mode->has_mode_flag()) copy->set_mode_flag(mode->mode_flag());
            messaging::postMessage("ui", event);
            return self();
        }
        default:
            return self();
    }
}

UIStatePtr generateSendCallInvitationState(const messaging::MsgPtr& message, bool push) {
    auto state = std::make_shared<UISendCallInvitationState>();
    state->setMessage(message);
    if (push) UIState::pushOnStack(state);
    return state;
}

UIStatePtr generateCallReceivedState(const messaging::MsgPtr& message) {
    auto state = std::make_shared<UICallReceivedState>();
    state->setMessage(message);
    UIState::pushOnStack(state);
    return state;
}

const MediaSessionPayload& mediaSessionOf(const messaging::MsgPtr& message) {
    if (message) {
        if (const auto* call = messaging::payloadOf<MediaSessionPayload>(*message)) return *call;
    }
    return MediaSessionPayload::default_instance();
}

void setDeviceContactId(const std::string& accountId, MediaSessionPayload* event) {
    contacts::ContactManager* manager = contacts::ContactManager::getInstance();
    if (manager == nullptr) return;
    const int32_t id = manager->getContactIdByAccountId(accountId);
    if (id != -1) event->set_device_contact_id(static_cast<int64_t>(id));
}

audio::AudioModeManager* audioModeManager() {
    return dynamic_cast<audio::AudioModeManager*>(driver::getDriver(driver::kAudioModeManager));
}

void setAudioMode(const char* who, MediaSessionPayload* event) {
    audio::AudioModeManager* audio = audioModeManager();
    if (audio == nullptr) {
        ZK_LOG_WARN(jingle, "%s: no audio-mode driver, speaker and mute left unset", who);
        return;
    }
    event->set_speaker_on(audio->isSpeakerOn());
    event->set_muted(audio->isMuted());
}

UIStatePtr makeCallErrorState(const std::string& text, const messaging::MsgPtr& trigger) {
    auto error = std::make_shared<UICallErrorState>();
    error->setErrorText(text);
    if (trigger) error->setMessage(trigger);
    return error;
}

}  // namespace zindrok::xmpp
