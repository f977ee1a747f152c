#pragma once

#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include "client_app/desktop/ui/kit/vq_win_button.h"

namespace vemba_qt {

// A drawn title bar for frameless windows: the title and three window
// buttons; dragging it moves the window.
class VQTitleBar : public QWidget {
    Q_OBJECT
  public:
    explicit VQTitleBar(QWidget* parent);

    QLabel* title() { return &title_; }
    VQWinButton* minimise_button() { return &minimise_; }
    VQWinButton* maximise_button() { return &maximise_; }
    VQWinButton* close_button() { return &close_; }

  public slots:
    void UpdateWindowTitle();
    void Minimized();
    void Maximized();
    void Quit();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QPixmap background_;
    QLabel title_;
    VQWinButton minimise_;
    VQWinButton maximise_;
    VQWinButton close_;
    int press_x_ = 0;
    int press_y_ = 0;
};

}  // namespace vemba_qt
