#include "client_app/desktop/drivers/sounds/sound_eff_player_windows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <atomic>
#include <mutex>

#include "client_app/desktop/drivers/sounds/call_sounds.h"
#include "client_base/log/vemba_log.h"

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

QString SoundEffPlayerWindows::soundsFolder(const QString& programFolder) {
    for (const QString& folder :
         {programFolder, QDir::cleanPath(programFolder + "/" + VEMBA_DATA_FROM_BIN)}) {
        if (QFileInfo::exists(folder + "/ringtone.wav") &&
            QFileInfo::exists(folder + "/ringback.wav"))
            return folder;
    }
    return QString();
}

namespace {

QString programSoundsFolder() {
    const QString program = QCoreApplication::applicationDirPath();
    const QString folder = SoundEffPlayerWindows::soundsFolder(program);
    if (folder.isEmpty()) {
        ZK_LOG_WARN(soundeff, "No call sounds beside %s nor in %s: calls ring silently",
                    program.toUtf8().constData(),
                    QDir::cleanPath(program + "/" + VEMBA_DATA_FROM_BIN).toUtf8().constData());
        return program;
    }
    ZK_LOG_INFO(soundeff, "The call sounds from %s", folder.toUtf8().constData());
    return folder;
}

}  // namespace

SoundEffPlayerWindows::SoundEffPlayerWindows() : SoundEffPlayerWindows(programSoundsFolder()) {}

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
