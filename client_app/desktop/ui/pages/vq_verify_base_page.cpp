#include "client_app/desktop/ui/pages/vq_verify_base_page.h"

#include <QDesktopServices>
#include <QLabel>
#include <QVBoxLayout>

#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/label_factory.h"
#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"
#include "client_app/desktop/ui/kit/vq_label.h"
#include "client_app/desktop/ui/pages/pages_constants.h"

namespace vemba_qt {

VQVerifyBasePage::VQVerifyBasePage(zindrok::vemba_pc::VembaEngine* engine, int page_id,
                                   QWidget* parent)
    : VQPage(engine, page_id, parent) {
    bind_validation_required();
}

void VQVerifyBasePage::bind_validation_required() {
    if (engine() != nullptr)
        engine()->user.on_validation_required = [this](const std::string& number) {
            return handle_validation_required(number);
        };
}

void VQVerifyBasePage::showEvent(QShowEvent* event) {
    VQPage::showEvent(event);
    bind_validation_required();
}

void VQVerifyBasePage::send_validation_code_request() {
    if (engine() != nullptr) engine()->user.resend_validation_code();
}

void VQVerifyBasePage::end_state_no_change_handler() {
    if (engine() != nullptr) engine()->user.end_state_no_change();
}

void VQVerifyBasePage::handle_customer_support_link() {
    QDesktopServices::openUrl(web_page_url(kHelpPath));
}

QWidget* VQVerifyBasePage::create_support_box() {
    auto* box = new QWidget(content_panel());
    box->setObjectName("support_box");
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(create_support_prompt_label(box));
    VQLabel* link = create_support_link_label(box);
    link->setObjectName("support_link");
    connect(link, &VQLabel::clicked, this, &VQVerifyBasePage::handle_customer_support_link);
    layout->addWidget(link);
    return box;
}

int VQVerifyBasePage::handle_validation_required(const std::string& number) {
    auto* dialog = new VQConfirmDialog(tr("Account Verification"),
                                       tr("Click send and we will send a notification to %1.")
                                           .arg(QString::fromUtf8(number.c_str())),
                                       tr("Send"), tr("Back"), true);
    dialog->show(false);
    connect(dialog, &VQConfirmDialog::left_button_clicked, this,
            &VQVerifyBasePage::send_validation_code_request);
    connect(dialog, &VQConfirmDialog::right_button_clicked, this,
            &VQVerifyBasePage::end_state_no_change_handler);
    return 0;
}

}  // namespace vemba_qt
