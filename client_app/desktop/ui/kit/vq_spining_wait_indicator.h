#pragma once

#include <QPixmap>
#include <QWidget>

namespace vemba_qt {

class VQTimer;

// A spinning image: 36 degrees further on every repaint, a repaint every
// 80 ms while shown; hidden, it stands still where it stopped.
class VQSpiningWaitIndicator : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kTickMs = 80;

    explicit VQSpiningWaitIndicator(QWidget* parent);

    QSize sizeHint() const override;
    int angle() const { return angle_; }
    VQTimer* timer() const { return timer_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QPixmap image_;
    int angle_ = 0;
    VQTimer* timer_;
};

}  // namespace vemba_qt
