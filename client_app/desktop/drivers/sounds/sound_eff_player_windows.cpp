#include "client_app/desktop/drivers/sounds/sound_eff_player_windows.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <mutex>

#include "client_app/desktop/drivers/sounds/call_sounds.h"

// ThreadSanitizer cannot see the locks inside Debian's Qt that order a queued
// or blocking call: each hand-over carries its own mark, from the caller to
// the slot and, for a blocking call, back.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace zindrok::audio {

namespace {

#if defined(__SANITIZE_THREAD__)
void markHandOver(CallSounds* sounds) { __tsan_release(sounds); }
void markTakeOver(CallSounds* sounds) { __tsan_acquire(sounds); }
#else
void markHandOver(CallSounds*) {}
void markTakeOver(CallSounds*) {}
#endif

// A blocking call to the sounds' thread, ordered both ways.
void callAndWait(CallSounds* sounds, const char* method) {
    markHandOver(sounds);
    QMetaObject::invokeMethod(sounds, method, Qt::BlockingQueuedConnection);
    markTakeOver(sounds);
}

}  // namespace

void CallSounds::load() {
    markTakeOver(this);
    ringTone_ = std::make_unique<QSound>(folder_ + "/ringtone.wav");
    ringBack_ = std::make_unique<QSound>(folder_ + "/ringback.wav");
    ringTone_->setLoops(QSound::Infinite);
    ringBack_->setLoops(QSound::Infinite);
    markHandOver(this);
}

void CallSounds::unload() {
    markTakeOver(this);
    ringTone_.reset();
    ringBack_.reset();
    markHandOver(this);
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
    markTakeOver(this);
    QSound* s = sound(kind);
    if (s != nullptr && s->isFinished()) s->play();
}

void CallSounds::stop() {
    markTakeOver(this);
    if (ringTone_) ringTone_->stop();
    if (ringBack_) ringBack_->stop();
}

void CallSounds::answerPlaying() {
    markTakeOver(this);
    const QSound* s = sound(asked.load());
    playing.store(s != nullptr && !s->isFinished());
    markHandOver(this);
}

SoundEffPlayerWindows::SoundEffPlayerWindows()
    : SoundEffPlayerWindows(QCoreApplication::applicationDirPath()) {}

SoundEffPlayerWindows::SoundEffPlayerWindows(const QString& folder)
    : sounds_(new CallSounds(folder)) {
    thread_.setObjectName("call sounds");
    sounds_->moveToThread(&thread_);
    thread_.start();
    callAndWait(sounds_, "load");
}

SoundEffPlayerWindows::~SoundEffPlayerWindows() {
    callAndWait(sounds_, "unload");
    thread_.quit();
    thread_.wait();
    delete sounds_;
}

void SoundEffPlayerWindows::play(int kind, const std::string&) {
    if (!enabled_.load()) return;
    if (kind != kRingTone && kind != kRingBack) return;
    markHandOver(sounds_);
    QMetaObject::invokeMethod(sounds_, "play", Qt::QueuedConnection, Q_ARG(int, kind));
}

void SoundEffPlayerWindows::stop() {
    markHandOver(sounds_);
    QMetaObject::invokeMethod(sounds_, "stop", Qt::QueuedConnection);
}

bool SoundEffPlayerWindows::isPlaying(int kind) {
    std::lock_guard<std::mutex> lock(askLock_);
    sounds_->asked.store(kind);
    callAndWait(sounds_, "answerPlaying");
    return sounds_->playing.load();
}

}  // namespace zindrok::audio
