#pragma once

#include <QFrame>

namespace vemba_qt {

class VQSpiningWaitIndicator;
class VQTimer;

// The dark rounded box with a spinner that a page puts on the main window's
// overlay while it waits for the core. The overlay owns it once started and
// deletes it when it comes down; a page makes a new one for each wait.
class VQWaitIndicatorWidget : public QFrame {
    Q_OBJECT
  public:
    static constexpr int kTimeoutMs = 30000;

    explicit VQWaitIndicatorWidget(QWidget* parent);

    // Shows the box on the main window's overlay, replaceable by the next
    // dialog, and arms the 30 s time-out.
    void start();
    // Takes down the wait box on the overlay, current or queued; any other
    // dialog stays.
    static void stop();

    VQSpiningWaitIndicator* spinner() const { return spinner_; }
    VQTimer* timeout_timer() const { return timeout_; }

  private slots:
    void handle_timeout();

  private:
    VQSpiningWaitIndicator* spinner_;
    VQTimer* timeout_;
};

}  // namespace vemba_qt
