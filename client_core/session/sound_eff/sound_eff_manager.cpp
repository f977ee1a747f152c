#include "client_core/session/sound_eff/sound_eff_manager.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/screen_manager.h"
#include "client_core/common/driver/sound_eff_player.h"

namespace zindrok::audio {

SoundEffManager::SoundEffManager()
    : audio_mode_manager_(
          dynamic_cast<AudioModeManager*>(driver::getDriver(driver::kAudioModeManager))),
      player_(dynamic_cast<SoundEffPlayer*>(driver::getDriver(driver::kSoundEffPlayer))),
      screen_manager_(
          dynamic_cast<video::ScreenManager*>(driver::getDriver(driver::kScreenManager))) {
    if (!player_) ZK_LOG_ERROR(soundeff, "Driver SoundEffPlayer is not started");
    if (!audio_mode_manager_) ZK_LOG_ERROR(soundeff, "Driver AudioModeManager is not started");
    if (!screen_manager_) ZK_LOG_ERROR(soundeff, "Driver ScreenManager is not started");
    idle();
}

SoundEffManager::~SoundEffManager() = default;

void SoundEffManager::ring() {
    ZK_LOG_DEBUG(soundeff, "ring");
    if (audio_mode_manager_) {
        audio_mode_manager_->setMode(AudioModeManager::kRinging);
        audio_mode_manager_->setSpeakerOn(false);
        audio_mode_manager_->setMuted(false);
    }
    if (player_) player_->play(SoundEffPlayer::kRingTone, "");
    if (screen_manager_) {
        screen_manager_->keepOn();
        screen_manager_->disableAutoOff();
    }
}

void SoundEffManager::ringBack() {
    ZK_LOG_DEBUG(soundeff, "ringBack");
    if (audio_mode_manager_) {
        audio_mode_manager_->setMode(AudioModeManager::kRingback);
        audio_mode_manager_->setSpeakerOn(false);
        audio_mode_manager_->setMuted(false);
    }
    if (player_) player_->play(SoundEffPlayer::kRingBack, "");
    if (screen_manager_) {
        screen_manager_->keepOn();
        screen_manager_->disableAutoOff();
    }
}

void SoundEffManager::inAudioCall() {
    ZK_LOG_DEBUG(soundeff, "inAudioCall");
    if (player_) player_->stop();
    if (audio_mode_manager_) {
        audio_mode_manager_->setMode(AudioModeManager::kInCall);
        audio_mode_manager_->callStarted();
        // A headset keeps the loudspeaker off unless it is on already.
        const bool speaker =
            audio_mode_manager_->isSpeakerOn() ||
            !(audio_mode_manager_->isHeadsetRoute() || audio_mode_manager_->isExternalRoute());
        audio_mode_manager_->setSpeakerOn(speaker);
        audio_mode_manager_->notifyListeners(0);
    }
    if (screen_manager_) {
        screen_manager_->keepOn();
        screen_manager_->enableAutoOff();
    }
}

void SoundEffManager::inVideoCall() {
    ZK_LOG_DEBUG(soundeff, "inVideoCall");
    if (player_) player_->stop();
    if (audio_mode_manager_) audio_mode_manager_->setMode(AudioModeManager::kInCall);
    if (screen_manager_) {
        screen_manager_->keepOn();
        screen_manager_->disableAutoOff();
    }
}

void SoundEffManager::endCall() {
    ZK_LOG_DEBUG(soundeff, "endCall");
    if (player_) player_->stop();
    if (audio_mode_manager_) audio_mode_manager_->callEnded();
}

void SoundEffManager::idle() {
    ZK_LOG_DEBUG(soundeff, "idle");
    if (player_) player_->stop();
    if (audio_mode_manager_) {
        audio_mode_manager_->setMode(AudioModeManager::kIdle);
        audio_mode_manager_->setSpeakerOn(false);
        audio_mode_manager_->setMuted(false);
    }
    if (screen_manager_) {
        screen_manager_->normal();
        screen_manager_->disableAutoOff();
    }
}

}  // namespace zindrok::audio
