#include "client_core/session/xmpp/processor_call_control.h"

#include <memory>

#include "client_base/log/vemba_log.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/session/animation/animation_manager.h"
#include "client_core/session/xmpp/processor_impl.h"
#include "client_core/session/xmpp/processor_internal.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::xmpp {

void ProcessorCallControl::attachAudioMode() {
    if (audio::AudioModeManager* audio = processor::audioMode()) {
        audio->addListener(&ProcessorImpl::AudioModeChangedCallback, &processor_);
        audio->init();
        audio->setSpeakerOn(false);
    }
}

void ProcessorCallControl::audioModeChanged(bool speaker, bool muted, bool flag) {
    ZK_LOG_TRACE(jingle, "Audio Mode Change Callback speaker %d, mute %d", speaker ? 1 : 0,
                 muted ? 1 : 0);
    auto changed = std::make_shared<CatalogueMessage<event::AUDIO_MODE_CHANGED_TYPE>>(0);
    changed->mutable_payload()->set_speaker_on(speaker);
    changed->mutable_payload()->set_muted(muted);
    changed->mutable_payload()->set_mode_flag(flag);
    messaging::postMessage("jingle", changed);
}

void ProcessorCallControl::handleAudioControl(const messaging::MsgPtr& message) {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    const auto* payload = messaging::payloadOf<AudioControlPayload>(*message);
    audio::AudioModeManager* audio = processor::audioMode();
    if (payload == nullptr || audio == nullptr) return;
    if (payload->has_speaker_on()) audio->setSpeakerOn(payload->speaker_on());
    if (payload->has_muted()) audio->setMuted(payload->muted());
}

bool ProcessorCallControl::isInCall() const {
    return processor_.sessionManager_ && processor_.sessionManager_->is_in_call();
}

void ProcessorCallControl::makeCall(const messaging::MsgPtr& message) {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    const auto& payload = processor::payloadOrDefault<message::MAKE_CALL_TYPE>(*message);
    if (payload.has_display_name()) {
        ZK_LOG_TRACE(jingle, "Make call to %s", payload.display_name().c_str());
    }
    if (processor_.sessionManager_) {
        processor_.sessionManager_->event_user_make_call(payload.account_id(),
                                                         payload.display_name());
    }
}

void ProcessorCallControl::acceptCall() {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    if (processor_.sessionManager_) processor_.sessionManager_->accept_call();
}

void ProcessorCallControl::endCall() {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    if (processor_.sessionManager_) processor_.sessionManager_->end_call();
}

void ProcessorCallControl::addVideo() {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    if (processor_.sessionManager_) processor_.sessionManager_->add_video();
}

void ProcessorCallControl::removeVideo() {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    if (processor_.sessionManager_) processor_.sessionManager_->remove_video();
}

void ProcessorCallControl::switchCamera() {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    if (processor_.sessionManager_) processor_.sessionManager_->switch_camera();
}

void ProcessorCallControl::toForeground() {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    if (processor_.client_ != nullptr && isInCall()) processor_.sessionManager_->enter_foreground();
}

void ProcessorCallControl::videoAnimation() {
    VEMBA_DCHECK_THREAD(processor_.isCurrentThread());
    animation::AnimationManager* animations = animation::AnimationManager::getInstance();
    if (animations == nullptr || animations->isActive()) return;
    if (!animation::AnimationManager::isFeatureAvailable("kiss")) {
        ZK_LOG_INFO(jingle, "Feature %s not supported", "kiss");
    } else if (processor_.sessionManager_) {
        processor_.sessionManager_->send_item_stats();
    }
    animations->handleRequest();
}

}  // namespace zindrok::xmpp
