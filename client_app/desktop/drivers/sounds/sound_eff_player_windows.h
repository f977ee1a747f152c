// The desktop's call sounds (driver type 9): "ringtone.wav" and
// "ringback.wav", each looping through QSound until stop(). They are beside
// the program in the build tree and in the data folder of the prefix an
// installed program sits in.
//
// QSound is not thread-safe and play() and stop() come from the session
// processor's thread, so the sounds live on a thread of their own and every
// call reaches them as a queued call. setEnabled() comes from the GUI thread.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <mutex>
#include <string>

#include "client_core/common/driver/sound_eff_player.h"

namespace zindrok::audio {

class CallSounds;

class SoundEffPlayerWindows : public SoundEffPlayer {
  public:
    // The sounds from soundsFolder() of the program's folder.
    SoundEffPlayerWindows();
    // The sounds from `folder` (tests).
    explicit SoundEffPlayerWindows(const QString& folder);
    ~SoundEffPlayerWindows() override;

    // Nothing happens when disabled, for a kind other than kRingTone and
    // kRingBack, or while that sound still plays.
    void play(int kind, const std::string& name) override;
    void stop() override;

    // A sound that plays goes on until stop().
    void setEnabled(bool enabled) { enabled_.store(enabled); }
    bool isEnabled() const { return enabled_.load(); }

    // The folder with the sounds for a program in `programFolder`: that
    // folder itself, else the install prefix's data folder (bin/../share/vemba);
    // empty when neither holds both files.
    static QString soundsFolder(const QString& programFolder);

    // Whether the sound of `kind` plays, asked on the sounds' thread after
    // every call queued before (tests).
    bool isPlaying(int kind);

  private:
    std::atomic<bool> enabled_{true};
    std::mutex askLock_;  // one question to the sounds' thread at a time
    QThread thread_;
    CallSounds* sounds_;  // lives on thread_; deleted after it ended
};

}  // namespace zindrok::audio
