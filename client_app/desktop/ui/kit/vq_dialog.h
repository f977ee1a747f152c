#pragma once

#include <QDialog>

class QBoxLayout;
class QHBoxLayout;
class QStackedLayout;
class QVBoxLayout;

namespace vemba_qt {

class VQConfirmPage;

// A window with two stacked layers in one host widget: its content, and above
// it the overlay that shows small in-window dialogs over a grey veil.
class VQDialog : public QDialog {
    Q_OBJECT
  public:
    // With a null `overlay_host` builds both layers; with the host of an
    // earlier VQDialog adopts its layers (a window rebuilt on a skin change
    // keeps its pages).
    VQDialog(QWidget* overlay_host, QWidget* parent);

    // Hands `widget` to the overlay (it owns it from now on) and raises it.
    void show_overlay(QWidget* widget, bool replaceable);
    // Takes the overlay's current widget down; lowers the overlay when nothing
    // further shows. 1 when a queued widget came up, else 0.
    int hide_overlay();
    // Takes `widget` down wherever it waits or shows, leaving the others be;
    // lowers the overlay when nothing shows any more. 1 while something shows.
    int hide_overlay_widget(QWidget* widget);
    void attach_host(QBoxLayout* layout, int stretch);
    void detach_host();

    QVBoxLayout* main_layout() const { return main_layout_; }
    VQConfirmPage* confirm_page() const { return confirm_page_; }
    QWidget* content_widget() const { return content_widget_; }
    QWidget* overlay_host() const { return overlay_host_; }
    QStackedLayout* stacked_layout() const { return stacked_layout_; }

  protected:
    // While the overlay shows a dialog, Escape and Return go to it wherever
    // the focus is; otherwise Return presses the button that has the focus.
    void keyPressEvent(QKeyEvent* event) override;

    QHBoxLayout* outer_layout_ = nullptr;  // made by subclasses that want one

  private:
    QVBoxLayout* main_layout_ = nullptr;
    VQConfirmPage* confirm_page_ = nullptr;
    QWidget* content_widget_ = nullptr;
    QBoxLayout* host_layout_ = nullptr;
    QWidget* overlay_host_ = nullptr;
    QStackedLayout* stacked_layout_ = nullptr;
    bool forwarding_ = false;  // a key is on its way to the overlay's dialog
};

}  // namespace vemba_qt
