#pragma once

#include <string>

#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_core/session/xmpp/schema/session.pb.h"

class QLabel;
class QPushButton;

namespace vemba_qt {

class VQLineEdit;
class VQPlainTextEdit;
class VQTableGroup;

// Page 11: an invitation before it goes out: the recipients and an
// editable e-mail or SMS text, sent or dropped through the core.
class VQInvitePreviewPage : public VQPage {
    Q_OBJECT
  public:
    // What the core puts into a preview that follows a search that found
    // nobody.
    static constexpr const char* kNotFoundMarker = "Unable to find Vemba user.";
    static constexpr int kSmsLimit = 160;

    VQInvitePreviewPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);

    QLabel* notice_label() const { return notice_; }
    VQLineEdit* recipients_field() const { return recipients_; }
    VQPlainTextEdit* email_text() const { return email_text_; }
    VQPlainTextEdit* sms_text() const { return sms_text_; }
    VQTableGroup* email_group() const { return email_group_; }
    VQTableGroup* sms_group() const { return sms_group_; }
    QPushButton* send_button() const { return send_; }
    bool email_mode() const { return email_mode_; }
    const std::string& subject() const { return subject_; }

  public slots:
    void handle_cancel_btn_clicked();
    void do_invite();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    int show_email_preview(
        const std::string& user_name,
        const google::protobuf::RepeatedPtrField<zindrok::xmpp::Invitee>& invitees,
        const std::string& marker);
    int show_sms_preview(const std::string& user_name,
                         const google::protobuf::RepeatedPtrField<zindrok::xmpp::Contact>& contacts,
                         const std::string& marker);
    void show_notice(const std::string& marker, const QString& text);
    int show_send_result(int32_t error_code, const std::string& reason);

    QLabel* notice_;
    VQTableGroup* recipients_group_;
    VQLineEdit* recipients_;
    VQTableGroup* email_group_;
    VQPlainTextEdit* email_text_;
    VQTableGroup* sms_group_;
    VQPlainTextEdit* sms_text_;
    QPushButton* send_;
    bool email_mode_ = true;
    std::string subject_;
    google::protobuf::RepeatedPtrField<zindrok::xmpp::Invitee> invitees_;
    google::protobuf::RepeatedPtrField<zindrok::xmpp::Contact> contacts_;
};

// The label of an e-mail invitee: both name parts, the one given, or the
// address.
QString invitee_label(const zindrok::xmpp::Invitee& invitee);

}  // namespace vemba_qt
