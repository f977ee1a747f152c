#pragma once

#include <QWidget>

#include "client_app/desktop/ui/framework/vq_sliding_stacked_widget.h"

class QFrame;
class QScrollArea;
class QVBoxLayout;

namespace zindrok::vemba_pc {
class VembaEngine;
}

namespace vemba_qt {

class VQNavBar;

// A screen of the main window: an id, an optional navigation bar on top and a
// content panel below. Pages live from the main window's construction until
// exit, registered by id; main pages (0 to 15) sit on the main stack at the
// index of their id, tab pages (100 to 104) in the main page's tab widget.
class VQPage : public QWidget {
    Q_OBJECT
  public:
    VQPage(zindrok::vemba_pc::VembaEngine* engine, int page_id, QWidget* parent);

    virtual int page_id() const { return page_id_; }
    virtual int previous_page() const { return previous_page_; }
    virtual void set_previous_page(int page_id) { previous_page_ = page_id; }
    // Called on the current page when another is asked for.
    virtual void on_leave() {}
    // Called when a slide has brought the page in.
    virtual void on_switched_to();

    // The page registered under `page_id`; null (with a warning) for an id no
    // page registered.
    static VQPage* page(int page_id);
    // The main window's stack; set when the main window builds it.
    static void set_main_stack(VQSlidingStackedWidget* stack);
    static VQSlidingStackedWidget* main_stack();
    // The main-stack index most recently asked for; -1 once a slide ended.
    static int switch_target();

    // The first call builds the layout (navigation bar, then the content
    // panel, in a scroll area when `scrollable`); later calls replace the bar
    // and keep the first call's scrolling.
    QWidget* set_nav_bar(const QString& title, const QString& nav_button_text,
                         const QString& func_button_text, bool scrollable);
    QWidget* set_nav_bar_with_widget(QWidget* widget, const QString& func_button_text,
                                     bool scrollable);
    QFrame* content_panel() const { return content_panel_; }
    VQNavBar* nav_bar() const { return nav_bar_; }
    QScrollArea* scroll_area() const { return scroll_area_; }
    // The tiled background of the settings-like pages.
    void use_settings_background();
    // A 44-pixel red header frame added to the page's layout.
    QFrame* add_header_bar();

  public slots:
    // Brings this page to the front (tab pages bring their tab forward).
    virtual void set_front_page(vemba_qt::VQSlidingStackedWidget::t_direction dir);
    // Shows the page with that id; ids from 100 up are reached through the
    // main page.
    virtual void set_front_page(int page_id, vemba_qt::VQSlidingStackedWidget::t_direction dir);
    // Returns to the page this one was entered from; it always comes in from
    // the left.
    virtual void back_to_previous_page();
    void set_front_page(int page_id);
    void set_front_page();

  signals:
    void switch_front_page(int page_id);

  protected:
    zindrok::vemba_pc::VembaEngine* engine() const { return engine_; }

  private:
    QWidget* install_nav_bar(VQNavBar* bar, int kind, bool scrollable);

    zindrok::vemba_pc::VembaEngine* engine_;
    VQNavBar* nav_bar_ = nullptr;
    QFrame* content_panel_ = nullptr;
    QScrollArea* scroll_area_ = nullptr;
    int page_id_;
    int previous_page_ = 0;
    bool scrollable_ = false;
    int nav_bar_kind_ = 0;
};

}  // namespace vemba_qt
