// The two looping call sounds, owned by and used only on the thread of the
// sound-effect player.
#pragma once

#include <QObject>
#include <QSound>
#include <QString>
#include <atomic>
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
    // Answers whether the sound of `asked` plays in `playing`. Atomics, not
    // arguments: ThreadSanitizer sees their order, not that of Qt's blocking
    // hand-over.
    Q_INVOKABLE void answerPlaying();
    std::atomic<int> asked{-1};
    std::atomic<bool> playing{false};

  private:
    QSound* sound(int kind) const;

    const QString folder_;
    std::unique_ptr<QSound> ringTone_;
    std::unique_ptr<QSound> ringBack_;
};

}  // namespace zindrok::audio
