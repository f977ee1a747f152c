#pragma once

#include <QFrame>
#include <deque>
#include <memory>

#include "client_app/desktop/ui/kit/vq_widget_item.h"

class QGridLayout;

namespace vemba_qt {

// The overlay layer of a VQDialog: shows one small dialog at a time, centred
// over a translucent veil, and queues the others first in, first out. A widget
// handed to the page is owned by it: when it leaves, it is hidden and deleted
// by the event loop.
class VQConfirmPage : public QFrame {
    Q_OBJECT
  public:
    VQConfirmPage(int red, int green, int blue, int alpha, QWidget* parent);
    ~VQConfirmPage() override;

    void show_widget(QWidget* widget, bool replaceable);
    // Takes the current widget down; 1 when a queued one came up, else 0.
    int hide_current_widget();
    void remove_current_widget();
    // Takes `widget` down wherever it is: when current, as
    // hide_current_widget(); when queued, it leaves the queue. Returns 1 while
    // a widget still shows, else 0.
    int hide_widget(QWidget* widget);

    QWidget* current_widget() const { return current_ ? current_->widget : nullptr; }
    int queued_count() const { return static_cast<int>(queue_.size()); }

  private:
    QGridLayout* grid_;
    std::unique_ptr<_VQWidgetItem> current_;
    std::deque<std::unique_ptr<_VQWidgetItem>> queue_;
};

}  // namespace vemba_qt
