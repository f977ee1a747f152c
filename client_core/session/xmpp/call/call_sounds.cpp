#include "client_core/session/xmpp/call/call_sounds.h"

#include "client_core/session/sound_eff/sound_eff_manager.h"

namespace vemba {

call_sounds::call_sounds() : effects_(std::make_unique<zindrok::audio::SoundEffManager>()) {}

call_sounds::~call_sounds() = default;

void call_sounds::ring_back() { effects_->ringBack(); }
void call_sounds::ring() { effects_->ring(); }
void call_sounds::in_video_call() { effects_->inVideoCall(); }
void call_sounds::in_audio_call() { effects_->inAudioCall(); }
void call_sounds::end_call() { effects_->endCall(); }
void call_sounds::idle() { effects_->idle(); }

void call_sounds::call_ended() {
    effects_->endCall();
    effects_->idle();
}

}  // namespace vemba
