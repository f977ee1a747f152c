#include "client_app/desktop/ui/kit/vq_wait_indicator_widget.h"

#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "client_app/desktop/ui/kit/main_dialog.h"
#include "client_app/desktop/ui/kit/vq_dialog.h"
#include "client_app/desktop/ui/kit/vq_spining_wait_indicator.h"
#include "client_app/desktop/ui/kit/vq_timer.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

namespace {

// The boxes handed to the overlay and not yet taken down, oldest first.
std::vector<QPointer<VQWaitIndicatorWidget>>& started_boxes() {
    static std::vector<QPointer<VQWaitIndicatorWidget>> boxes;
    return boxes;
}

void take_down(VQWaitIndicatorWidget* box) {
    VQDialog* window = main_dialog_instance();
    if (window == nullptr || box == nullptr) return;
    window->hide_overlay_widget(box);
}

}  // namespace

VQWaitIndicatorWidget::VQWaitIndicatorWidget(QWidget* parent)
    : QFrame(parent), spinner_(new VQSpiningWaitIndicator(this)), timeout_(new VQTimer(this)) {
    setStyleSheet("background-color:rgba(69,69,69,200);border:0px solid;border-radius:10px;");
    setFixedSize(100, 100);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(spinner_, 0, Qt::AlignHCenter | Qt::AlignVCenter);
    timeout_->set_single_shot(true);
    connect(timeout_, &VQTimer::timeout, this, &VQWaitIndicatorWidget::handle_timeout);
}

void VQWaitIndicatorWidget::start() {
    VQDialog* window = main_dialog_instance();
    if (window == nullptr) {
        ZK_LOG_WARN(win_ui, "%s: no main window to show the wait box on",
                    "vemba_qt::VQWaitIndicatorWidget::start");
        return;
    }
    timeout_->start(kTimeoutMs);
    auto& boxes = started_boxes();
    boxes.emplace_back(this);
    window->show_overlay(this, true);
}

// Only wait boxes come down: taking down whatever the overlay shows would
// close a confirm dialog that is up at that moment instead.
void VQWaitIndicatorWidget::stop() {
    std::vector<QPointer<VQWaitIndicatorWidget>> boxes;
    boxes.swap(started_boxes());
    for (const auto& box : boxes) {
        if (!box) continue;  // already deleted by the overlay
        box->timeout_->stop();
        take_down(box);
    }
}

void VQWaitIndicatorWidget::handle_timeout() {
    auto& boxes = started_boxes();
    boxes.erase(std::remove(boxes.begin(), boxes.end(), QPointer<VQWaitIndicatorWidget>(this)),
                boxes.end());
    take_down(this);
}

}  // namespace vemba_qt
