#pragma once

#include <QFrame>

namespace vemba_qt {

// One row of a VQTableGroup; it owns the widget it shows.
class VQTableItem : public QFrame {
    Q_OBJECT
  public:
    explicit VQTableItem(QWidget* parent);
    ~VQTableItem() override;

    void set_widget(QWidget* widget);
    QWidget* widget() const { return widget_; }

  private:
    QWidget* widget_ = nullptr;
};

}  // namespace vemba_qt
