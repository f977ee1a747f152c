#include "client_app/desktop/drivers/sounds/sound_eff_player_windows.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>

#include "client_app/desktop/drivers/sounds/call_sounds.h"

namespace zindrok::audio {

void CallSounds::load() {
    ringTone_ = std::make_unique<QSound>(folder_ + "/ringtone.wav");
    ringBack_ = std::make_unique<QSound>(folder_ + "/ringback.wav");
    ringTone_->setLoops(QSound::Infinite);
    ringBack_->setLoops(QSound::Infinite);
}

void CallSounds::unload() {
    ringTone_.reset();
    ringBack_.reset();
}

QSound* CallSounds::sound(int kind) const {
    switch (kind) {
        case SoundEffPlayer::kRingTone:
            return ringTone_.get();
        case SoundEffPlayer::kRingBack:
            return ringBack_.get();
        default:
            return nullptr;
    }
}

void CallSounds::play(int kind) {
    QSound* s = sound(kind);
    if (s != nullptr && s->isFinished()) s->play();
}

void CallSounds::stop() {
    if (ringTone_) ringTone_->stop();
    if (ringBack_) ringBack_->stop();
}

void CallSounds::askPlaying(int kind, quintptr answer) const {
    const QSound* s = sound(kind);
    reinterpret_cast<std::atomic<int>*>(answer)->store(s != nullptr && !s->isFinished() ? 1 : 0);
}

SoundEffPlayerWindows::SoundEffPlayerWindows()
    : SoundEffPlayerWindows(QCoreApplication::applicationDirPath()) {}

SoundEffPlayerWindows::SoundEffPlayerWindows(const QString& folder)
    : sounds_(new CallSounds(folder)) {
    thread_.setObjectName("call sounds");
    sounds_->moveToThread(&thread_);
    thread_.start();
    QMetaObject::invokeMethod(sounds_, "load", Qt::BlockingQueuedConnection);
}

SoundEffPlayerWindows::~SoundEffPlayerWindows() {
    QMetaObject::invokeMethod(sounds_, "unload", Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete sounds_;
}

void SoundEffPlayerWindows::play(int kind, const std::string&) {
    if (!enabled_.load()) return;
    if (kind != kRingTone && kind != kRingBack) return;
    QMetaObject::invokeMethod(sounds_, "play", Qt::QueuedConnection, Q_ARG(int, kind));
}

void SoundEffPlayerWindows::stop() {
    QMetaObject::invokeMethod(sounds_, "stop", Qt::QueuedConnection);
}

bool SoundEffPlayerWindows::isPlaying(int kind) {
    std::atomic<int> answer{0};
    QMetaObject::invokeMethod(sounds_, "askPlaying", Qt::BlockingQueuedConnection,
                              Q_ARG(int, kind),
                              Q_ARG(quintptr, reinterpret_cast<quintptr>(&answer)));
    return answer.load() == 1;
}

}  // namespace zindrok::audio
