#include "client_app/desktop/ui/pages/vq_verify_landing_page.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/button_factory.h"
#include "client_app/desktop/ui/kit/label_factory.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

namespace {
constexpr int kPageId = 13;
}  // namespace

VQVerifyLandingPage::VQVerifyLandingPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent)
    : VQVerifyBasePage(engine, kPageId, parent) {
    set_nav_bar(tr("Verification"), tr("Back"), QString(), false);
    connect(nav_bar(), &VQNavBar::nav_btn_clicked, this,
            &VQVerifyLandingPage::handle_nav_btn_clicked);
    content_layout_ = new QVBoxLayout(content_panel());
    content_layout_->setContentsMargins(10, 20, 10, 20);
    content_layout_->setSpacing(5);
    content_panel()->setStyleSheet("background-color:white;");
    if (engine != nullptr)
        engine->user.on_validation_code_required = [this](int required) {
            return handle_validation_code_required(required);
        };
}

void VQVerifyLandingPage::send_code_request() {
    if (engine() != nullptr) engine()->user.validation_send_code();
}

void VQVerifyLandingPage::verify_phone_number() {
    if (engine() != nullptr) engine()->user.validation_verify_phone_number();
}

void VQVerifyLandingPage::handle_nav_btn_clicked() {
    if (engine() != nullptr) engine()->user.display_register_user();
}

int VQVerifyLandingPage::handle_validation_code_required(int required) {
    ZK_LOG_DEBUG(win_ui, "%s(%d)", "vemba_qt::VQVerifyLandingPage::handle_validation_code_required",
                 required);
    while (QLayoutItem* item = content_layout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* panel = content_panel();
    QPushButton* send = create_big_link_button(panel);
    send->setObjectName("send_code");
    send->setText(tr("Send Code") + QChar(0x00BB));
    connect(send, &QPushButton::clicked, this, &VQVerifyLandingPage::send_code_request);

    const bool in_use = required == 0;
    content_layout_->addStretch(3);
    content_layout_->addWidget(create_title_label(tr("VERIFY via CODE"), panel));
    content_layout_->addStretch(1);
    content_layout_->addWidget(create_centered_label(
        in_use ? tr("We have detected this phone number is already in use on another device.")
               : tr("You must verify the phone number to complete your Vemba registration."),
        true, panel));
    content_layout_->addWidget(create_centered_label(
        in_use ? tr("You can authenticate via verification code.")
               : tr("Click send code to continue. We will send a verification code to your phone."),
        true, panel));
    content_layout_->addStretch(1);
    content_layout_->addWidget(send);
    if (in_use) {
        content_layout_->addStretch(5);
        content_layout_->addWidget(
            create_centered_label(tr("Never registered another device?"), false, panel));
        QPushButton* verify = create_link_button(panel);
        verify->setObjectName("verify_phone_number");
        verify->setText(tr("Verify your phone number") + QChar(0x00BB));
        connect(verify, &QPushButton::clicked, this, &VQVerifyLandingPage::verify_phone_number);
        content_layout_->addWidget(verify);
        content_layout_->addStretch(2);
    } else if (required == 1) {
        content_layout_->addStretch(7);
    }
    content_layout_->addWidget(create_support_box());
    set_front_page(kPageId, VQSlidingStackedWidget::immediate);
    // Return sends the code: the page's next step is one key away.
    send->setFocus(Qt::OtherFocusReason);
    return 0;
}

}  // namespace vemba_qt
