// The two looping call sounds, owned by and used only on the thread of the
// sound-effect player.
#pragma once

#include <QObject>
#include <QSound>
#include <QString>
#include <QtGlobal>
#include <memory>

namespace zindrok::audio {

class CallSounds : public QObject {
    Q_OBJECT

  public:
    explicit CallSounds(const QString& folder) : folder_(folder) {}

    Q_INVOKABLE void load();
    Q_INVOKABLE void unload();
    Q_INVOKABLE void play(int kind);
    Q_INVOKABLE void stop();
    // Stores 1 or 0 into the std::atomic<int> at `answer`: an atomic, so
    // that the asking thread sees it ordered after this call.
    Q_INVOKABLE void askPlaying(int kind, quintptr answer) const;

  private:
    QSound* sound(int kind) const;

    const QString folder_;
    std::unique_ptr<QSound> ringTone_;
    std::unique_ptr<QSound> ringBack_;
};

}  // namespace zindrok::audio
