#include "client_app/desktop/ui/kit/vq_spining_wait_indicator.h"

#include <QPainter>

#include "client_app/desktop/ui/kit/vq_timer.h"

namespace vemba_qt {

VQSpiningWaitIndicator::VQSpiningWaitIndicator(QWidget* parent)
    : QWidget(parent), image_(":/images/wait_indicator.png"), timer_(new VQTimer(this)) {
    connect(timer_, &VQTimer::timeout, this, qOverload<>(&QWidget::update));
}

QSize VQSpiningWaitIndicator::sizeHint() const { return image_.size(); }

void VQSpiningWaitIndicator::paintEvent(QPaintEvent*) {
    const int w = image_.width();
    const int h = image_.height();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(w / 2, h / 2);
    angle_ = (angle_ + 36) % 360;
    painter.rotate(angle_);
    painter.drawPixmap(QRect(-w / 2, -h / 2, w, h), image_);
}

void VQSpiningWaitIndicator::showEvent(QShowEvent*) { timer_->start(kTickMs); }

void VQSpiningWaitIndicator::hideEvent(QHideEvent*) { timer_->stop(); }

}  // namespace vemba_qt
