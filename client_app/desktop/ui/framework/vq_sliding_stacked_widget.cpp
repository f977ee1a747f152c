#include "client_app/desktop/ui/framework/vq_sliding_stacked_widget.h"

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

VQSlidingStackedWidget::VQSlidingStackedWidget(QWidget* parent) : QStackedWidget(parent) {
    setMinimumSize(0, 0);
}

VQSlidingStackedWidget::~VQSlidingStackedWidget() { disconnect(this, nullptr, this, nullptr); }

void VQSlidingStackedWidget::set_front_page(int idx, t_direction direction) {
    slide_in_widget(widget(idx), direction);
}

void VQSlidingStackedWidget::set_front_page(int idx) { set_front_page(idx, right_to_left); }

void VQSlidingStackedWidget::slide_in_widget(QWidget* incoming, t_direction direction) {
    // A slide already running ends where it stands; the new one starts from
    // the page it was bringing in.
    if (active_ && group_ != nullptr) {
        group_->stop();
        animation_done_slot();
    }
    active_ = true;
    now_ = currentIndex();
    next_ = indexOf(incoming);
    if (next_ < 0 || now_ == next_) {
        active_ = false;
        return;
    }
    const int w = frameRect().width();
    const int h = frameRect().height();
    widget(next_)->setGeometry(0, 0, w, h);
    QPoint offset;
    switch (direction) {
        case left_to_right:
            offset = QPoint(w, 0);
            break;
        case right_to_left:
            offset = QPoint(-w, 0);
            break;
        case top_to_bottom:
            offset = QPoint(0, h);
            break;
        case bottom_to_top:
            offset = QPoint(0, -h);
            break;
        default:
            setCurrentIndex(next_);
            active_ = false;
            return;
    }
    QWidget* current = widget(now_);
    QWidget* next = widget(next_);
    const QPoint next_at = next->pos();
    const QPoint current_at = current->pos();
    next->move(next_at - offset);
    next->show();
    next->raise();

    auto* leaving = new QPropertyAnimation(current, "pos");
    leaving->setDuration(kSlideMs);
    leaving->setEasingCurve(QEasingCurve::Linear);
    leaving->setStartValue(current_at);
    leaving->setEndValue(current_at + offset);
    auto* coming = new QPropertyAnimation(next, "pos");
    coming->setDuration(kSlideMs);
    coming->setEasingCurve(QEasingCurve::Linear);
    coming->setStartValue(next_at - offset);
    coming->setEndValue(next_at);

    delete group_;
    group_ = new QParallelAnimationGroup(this);
    group_->addAnimation(leaving);
    group_->addAnimation(coming);
    connect(group_, &QParallelAnimationGroup::finished, this,
            &VQSlidingStackedWidget::animation_done_slot, Qt::DirectConnection);
    active_ = true;
    group_->start();
    ZK_LOG_DEBUG(win_ui, "%s(): start sliding animation",
                 "vemba_qt::VQSlidingStackedWidget::slide_in_widget");
}

void VQSlidingStackedWidget::animation_done_slot() {
    ZK_LOG_DEBUG(win_ui, "%s(): sliding animation finished",
                 "vemba_qt::VQSlidingStackedWidget::animation_done_slot");
    setCurrentIndex(next_);
    widget(now_)->hide();
    widget(now_)->move(0, 0);
    active_ = false;
    if (auto* page = qobject_cast<VQPage*>(widget(next_))) page->on_switched_to();
}

}  // namespace vemba_qt
