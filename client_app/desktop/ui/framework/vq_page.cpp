#include "client_app/desktop/ui/framework/vq_page.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>
#include <map>

#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

namespace {

constexpr int kFirstTabPageId = 100;
constexpr int kMainPageId = 0;

// GUI thread only, like every page.
std::map<int, VQPage*>& registry() {
    static std::map<int, VQPage*> pages;
    return pages;
}
VQSlidingStackedWidget* g_main_stack = nullptr;
int g_switch_target = -1;

int main_stack_target(int page_id) { return page_id < kFirstTabPageId ? page_id : kMainPageId; }

}  // namespace

VQPage::VQPage(zindrok::vemba_pc::VembaEngine* engine, int page_id, QWidget* parent)
    : QWidget(parent), engine_(engine), page_id_(page_id) {
    registry()[page_id] = this;
}

VQPage* VQPage::page(int page_id) {
    auto found = registry().find(page_id);
    if (found == registry().end()) {
        ZK_LOG_WARN(win_ui, "%s: no page %d is registered", "vemba_qt::VQPage::page", page_id);
        return nullptr;
    }
    return found->second;
}

void VQPage::set_main_stack(VQSlidingStackedWidget* stack) { g_main_stack = stack; }
VQSlidingStackedWidget* VQPage::main_stack() { return g_main_stack; }
int VQPage::switch_target() { return g_switch_target; }

void VQPage::on_switched_to() { g_switch_target = -1; }

void VQPage::set_front_page(VQSlidingStackedWidget::t_direction dir) {
    set_front_page(page_id(), dir);
}

void VQPage::set_front_page(int page_id, VQSlidingStackedWidget::t_direction dir) {
    if (g_main_stack == nullptr) {
        ZK_LOG_WARN(win_ui, "%s: no main stack yet; page %d not shown",
                    "vemba_qt::VQPage::set_front_page", page_id);
        return;
    }
    const int current = g_main_stack->currentIndex();
    if (VQPage* leaving = page(current)) leaving->on_leave();
    const int target = main_stack_target(page_id);
    if (VQPage* arriving = page(target)) arriving->set_previous_page(current);
    g_switch_target = target;
    g_main_stack->set_front_page(target, dir);
}

void VQPage::back_to_previous_page() {
    if (g_main_stack == nullptr) return;
    const int target = main_stack_target(previous_page());
    if (VQPage* arriving = page(target)) arriving->set_previous_page(g_main_stack->currentIndex());
    g_main_stack->set_front_page(target, VQSlidingStackedWidget::left_to_right);
}

void VQPage::set_front_page(int page_id) {
    set_front_page(page_id, VQSlidingStackedWidget::right_to_left);
}

void VQPage::set_front_page() { set_front_page(VQSlidingStackedWidget::right_to_left); }

QWidget* VQPage::set_nav_bar(const QString& title, const QString& nav_button_text,
                             const QString& func_button_text, bool scrollable) {
    return install_nav_bar(new VQNavBar(title, nav_button_text, -1, func_button_text, this), 1,
                           scrollable);
}

QWidget* VQPage::set_nav_bar_with_widget(QWidget* widget, const QString& func_button_text,
                                         bool scrollable) {
    return install_nav_bar(new VQNavBar(widget, func_button_text, this), 0, scrollable);
}

QWidget* VQPage::install_nav_bar(VQNavBar* bar, int kind, bool scrollable) {
    nav_bar_kind_ = kind;
    if (nav_bar_ == nullptr) {
        nav_bar_ = bar;
        content_panel_ = new QFrame(this);
        scrollable_ = scrollable;
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(nav_bar_, 0);
        if (scrollable_) {
            scroll_area_ = new QScrollArea(this);
            scroll_area_->setWidget(content_panel_);
            scroll_area_->setWidgetResizable(true);
            // No Tab stop of its own: it shows no focus, and the page's
            // controls scroll into view when they take it.
            scroll_area_->setFocusPolicy(Qt::NoFocus);
            layout->addWidget(scroll_area_, 1);
        } else {
            layout->addWidget(content_panel_, 1);
        }
        return nav_bar_;
    }
    // The content keeps the wrapping the first bar chose.
    QLayout* layout = this->layout();
    QWidget* content = scroll_area_ != nullptr ? static_cast<QWidget*>(scroll_area_)
                                               : static_cast<QWidget*>(content_panel_);
    layout->removeWidget(nav_bar_);
    delete nav_bar_;
    layout->removeWidget(content);
    nav_bar_ = bar;
    layout->addWidget(nav_bar_);
    layout->addWidget(content);
    return nav_bar_;
}

void VQPage::use_settings_background() {
    if (content_panel_ == nullptr) return;
    const QString name = QString("content_panel_%1").arg(page_id_);
    content_panel_->setObjectName(name);
    content_panel_->setStyleSheet(
        QString("#%1").arg(name) +
        "{border:0px;background-image:url(:/images/settings_background.png)}");
}

QFrame* VQPage::add_header_bar() {
    auto* header = new QFrame(this);
    header->setFixedHeight(44);
    header->setStyleSheet(
        "background-color:qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(53, 119, 182), "
        "stop: 1 rgb(36, 95, 151));");
    if (layout() != nullptr) {
        layout()->addWidget(header);
    } else {
        ZK_LOG_WARN(win_ui, "%s: page %d has no layout yet; the header is left unplaced",
                    "vemba_qt::VQPage::add_header_bar", page_id_);
    }
    return header;
}

}  // namespace vemba_qt
