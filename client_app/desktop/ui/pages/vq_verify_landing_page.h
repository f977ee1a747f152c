#pragma once

#include "client_app/desktop/ui/pages/vq_verify_base_page.h"

class QVBoxLayout;

namespace vemba_qt {

// Page 13: why the number needs verifying and the way to a code; rebuilt
// for each request of the core.
class VQVerifyLandingPage : public VQVerifyBasePage {
    Q_OBJECT
  public:
    VQVerifyLandingPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);

  public slots:
    void send_code_request();
    void verify_phone_number();
    void handle_nav_btn_clicked();

  private:
    int handle_validation_code_required(int required);

    QVBoxLayout* content_layout_;
};

}  // namespace vemba_qt
