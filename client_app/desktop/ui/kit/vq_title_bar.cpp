#include "client_app/desktop/ui/kit/vq_title_bar.h"

#include <QMouseEvent>
#include <QPainter>

#include "client_app/desktop/ui/kit/plain_text.h"

namespace vemba_qt {

VQTitleBar::VQTitleBar(QWidget* parent)
    : QWidget(parent),
      title_(this),
      minimise_(VQWinButton::kMinimise, this),
      maximise_(VQWinButton::kMaximise, this),
      close_(VQWinButton::kClose, this) {
    setFixedHeight(33);
    // The title names the account, as the service keeps it.
    show_as_plain_text(&title_);
    title_.setStyleSheet("color: white;  font-family: Sans; font-weight: bold; font-size: 14px");
    title_.setText(window()->windowTitle());
    connect(&minimise_, &QAbstractButton::clicked, this, &VQTitleBar::Minimized);
    connect(&maximise_, &QAbstractButton::clicked, this, &VQTitleBar::Maximized);
    connect(&close_, &QAbstractButton::clicked, this, &VQTitleBar::Quit);
}

void VQTitleBar::resizeEvent(QResizeEvent*) {
    const int w = width();
    background_ = QPixmap(size());
    background_.fill(Qt::transparent);
    QPainter painter(&background_);
    const QColor colour(66, 65, 66);
    painter.setPen(colour);
    painter.setBrush(colour);
    painter.drawRoundedRect(0, 0, w, 32, 10, 10);
    painter.drawRect(0, 22, w, 10);  // squares the lower corners
    title_.setGeometry(28, 4, w - 116, 29);
    minimise_.setGeometry(w - 76, 8, 20, 20);
    maximise_.setGeometry(w - 52, 8, 20, 20);
    close_.setGeometry(w - 28, 8, 20, 20);
}

void VQTitleBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, background_);
}

void VQTitleBar::mousePressEvent(QMouseEvent* event) {
    press_x_ = event->x();
    press_y_ = event->y();
    setCursor(Qt::SizeAllCursor);
}

void VQTitleBar::mouseMoveEvent(QMouseEvent* event) {
    window()->move(event->globalPos() - QPoint(press_x_, press_y_));
}

void VQTitleBar::mouseReleaseEvent(QMouseEvent*) { setCursor(Qt::ArrowCursor); }

void VQTitleBar::UpdateWindowTitle() { title_.setText(window()->windowTitle()); }

void VQTitleBar::Minimized() { window()->showMinimized(); }

void VQTitleBar::Maximized() {
    if (window()->isMaximized()) {
        window()->showNormal();
    } else {
        window()->showMaximized();
    }
}

void VQTitleBar::Quit() { window()->close(); }

}  // namespace vemba_qt
