#pragma once

#include "client_app/desktop/ui/framework/vq_page.h"

namespace vemba_qt {

class VQCheckBox;

// Page 6: the camera choice alone, reached by its page id.
class VQCameraSettingsPage : public VQPage {
    Q_OBJECT
  public:
    VQCameraSettingsPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);

    VQCheckBox* camera_list() const { return camera_; }

  public slots:
    void handle_camera_setting(int index, const QString& text, int value);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    VQCheckBox* camera_;
};

}  // namespace vemba_qt
