#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace vemba_qt {

// A drawn window button of VQTitleBar: minimise (0), maximise (1) or close
// (2), with normal, hover and pressed pictures.
class VQWinButton : public QAbstractButton {
    Q_OBJECT
  public:
    enum Kind { kMinimise = 0, kMaximise = 1, kClose = 2 };
    enum State { kNormal = 0, kHover = 1, kPressed = 2 };

    VQWinButton(int kind, QWidget* parent);

    int kind() const { return kind_; }
    int state() const { return state_; }
    const QPixmap& picture(int state) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void set_state(int state);
    QPixmap draw(int state) const;

    int kind_;
    int state_ = kNormal;
    QPixmap normal_;
    QPixmap hover_;
    QPixmap pressed_;
};

}  // namespace vemba_qt
