#pragma once

#include "client_app/desktop/ui/framework/vq_page.h"

namespace vemba_qt {

// The common part of the verification pages (13 and 14): the "Account
// Verification" dialog, the requests it leads to and the support box. The
// verification page shown last answers the dialog event.
class VQVerifyBasePage : public VQPage {
    Q_OBJECT
  public:
    VQVerifyBasePage(zindrok::vemba_pc::VembaEngine* engine, int page_id, QWidget* parent);

  public slots:
    void send_validation_code_request();
    void end_state_no_change_handler();
    void handle_customer_support_link();

  protected:
    void showEvent(QShowEvent* event) override;
    // A new box with the help prompt and the support link; the caller
    // places it.
    QWidget* create_support_box();

  private:
    void bind_validation_required();
    int handle_validation_required(const std::string& number);
};

}  // namespace vemba_qt
