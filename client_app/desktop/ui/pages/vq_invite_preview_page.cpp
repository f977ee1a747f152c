#include "client_app/desktop/ui/pages/vq_invite_preview_page.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/button_factory.h"
#include "client_app/desktop/ui/kit/label_factory.h"
#include "client_app/desktop/ui/kit/plain_text.h"
#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"
#include "client_app/desktop/ui/kit/vq_line_edit.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/kit/vq_plain_text_edit.h"
#include "client_app/desktop/ui/kit/vq_table_group.h"
#include "client_app/desktop/ui/pages/pages_constants.h"
#include "client_app/desktop/ui/pages/vq_contacts_tab.h"

namespace vemba_qt {

namespace {

constexpr int kPageId = 11;

QString from_utf8(const std::string& text) { return QString::fromUtf8(text.c_str()); }
std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }
QString download_link() { return web_page_url(kDownloadPath).toString(); }

}  // namespace

QString invitee_label(const zindrok::xmpp::Invitee& invitee) {
    const std::string& first = invitee.text_1();
    const std::string& second = invitee.text_2();
    if (!first.empty() && !second.empty()) return from_utf8(first + " " + second);
    if (!first.empty()) return from_utf8(first);
    if (!second.empty()) return from_utf8(second);
    return from_utf8(invitee.text_3());
}

VQInvitePreviewPage::VQInvitePreviewPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent)
    : VQPage(engine, kPageId, parent) {
    set_nav_bar(tr("Invite"), tr("Cancel"), QString(), false);
    connect(nav_bar(), &VQNavBar::nav_btn_clicked, this,
            &VQInvitePreviewPage::handle_cancel_btn_clicked);
    QWidget* panel = content_panel();
    panel->setStyleSheet("QFrame{background-color:white;}");

    notice_ = show_as_plain_text(new QLabel(panel));
    notice_->setStyleSheet("font-weight: bold;font-size:14px");
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setWordWrap(true);
    notice_->hide();

    recipients_group_ = new VQTableGroup(QString(), panel);
    recipients_ = recipients_group_->add_line_edit(tr("To:"), QString());
    recipients_->set_caption_width(20);
    recipients_->set_read_only(true);

    email_group_ = new VQTableGroup(QString(), panel);
    email_text_ = email_group_->add_plain_text_edit();
    email_group_->hide();

    sms_group_ = new VQTableGroup(QString(), panel);
    sms_text_ = sms_group_->add_plain_text_edit();
    sms_text_->max_length = kSmsLimit;
    add_shadowed_label(sms_group_, tr("160 Character Limit."));
    sms_group_->hide();

    send_ = create_long_button(panel);
    send_->setObjectName("send_invite");
    send_->setText(tr("Send Invite"));
    connect(send_, &QPushButton::clicked, this, &VQInvitePreviewPage::do_invite);

    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    layout->addWidget(notice_);
    layout->addWidget(recipients_group_);
    layout->addWidget(email_group_);
    layout->addWidget(sms_group_);
    layout->addStretch(1);
    layout->addWidget(send_);
    layout->addStretch(1);

    if (engine != nullptr) {
        engine->contacts.on_invite_email_composer =
            [this](const std::string& user_name, const auto& invitees, const std::string& marker) {
                return show_email_preview(user_name, invitees, marker);
            };
        engine->contacts.on_invite_sms_instruction =
            [this](const std::string& user_name, const auto& contacts, const std::string& marker) {
                return show_sms_preview(user_name, contacts, marker);
            };
        engine->contacts.on_invite_send_result = [this](int32_t error_code,
                                                        const std::string& reason) {
            return show_send_result(error_code, reason);
        };
    }
}

void VQInvitePreviewPage::handle_cancel_btn_clicked() {
    if (engine() == nullptr) return;
    if (email_mode_)
        engine()->contacts.send_email_invite();
    else
        engine()->contacts.send_sms_invite();
}

void VQInvitePreviewPage::do_invite() {
    if (engine() == nullptr) return;
    if (email_mode_)
        engine()->contacts.send_composed_email_invite(invitees_, subject_,
                                                      utf8(email_text_->toPlainText()));
    else
        engine()->contacts.send_composed_sms_invite(contacts_, utf8(sms_text_->toPlainText()));
}

void VQInvitePreviewPage::show_notice(const std::string& marker, const QString& text) {
    if (marker.empty()) {
        notice_->hide();
    } else if (marker == kNotFoundMarker) {
        notice_->setText(text);
        notice_->show();
    }
}

int VQInvitePreviewPage::show_email_preview(
    const std::string& user_name,
    const google::protobuf::RepeatedPtrField<zindrok::xmpp::Invitee>& invitees,
    const std::string& marker) {
    email_mode_ = true;
    invitees_ = invitees;
    email_group_->show();
    sms_group_->hide();
    show_notice(marker, tr("Your friend is not on Vemba.\r\nInvite them by email."));
    QStringList labels;
    for (const zindrok::xmpp::Invitee& invitee : invitees_) labels << invitee_label(invitee);
    recipients_->setText(labels.join(", "));
    subject_ = utf8(tr("%1 wants to see you on Vemba").arg(from_utf8(user_name)));
    email_text_->setPlainText(
        tr("Check out Vemba for making free phone calls and free video calls on your PC, "
           "smartphone, or tablet. Vemba let's you make free international calls and works over "
           "3G, 4G, and WiFi so you can talk wherever you are.") +
        "\r\n\r\n" + tr("Download Vemba at ") + download_link());
    send_->setText(tr("Send Invite"));
    set_front_page(kPageId, VQSlidingStackedWidget::right_to_left);
    return 0;
}

int VQInvitePreviewPage::show_sms_preview(
    const std::string& user_name,
    const google::protobuf::RepeatedPtrField<zindrok::xmpp::Contact>& contacts,
    const std::string& marker) {
    email_mode_ = false;
    contacts_ = contacts;
    email_group_->hide();
    sms_group_->show();
    show_notice(marker, tr("Your friend is not on Vemba. Invite them by text."));
    sms_text_->setPlainText(
        tr("%1 joined Vemba & wants you to try it - download @ ").arg(from_utf8(user_name)) +
        download_link() + tr(" to make free voice & video calls."));
    QStringList names;
    for (const zindrok::xmpp::Contact& contact : contacts_)
        names << from_utf8(VQContactsTab::create_display_name(contact));
    recipients_->setText(names.join(", "));
    send_->setText(tr("Send Invite"));
    set_front_page(kPageId, VQSlidingStackedWidget::right_to_left);
    return 0;
}

// The page has gone by the time the answer comes: the outcome shows on the
// main window, wherever the user is.
int VQInvitePreviewPage::show_send_result(int32_t error_code, const std::string& reason) {
    const QString text = error_code == 0
                             ? tr("Your invitation was sent.")
                             : tr("Your invitation was not sent: %1").arg(from_utf8(reason));
    auto* dialog = new VQConfirmDialog(tr("Invite"), text, tr("OK"), QString(), true);
    dialog->setObjectName("invite_send_result");
    dialog->show(false);
    return 0;
}

void VQInvitePreviewPage::showEvent(QShowEvent* event) {
    setFocus(Qt::OtherFocusReason);
    VQPage::showEvent(event);
}

}  // namespace vemba_qt
