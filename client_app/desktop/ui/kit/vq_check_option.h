#pragma once

#include "client_app/desktop/ui/kit/vq_link_item.h"

class QLabel;

namespace vemba_qt {

// One choice of a VQCheckBox: a text, a value and a check mark.
class VQCheckOption : public VQLinkItem {
    Q_OBJECT
  public:
    VQCheckOption(const QString& text, int value, int index, QWidget* parent);

    const QString& text() const { return text_; }
    int value() const { return value_; }
    int index() const { return index_; }
    QLabel* mark() const { return mark_; }

  signals:
    void checked(int index);

  private slots:
    void handle_click();

  private:
    QString text_;
    int value_;
    int index_;
    QLabel* label_;
    QLabel* mark_;
};

}  // namespace vemba_qt
