#include "client_app/desktop/ui/kit/vq_win_button.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

namespace vemba_qt {

VQWinButton::VQWinButton(int kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    setAttribute(Qt::WA_TranslucentBackground, true);
}

const QPixmap& VQWinButton::picture(int state) const {
    switch (state) {
        case kHover:
            return hover_;
        case kPressed:
            return pressed_;
        default:
            return normal_;
    }
}

void VQWinButton::set_state(int state) {
    state_ = state;
    update();
}

void VQWinButton::enterEvent(QEvent*) { set_state(kHover); }

void VQWinButton::leaveEvent(QEvent*) { set_state(kNormal); }

void VQWinButton::mousePressEvent(QMouseEvent* event) {
    QAbstractButton::mousePressEvent(event);
    set_state(kPressed);
}

void VQWinButton::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractButton::mouseReleaseEvent(event);
    set_state(rect().contains(event->pos()) ? kHover : kNormal);
}

void VQWinButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, isEnabled() ? picture(state_) : normal_);
}

void VQWinButton::resizeEvent(QResizeEvent*) {
    normal_ = draw(kNormal);
    hover_ = draw(kHover);
    pressed_ = draw(kPressed);
}

QPixmap VQWinButton::draw(int state) const {
    const int w = width();
    const int h = height();
    QPixmap picture(size());
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    const bool black_pen = state == kPressed && kind_ != kMinimise;
    painter.setPen(black_pen ? Qt::black : Qt::gray);

    constexpr int kCut = 4;
    QPolygon outline;
    if (kind_ == kMinimise) {
        outline << QPoint(kCut, 0) << QPoint(w - 1, 0) << QPoint(w - 1, h - 1) << QPoint(0, h - 1)
                << QPoint(0, kCut);
    } else if (kind_ == kMaximise) {
        outline << QPoint(0, 0) << QPoint(w - 1 - kCut, 0) << QPoint(w - 1, kCut)
                << QPoint(w - 1, h - 1) << QPoint(0, h - 1);
    } else {
        outline << QPoint(kCut, 0) << QPoint(w - 1 - kCut, 0) << QPoint(w - 1, kCut)
                << QPoint(w - 1, h - 1 - kCut) << QPoint(w - 1 - kCut, h - 1) << QPoint(kCut, h - 1)
                << QPoint(0, h - 1 - kCut) << QPoint(0, kCut);
    }
    QLinearGradient shade(0, 0, 0, h);
    const QColor clear(0, 0, 0, 0);
    const QColor dark(0, 0, 0, 220);
    shade.setColorAt(0, state == kPressed ? dark : clear);
    shade.setColorAt(1, state == kPressed ? clear : dark);
    painter.setBrush(shade);
    painter.drawPolygon(outline);

    painter.setBrush(Qt::gray);
    if (kind_ == kMinimise) {
        painter.drawRect(QRect(QPoint(4, h - 8), QPoint(w - 4, h - 4)));
    } else if (kind_ == kMaximise) {
        painter.drawRect(QRect(QPoint(4, 4), QPoint(w - 4, 8)));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(QPoint(4, 8), QPoint(w - 4, h - 4)));
    } else {
        QPen cross(painter.pen().color(), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        painter.setPen(cross);
        painter.drawLine(4, 4, w - 4, h - 4);
        painter.drawLine(w - 4, 4, 4, h - 4);
    }
    return picture;
}

}  // namespace vemba_qt
