#pragma once

#include <QObject>
#include <functional>

namespace vemba_qt {

class VQTimer;

// The call-duration clock and the video rotation that the audio and video
// call pages share. One per process, made by the main window, never
// destroyed before exit. The count goes on across page switches.
class VQCallingSession : public QObject {
    Q_OBJECT
  public:
    static constexpr int kTickMs = 1000;

    VQCallingSession() = default;
    ~VQCallingSession() override;

    // Drops a running count and makes a fresh, idle timer whose ticks go to
    // `callback`.
    void set_callback(std::function<void(int)> callback);
    // Starts the idle timer; nothing when there is none or it runs.
    void start(int ms);
    // Drops the timer and the count.
    void stop();

    int seconds() const { return seconds_; }
    int rotation() const { return rotation_; }
    void set_rotation(int degrees) { rotation_ = degrees; }
    VQTimer* timer() const { return timer_; }

  private slots:
    void update_calling_timer();

  private:
    int rotation_ = 0;
    VQTimer* timer_ = nullptr;
    int seconds_ = 0;
    std::function<void(int)> callback_;
};

}  // namespace vemba_qt
