#pragma once

#include <QObject>
#include <QTimer>
#include <vector>

namespace vemba_qt {

// Every timer of the desktop shell is made here. In the program each one is a
// QTimer; with manual timing switched on (tests) they never run by
// themselves: a test looks them up and fires them, so no test waits out a
// real interval.
class VQTimer : public QObject {
    Q_OBJECT
  public:
    explicit VQTimer(QObject* parent);
    ~VQTimer() override;

    void set_single_shot(bool single_shot) { single_shot_ = single_shot; }
    void set_interval(int ms) { interval_ = ms; }
    int interval() const { return interval_; }
    void start(int ms);
    void start() { start(interval_); }
    void stop();
    bool is_active() const { return active_; }

    // Manual timing, for tests: timers started from now on only record that
    // they are running.
    static void set_manual(bool manual);
    static bool manual();
    // The live timers, oldest first (GUI thread only).
    static const std::vector<VQTimer*>& live();
    // Fires as the real timer would: a single-shot timer stops first.
    void fire();

  signals:
    void timeout();

  private:
    void on_real_timeout();

    QTimer real_;
    int interval_ = 0;
    bool single_shot_ = false;
    bool active_ = false;
};

}  // namespace vemba_qt
