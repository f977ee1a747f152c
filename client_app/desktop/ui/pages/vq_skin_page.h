#pragma once

#include "client_app/desktop/ui/framework/vq_page.h"

namespace vemba_qt {

class VQCheckBox;

// Page 12: the choice of the main window's skin, applied at once.
class VQSkinPage : public VQPage {
    Q_OBJECT
  public:
    VQSkinPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);

    VQCheckBox* skin_list() const { return skins_; }

  public slots:
    void handle_skin_selection(int index, const QString& text, int value);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void fill_options();

    VQCheckBox* skins_;
};

}  // namespace vemba_qt
