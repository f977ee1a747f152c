#pragma once

#include <QObject>
#include <functional>

namespace vemba_qt {

class VQTimer;

// The call-duration clock that the audio and video call pages share: the call
// pages make and start its timer and set its callback; each tick adds a
// second and hands the total to the callback. One per process, never
// destroyed before exit.
class VQCallingSession : public QObject {
    Q_OBJECT
  public:
    VQCallingSession() = default;
    ~VQCallingSession() override { callback = nullptr; }

    VQTimer* call_timer = nullptr;
    int seconds = 0;
    std::function<int(int)> callback;

  private slots:
    void update_calling_timer() {
        ++seconds;
        if (callback) callback(seconds);
    }
};

}  // namespace vemba_qt
