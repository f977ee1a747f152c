#include "client_app/desktop/ui/kit/vq_confirm_page.h"

#include <QGridLayout>
#include <algorithm>

#include "client_base/log/vemba_log.h"

namespace vemba_qt {

namespace {

void take_off(QWidget* widget) {
    widget->hide();
    widget->deleteLater();
}

}  // namespace

VQConfirmPage::VQConfirmPage(int red, int green, int blue, int alpha, QWidget* parent)
    : QFrame(parent), grid_(new QGridLayout(this)) {
    setStyleSheet(
        QString("background-color:rgba(%1,%2,%3,%4)").arg(red).arg(green).arg(blue).arg(alpha));
}

VQConfirmPage::~VQConfirmPage() {
    // Widgets still waiting have no parent yet; the shown one is a child.
    for (auto& item : queue_) {
        delete item->widget;
    }
}

void VQConfirmPage::show_widget(QWidget* widget, bool replaceable) {
    auto item = std::make_unique<_VQWidgetItem>(widget, replaceable);
    if (current_) {
        if (current_->replaceable) {
            ZK_LOG_TRACE(win_ui, "%s(): override current dialog",
                         "vemba_qt::VQConfirmPage::show_widget");
            remove_current_widget();
        } else {
            ZK_LOG_TRACE(win_ui, "%s(): a dialog is showing up, wait for it",
                         "vemba_qt::VQConfirmPage::show_widget");
            queue_.push_back(std::move(item));
            return;
        }
    } else {
        ZK_LOG_TRACE(win_ui, "%s(): show dialog directly", "vemba_qt::VQConfirmPage::show_widget");
    }
    current_ = std::move(item);
    grid_->addWidget(widget, 1, 1, 1, 1, Qt::AlignCenter);
    widget->show();
}

void VQConfirmPage::remove_current_widget() {
    ZK_LOG_TRACE(win_ui, "%s()", "vemba_qt::VQConfirmPage::remove_current_widget");
    if (!current_) {
        return;
    }
    grid_->removeWidget(current_->widget);
    take_off(current_->widget);
    current_.reset();
}

int VQConfirmPage::hide_current_widget() {
    if (!current_) {
        ZK_LOG_WARN(win_ui, "%s(): no dialog is showing",
                    "vemba_qt::VQConfirmPage::hide_current_widget");
        return 0;
    }
    remove_current_widget();
    if (queue_.empty()) {
        return 0;
    }
    std::unique_ptr<_VQWidgetItem> front = std::move(queue_.front());
    queue_.pop_front();
    show_widget(front->widget, front->replaceable);
    ZK_LOG_TRACE(win_ui, "%s(): show queued dialog, remain %d widgets",
                 "vemba_qt::VQConfirmPage::hide_current_widget", queued_count());
    return 1;
}

int VQConfirmPage::hide_widget(QWidget* widget) {
    if (current_ && current_->widget == widget) {
        return hide_current_widget();
    }
    auto queued = std::find_if(queue_.begin(), queue_.end(),
                               [widget](const auto& item) { return item->widget == widget; });
    if (queued != queue_.end()) {
        ZK_LOG_TRACE(win_ui, "%s(): queued dialog leaves, remain %d widgets",
                     "vemba_qt::VQConfirmPage::hide_widget", queued_count() - 1);
        queue_.erase(queued);
        take_off(widget);
    }
    return current_ ? 1 : 0;
}

}  // namespace vemba_qt
