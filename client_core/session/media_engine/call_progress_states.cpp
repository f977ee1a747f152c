#include "client_core/session/media_engine/call_progress_states.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/animation/animation_manager.h"
#include "client_core/session/media_engine/state_catalogue.h"

namespace zindrok::xmpp {
namespace {

constexpr int32_t kAudioOnlyType = 10026;
constexpr int32_t kOneWayVideoType = 10027;
constexpr int32_t kTwoWayVideoType = 10028;
constexpr int32_t kAnimationControlType = 10113;

bool animationAvailable() {
    return animation::AnimationManager::isFeatureAvailable(
        animation::AnimationManager::kFeatureKey);
}

}  // namespace

UIAudioInProgressState::UIAudioInProgressState() : UICallState(state_id::kAudioInProgress) {}

UIStatePtr UIAudioInProgressState::handle(int32_t type, const messaging::MsgPtr& message) {
    UIStatePtr common = UICallState::handle(type, message);
    if (common.get() != this) return common;
    if (!message) return self();
    if (type == kOneWayVideoType) return withTrigger<UIAudioVideoInProgressState>(message);
    return self();
}

void UIAudioInProgressState::broadcast() {
    const MediaSessionPayload& call = callOf();
    auto event = std::make_shared<CatalogueMessage<event::AUDIO_IN_PROGRESS_TYPE>>(0);
    MediaSessionPayload* payload = event->mutable_payload();
    setDeviceContactId(call.account_id(), payload);
    if (!bandwidthNotice().empty()) payload->set_text_11(bandwidthNotice());
    payload->set_account_id(call.account_id());
    payload->set_display_name(call.display_name());
    setAudioMode("UIAudioInProgressState", payload);
    payload->set_animation_available(animationAvailable());
    messaging::postMessage("ui", event);
}

bool UIVideoInProgressState::handleVideoRow(int32_t type, const messaging::MsgPtr& message) {
    switch (type) {
        case event::AUDIO_MODE_CHANGED_TYPE:
            // The copy for the user interface is the base's. The desktop's
            // audio-mode driver announces every change with the flag false,
            // so there is no mode to ask for here.
            return true;
        case event::VIDEO_MODE_CHANGED_TYPE: {
            const auto* camera = payloadFor<event::VIDEO_MODE_CHANGED_TYPE>(*message);
            if (camera == nullptr) return true;
            auto event = std::make_shared<CatalogueMessage<event::VIDEO_MODE_CHANGED_TYPE>>(0);
            event->mutable_payload()->set_video_mode(camera->video_mode());
            messaging::postMessage("ui", event);
            return true;
        }
        case kAnimationControlType: {
            const auto* control = payloadFor<kAnimationControlType>(*message);
            if (control == nullptr) return true;
            animationFlag_ = control->animation_flag();
            auto event = std::make_shared<CatalogueMessage<event::DISPLAY_ANIMATION_TYPE>>(0);
            event->mutable_payload()->set_animation_flag(animationFlag_);
            messaging::postMessage("ui", event);
            return true;
        }
        default:
            return false;
    }
}

template <int32_t Event>
void UIVideoInProgressState::postProgress() {
    const MediaSessionPayload& call = callOf();
    auto event = std::make_shared<CatalogueMessage<Event>>(0);
    MediaSessionPayload* payload = event->mutable_payload();
    payload->set_flag_16(animationFlag_);
    payload->set_account_id(call.account_id());
    payload->set_direction(call.direction());
    payload->set_display_name(call.display_name());
    setAudioMode(getName().c_str(), payload);
    payload->set_video_state(call.video_state());
    if (!bandwidthNotice().empty()) payload->set_text_11(bandwidthNotice());
    payload->set_animation_available(animationAvailable());
    messaging::postMessage("ui", event);
}

UIAudioVideoInProgressState::UIAudioVideoInProgressState()
    : UIVideoInProgressState(state_id::kAudioVideoInProgress) {}

UIStatePtr UIAudioVideoInProgressState::handle(int32_t type, const messaging::MsgPtr& message) {
    UIStatePtr common = UICallState::handle(type, message);
    if (common.get() != this) return common;
    if (!message) return self();
    switch (type) {
        case kAudioOnlyType: {
            UIStatePtr next = withTrigger<UIAudioInProgressState>(message);
            // An audio call shows no animation and no warning.
            if (animation::AnimationManager* animations =
                    animation::AnimationManager::getInstance()) {
                animations->stopAll();
            }
            return next;
        }
        case kOneWayVideoType:
            // Same state number: the engine keeps this state.
            return withTrigger<UIAudioVideoInProgressState>(message);
        case kTwoWayVideoType:
            return withTrigger<UIAudio2WayVideoInProgressState>(message);
        default:
            handleVideoRow(type, message);
            return self();
    }
}

void UIAudioVideoInProgressState::broadcast() {
    ZK_LOG_TRACE(jingle, "UIAudioVideoInProgress() %s", callOf().account_id().c_str());
    postProgress<event::AUDIO_VIDEO_IN_PROGRESS_TYPE>();
}

UIAudio2WayVideoInProgressState::UIAudio2WayVideoInProgressState()
    : UIVideoInProgressState(state_id::kAudio2WayVideoInProgress) {}

UIStatePtr UIAudio2WayVideoInProgressState::handle(int32_t type, const messaging::MsgPtr& message) {
    UIStatePtr common = UICallState::handle(type, message);
    if (common.get() != this) return common;
    if (!message) return self();
    switch (type) {
        case kOneWayVideoType:
            return withTrigger<UIAudioVideoInProgressState>(message);
        case kTwoWayVideoType:
            return withTrigger<UIAudio2WayVideoInProgressState>(message);
        case event::CALL_ERROR_TYPE: {
            const auto* error = payloadFor<event::CALL_ERROR_TYPE>(*message);
            if (error == nullptr) return self();
            return makeCallErrorState(error->text(), message);
        }
        default:
            handleVideoRow(type, message);
            return self();
    }
}

void UIAudio2WayVideoInProgressState::broadcast() {
    const MediaSessionPayload& call = callOf();
    ZK_LOG_TRACE(jingle, "UIAudio2WayVideoInProgress() %s with direction %d",
                 call.account_id().c_str(), static_cast<int>(call.direction()));
    postProgress<event::AUDIO_2WAY_VIDEO_IN_PROGRESS_TYPE>();
}

}  // namespace zindrok::xmpp
