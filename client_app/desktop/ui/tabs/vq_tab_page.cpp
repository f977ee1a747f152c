#include "client_app/desktop/ui/tabs/vq_tab_page.h"

#include <QApplication>

#include "client_app/desktop/ui/tabs/vq_tab_widget.h"

namespace vemba_qt {

namespace {
constexpr int kMainPageId = 0;
}

VQTabPage::VQTabPage(zindrok::vemba_pc::VembaEngine* engine, int page_id, VQTabWidget* tab_widget)
    : VQPage(engine, page_id, tab_widget), tab_widget_(tab_widget) {}

int VQTabPage::main_page_current_tab_id() {
    VQPage* main_page = VQPage::page(kMainPageId);
    if (main_page == nullptr) return -1;
    auto* tabs = main_page->findChild<VQTabWidget*>();
    if (tabs == nullptr) return -1;
    auto* current = qobject_cast<VQPage*>(tabs->current_widget());
    return current != nullptr ? current->page_id() : -1;
}

int VQTabPage::current_page_id() {
    VQSlidingStackedWidget* stack = main_stack();
    const int index = stack != nullptr ? stack->currentIndex() : kMainPageId;
    return index != kMainPageId ? index : main_page_current_tab_id();
}

int VQTabPage::switching_to_page_id() {
    const int target = switch_target();
    return target != kMainPageId ? target : main_page_current_tab_id();
}

void VQTabPage::set_front_page(VQSlidingStackedWidget::t_direction) {
    tab_widget_->set_current_page(this);
    // The keys follow to the tab shown: Tab goes on from its top.
    QWidget* focus = QApplication::focusWidget();
    if (window()->isActiveWindow() && (focus == nullptr || !isAncestorOf(focus)))
        setFocus(Qt::OtherFocusReason);
    if (tab_button_ != nullptr) tab_widget_->select_button(tab_button_);
    VQSlidingStackedWidget* stack = main_stack();
    if (stack != nullptr && stack->currentIndex() != kMainPageId) {
        if (VQPage* main_page = VQPage::page(kMainPageId))
            main_page->set_front_page(VQSlidingStackedWidget::left_to_right);
    }
}

}  // namespace vemba_qt
