#pragma once

#include <QPushButton>

namespace vemba_qt {

// One checkable segment of a VQButtonGroup; reports its index when clicked.
class VQCheckButton : public QPushButton {
    Q_OBJECT
  public:
    VQCheckButton(const QString& text, int index, QWidget* parent);

    int index() const { return index_; }

  signals:
    void selected(int index);

  private slots:
    void handle_clicked();

  private:
    int index_;
};

}  // namespace vemba_qt
