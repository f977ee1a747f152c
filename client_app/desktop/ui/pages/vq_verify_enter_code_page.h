#pragma once

#include "client_app/desktop/ui/pages/vq_verify_base_page.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vemba_qt {

class VQWaitIndicatorWidget;

// Page 14: the user types the verification code, submits it, asks for it
// again and sees a wrong code or the result of a resend.
class VQVerifyEnterCodePage : public VQVerifyBasePage {
    Q_OBJECT
  public:
    VQVerifyEnterCodePage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);

    QLineEdit* code_field() const { return code_; }
    QPushButton* submit_button() const { return submit_; }
    QPushButton* resend_button() const { return resend_; }
    QPushButton* sms_button() const { return sms_button_; }
    QWidget* sms_box() const { return sms_box_; }
    QWidget* support_box() const { return support_box_; }
    QLabel* incorrect_label() const { return incorrect_; }
    QLabel* intro_label() const { return intro_; }
    QLabel* enter_label() const { return enter_; }
    QLabel* reenter_label() const { return reenter_; }
    QLabel* device_label() const { return device_; }
    bool code_by_notification() const { return code_by_notification_; }

  public slots:
    void handle_back_btn_clicked();
    void handle_code_submit();
    void handle_re_send_btn_clicked();
    void handle_re_send_by_sms_btn_clicked();
    void validation_code_changed();

  public:
    void on_leave() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    int handle_code_input(bool code_by_notification);
    int handle_code_reinput(bool code_by_notification);
    int handle_wait_result();
    int handle_send_code_result(int error_code);
    void bind_sms_rate_limited();
    void stop_wait_indicator();

    QLineEdit* code_;
    QLabel* intro_;
    QLabel* incorrect_;
    QLabel* device_;
    QLabel* enter_;
    QLabel* reenter_;
    QPushButton* submit_;
    QPushButton* resend_;
    QPushButton* sms_button_;
    QWidget* sms_box_;
    QWidget* support_box_;
    VQWaitIndicatorWidget* wait_indicator_ = nullptr;
    bool code_by_notification_ = true;
};

}  // namespace vemba_qt
