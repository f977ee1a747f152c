#include "client_app/desktop/ui/pages/vq_verify_enter_code_page.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/button_factory.h"
#include "client_app/desktop/ui/kit/label_factory.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/kit/vq_wait_indicator_widget.h"
#include "client_app/desktop/ui/pages/vq_register_page.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

namespace {
constexpr int kPageId = 14;
}  // namespace

VQVerifyEnterCodePage::VQVerifyEnterCodePage(zindrok::vemba_pc::VembaEngine* engine,
                                             QWidget* parent)
    : VQVerifyBasePage(engine, kPageId, parent) {
    set_nav_bar(tr("Verification"), tr("Back"), QString(), false);
    connect(nav_bar(), &VQNavBar::nav_btn_clicked, this,
            &VQVerifyEnterCodePage::handle_back_btn_clicked);
    QWidget* panel = content_panel();
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(10, 20, 10, 20);
    layout->setSpacing(5);
    panel->setStyleSheet("background-color:white;");

    intro_ = create_centered_label(
        tr("You can start using Vemba as soon as we have verified your phone number."), true,
        panel);
    incorrect_ = new QLabel(tr("The Verification Code you entered was incorrect"), panel);
    incorrect_->setStyleSheet("color:#c62828;");
    incorrect_->setWordWrap(true);
    incorrect_->setAlignment(Qt::AlignCenter);
    device_ = create_centered_label(tr("Your device must be on and have service."), true, panel);
    enter_ = create_centered_label(tr("Please enter your Verification Code."), true, panel);
    reenter_ = create_centered_label(tr("Please re-enter your Verification Code."), true, panel);

    code_ = new QLineEdit(panel);
    code_->setObjectName("verification_code");
    code_->setStyleSheet(
        "border:1px solid gray;border-radius:6px;font-size:13px;font-weight:bold;padding:5px;");
    code_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    code_->setAlignment(Qt::AlignCenter);
    connect(code_, &QLineEdit::textChanged, this, &VQVerifyEnterCodePage::validation_code_changed);
    connect(code_, &QLineEdit::returnPressed, this, &VQVerifyEnterCodePage::handle_code_submit);

    submit_ = create_long_button(panel);
    submit_->setText(tr("Submit"));
    submit_->setEnabled(false);
    connect(submit_, &QPushButton::clicked, this, &VQVerifyEnterCodePage::handle_code_submit);
    resend_ = create_link_button(panel);
    resend_->setText(tr("Resend Verification Code"));
    connect(resend_, &QPushButton::clicked, this,
            &VQVerifyEnterCodePage::handle_re_send_btn_clicked);

    sms_box_ = new QWidget(panel);
    sms_box_->setObjectName("sms_box");
    auto* sms_layout = new QVBoxLayout(sms_box_);
    sms_layout->setContentsMargins(0, 0, 0, 0);
    sms_layout->setSpacing(2);
    sms_layout->addWidget(
        create_centered_label(tr("Having problems receiving code on your phone?"), true, sms_box_));
    sms_button_ = create_link_button(sms_box_);
    sms_button_->setText(tr("Resend code using SMS."));
    connect(sms_button_, &QPushButton::clicked, this,
            &VQVerifyEnterCodePage::handle_re_send_by_sms_btn_clicked);
    sms_layout->addWidget(sms_button_);
    support_box_ = create_support_box();

    layout->addWidget(intro_);
    layout->addWidget(incorrect_);
    layout->addStretch(1);
    layout->addWidget(device_);
    layout->addStretch(1);
    layout->addWidget(enter_);
    layout->addWidget(reenter_);
    layout->addWidget(code_);
    layout->addWidget(submit_);
    layout->addWidget(resend_);
    layout->addStretch(3);
    layout->addWidget(sms_box_);
    layout->addStretch(2);
    layout->addWidget(support_box_);

    if (engine != nullptr) {
        engine->user.on_validation_code_input = [this](bool f) { return handle_code_input(f); };
        engine->user.on_validation_code_wait_result = [this] { return handle_wait_result(); };
        engine->user.on_validation_code_reinput = [this](bool f) { return handle_code_reinput(f); };
        engine->user.on_validation_send_code_result = [this](const std::string&, int error_code) {
            return handle_send_code_result(error_code);
        };
    }
}

void VQVerifyEnterCodePage::handle_back_btn_clicked() {
    if (engine() != nullptr) engine()->user.display_register_user();
}

void VQVerifyEnterCodePage::handle_code_submit() {
    if (engine() != nullptr)
        engine()->user.submit_validation_code(code_->text().toUtf8().toStdString());
}

void VQVerifyEnterCodePage::handle_re_send_btn_clicked() {
    if (engine() != nullptr) engine()->user.resend_validation_code();
    sms_box_->setVisible(code_by_notification_);
    support_box_->show();
}

void VQVerifyEnterCodePage::handle_re_send_by_sms_btn_clicked() {
    if (engine() != nullptr) engine()->user.resend_validation_code_by_sms();
}

void VQVerifyEnterCodePage::validation_code_changed() {
    submit_->setEnabled(!code_->text().isEmpty());
}

int VQVerifyEnterCodePage::handle_code_input(bool code_by_notification) {
    ZK_LOG_DEBUG(win_ui, "%s(%d)", "vemba_qt::VQVerifyEnterCodePage::handle_code_input",
                 code_by_notification ? 1 : 0);
    code_by_notification_ = code_by_notification;
    stop_wait_indicator();
    intro_->show();
    device_->show();
    enter_->show();
    incorrect_->hide();
    reenter_->hide();
    code_->clear();
    sms_box_->hide();
    support_box_->setVisible(!code_by_notification);
    set_front_page(kPageId, VQSlidingStackedWidget::immediate);
    // The code is typed at once; Return submits it.
    code_->setFocus(Qt::OtherFocusReason);
    return 0;
}

int VQVerifyEnterCodePage::handle_code_reinput(bool code_by_notification) {
    code_by_notification_ = code_by_notification;
    stop_wait_indicator();
    intro_->hide();
    device_->hide();
    incorrect_->show();
    enter_->hide();
    reenter_->show();
    sms_box_->setVisible(code_by_notification);
    support_box_->show();
    return 0;
}

int VQVerifyEnterCodePage::handle_wait_result() {
    wait_indicator_ = new VQWaitIndicatorWidget(this);
    wait_indicator_->start();
    return 0;
}

int VQVerifyEnterCodePage::handle_send_code_result(int error_code) {
    show_notice_dialog(tr("Verify"),
                       error_code == 0
                           ? tr("Your verification code has been re-sent successfully.")
                           : tr("Failed to re-send verification code, please try again later."),
                       tr("OK"));
    return 0;
}

void VQVerifyEnterCodePage::bind_sms_rate_limited() {
    if (engine() == nullptr) return;
    engine()->user.on_sms_rate_limited = [] {
        show_sms_limit_dialog();
        return 0;
    };
}

void VQVerifyEnterCodePage::showEvent(QShowEvent* event) {
    VQVerifyBasePage::showEvent(event);
    bind_sms_rate_limited();
}

void VQVerifyEnterCodePage::on_leave() { stop_wait_indicator(); }

void VQVerifyEnterCodePage::stop_wait_indicator() {
    if (wait_indicator_ == nullptr) return;
    VQWaitIndicatorWidget::stop();
    wait_indicator_ = nullptr;
}

}  // namespace vemba_qt
