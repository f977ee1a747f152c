#include "client_app/desktop/ui/kit/vq_link_item.h"

#include <QVBoxLayout>

namespace vemba_qt {

namespace {

const char kNormalLook[] = "  border:0;  color:black;  background-color:white;";
const char kHoverLook[] =
    "  border:0;  color:black;  background-color:qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: "
    "0 "
    "rgb(255,255,255), stop: 1 rgb(243,248,255));";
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
}

void VQLinkItem::set_clickable(bool clickable) {
    clickable_ = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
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
        setStyleSheet(kNormalLook);
    }
}

}  // namespace vemba_qt
