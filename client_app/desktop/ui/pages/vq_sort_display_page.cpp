#include "client_app/desktop/ui/pages/vq_sort_display_page.h"

#include <QVBoxLayout>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/ui/kit/vq_check_box.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"

namespace vemba_qt {

VQSortDisplayPage::VQSortDisplayPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent)
    : VQPage(engine, 15, parent) {
    set_nav_bar(tr("Sort & Display"), tr("Settings"), QString(), true);
    connect(nav_bar(), &VQNavBar::nav_btn_clicked, this, &VQSortDisplayPage::back_to_previous_page);
    use_settings_background();
    order_ = new VQCheckBox(tr("Sort & Display Order"), content_panel());
    order_->add_option("First, Last", 0);
    order_->add_option("Last, First", 1);
    connect(order_, &VQCheckBox::selected, this, &VQSortDisplayPage::handle_selected);
    auto* layout = new QVBoxLayout(content_panel());
    layout->setSpacing(15);
    layout->addWidget(order_);
    layout->addStretch(1);
}

void VQSortDisplayPage::showEvent(QShowEvent* event) {
    // The display names read any other stored value as "First, Last".
    const int order = zindrok::vemba_pc::DesktopConfig::instance().get_sort_order(0);
    order_->set_selected_index(order == 1 ? 1 : 0);
    VQPage::showEvent(event);
}

void VQSortDisplayPage::handle_selected(int, const QString&, int value) {
    zindrok::vemba_pc::DesktopConfig::instance().set_sort_order(value);
}

}  // namespace vemba_qt
