#pragma once

#include "client_app/desktop/ui/framework/vq_page.h"

namespace vemba_qt {

class VQCheckBox;

// Page 15: the order of first and last name in display names.
class VQSortDisplayPage : public VQPage {
    Q_OBJECT
  public:
    VQSortDisplayPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);

    VQCheckBox* order_list() const { return order_; }

  public slots:
    void handle_selected(int index, const QString& text, int value);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    VQCheckBox* order_;
};

}  // namespace vemba_qt
