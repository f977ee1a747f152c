#pragma once

#include "client_app/desktop/ui/framework/vq_page.h"

namespace vemba_qt {

class VQTabButton;
class VQTabWidget;

// A page shown in the main page's tab widget (ids 100 to 104).
class VQTabPage : public VQPage {
    Q_OBJECT
  public:
    VQTabPage(zindrok::vemba_pc::VembaEngine* engine, int page_id, VQTabWidget* tab_widget);

    void set_tab_button(VQTabButton* button) { tab_button_ = button; }
    VQTabButton* tab_button() const { return tab_button_; }
    VQTabWidget* tab_widget() const { return tab_widget_; }

    // The page the user looks at: the main stack's page, or on the main page
    // its current tab page.
    static int current_page_id();
    // The page being switched to, read the same way; -1 once a slide has
    // ended with no new switch asked for.
    static int switching_to_page_id();
    // The page id of the main page's current tab page; -1 without a main page.
    static int main_page_current_tab_id();

    using VQPage::set_front_page;
    // Selects this page and its button; slides the main page in when another
    // page is current.
    void set_front_page(vemba_qt::VQSlidingStackedWidget::t_direction dir) override;

  private:
    VQTabWidget* tab_widget_;
    VQTabButton* tab_button_ = nullptr;
};

}  // namespace vemba_qt
