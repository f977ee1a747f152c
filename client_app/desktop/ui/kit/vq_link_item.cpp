#include "client_app/desktop/ui/kit/vq_link_item.h"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace vemba_qt {

namespace {

const char kNormalLook[] = "  border:0;  color:black;  background-color:white;";
const char kHoverLook[] =
    "  border:0;  color:black;  background-color:qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: "
    "0 "
    "rgb(255,255,255), stop: 1 rgb(243,248,255));";
// Plainer than hover's gradient, which is too faint to find the keyboard by.
const char kFocusLook[] = "  border:0;  color:black;  background-color:rgb(222,233,247);";
const char kPressedLook[] =
    "  border:0;  color:white;  font-weight:bold;  background-color:qlineargradient(x1: 0, y1: 0, "
    "x2: 0, y2: 1, "
    "stop: 0 rgb(45,111,174), stop: 1 rgb(36,95,151));";

}  // namespace

VQLinkItem::VQLinkItem(QWidget* parent) : QFrame(parent), content_(new QWidget(this)) {
    setStyleSheet(kNormalLook);
    content_->setStyleSheet("  background-color:rgba(0,0,0,0);");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->addWidget(content_);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_MouseTracking);
    setFocusPolicy(Qt::TabFocus);
}

void VQLinkItem::set_clickable(bool clickable) {
    clickable_ = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(clickable ? Qt::TabFocus : Qt::NoFocus);
}

void VQLinkItem::mousePressEvent(QMouseEvent* event) {
    QFrame::mousePressEvent(event);
    if (clickable_) {
        setStyleSheet(kPressedLook);
    }
}

void VQLinkItem::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    if (clickable_) {
        setStyleSheet(kNormalLook);
        emit clicked();
    }
}

void VQLinkItem::enterEvent(QEvent* event) {
    QFrame::enterEvent(event);
    if (clickable_) {
        setStyleSheet(kHoverLook);
    }
}

void VQLinkItem::leaveEvent(QEvent* event) {
    QFrame::leaveEvent(event);
    if (clickable_) {
        setStyleSheet(hasFocus() ? kFocusLook : kNormalLook);
    }
}

void VQLinkItem::focusInEvent(QFocusEvent* event) {
    QFrame::focusInEvent(event);
    if (clickable_) {
        setStyleSheet(kFocusLook);
    }
}

void VQLinkItem::focusOutEvent(QFocusEvent* event) {
    QFrame::focusOutEvent(event);
    if (clickable_) {
        setStyleSheet(underMouse() ? kHoverLook : kNormalLook);
    }
}

void VQLinkItem::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Keys a child passes up (an edit's Return) are not a click on the row.
    if (clickable_ && hasFocus() &&
        (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        emit clicked();
        return;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace vemba_qt
