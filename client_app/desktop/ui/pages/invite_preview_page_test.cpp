// The invite preview page in the main window: e-mail and SMS previews
// (35057, 35061) with their recipients, texts and notice, the 160-character
// SMS cut that never splits a character, Send / Cancel (30053, 30070) and
// whether the invitation went out (35063).
#include <QAbstractButton>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPushButton>
#include <QtTest/QTest>

#include "client_app/desktop/ui/framework/vq_sliding_stacked_widget.h"
#include "client_app/desktop/ui/kit/vq_line_edit.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/kit/vq_plain_text_edit.h"
#include "client_app/desktop/ui/kit/vq_table_group.h"
#include "client_app/desktop/ui/pages/page_test_support.h"
#include "client_app/desktop/ui/pages/vq_invite_preview_page.h"

namespace vemba_qt::test {
namespace {

using zindrok::xmpp::InviteSendPayload;
namespace ev = zindrok::xmpp::event;
namespace msg = zindrok::xmpp::message;

const char kUser[] = "Ren\xc3\xa9";  // "René"

class InvitePreviewPageTest : public PageTest {
  protected:
    VQInvitePreviewPage* page() { return static_cast<VQInvitePreviewPage*>(VQPage::page(11)); }
    void finish_slide() {
        settle();
        VQPage::main_stack()->animation_group()->setCurrentTime(VQSlidingStackedWidget::kSlideMs);
        settle();
    }
    void email_preview(const std::string& marker) {
        post_event<ev::INVITE_EMAIL_COMPOSER_TYPE>(
            [&](zindrok::xmpp::InviteEmailComposerPayload& p) {
                p.set_text_4(kUser);
                auto add = [&](const char* first, const char* second, const char* address) {
                    auto* invitee = p.add_invitees();
                    if (*first) invitee->set_text_1(first);
                    if (*second) invitee->set_text_2(second);
                    invitee->set_text_3(address);
                    invitee->set_text_4("");
                };
                add("Ann", "Lee", "ann@example.com");
                add("", "", "bob@example.com");
                add("", "Ma", "cleo@example.com");
                add("Dan", "", "dan@example.com");
                if (!marker.empty()) p.set_text_5(marker);
            });
        finish_slide();
    }
    void sms_preview(const std::string& marker) {
        post_event<ev::INVITE_SMS_INSTRUCTION_TYPE>(
            [&](zindrok::xmpp::InviteSMSSelectedPayload& p) {
                p.set_text_3(kUser);
                auto* contact = p.add_contacts();
                contact->set_first_name("Eve");
                contact->mutable_phone_number()->set_subscriber_number("+2125550101");
                auto* other = p.add_contacts();
                other->mutable_phone_number()->set_subscriber_number("+4930123");
                if (!marker.empty()) p.set_text_4(marker);
            });
        finish_slide();
    }
    // The one request posted since the last look, of type N.
    template <int32_t N>
    const InviteSendPayload* sent_one(std::vector<zindrok::messaging::MsgPtr>& sent) {
        sent = requests();
        EXPECT_EQ(sent.size(), 1u);
        return sent.size() == 1 ? zindrok::xmpp::payloadFor<N>(*sent[0]) : nullptr;
    }
};

TEST_F(InvitePreviewPageTest, AnEmailPreviewNamesTheInviteesAndSendsTheEditedText) {
    email_preview("Unable to find Vemba user.");
    ASSERT_EQ(VQPage::main_stack()->currentIndex(), 11);
    EXPECT_TRUE(page()->email_mode());
    EXPECT_TRUE(page()->email_group()->isVisible());
    EXPECT_FALSE(page()->sms_group()->isVisible());
    EXPECT_TRUE(page()->notice_label()->isVisible());
    EXPECT_EQ(page()->notice_label()->text(),
              "Your friend is not on Vemba.\r\nInvite them by email.");
    EXPECT_EQ(page()->recipients_field()->text(), "Ann Lee, bob@example.com, Ma, Dan");
    EXPECT_EQ(page()->subject(), std::string(kUser) + " wants to see you on Vemba");
    EXPECT_TRUE(page()->email_text()->toPlainText().endsWith(
        "Download Vemba at http://www.vemba.net/download"))
        << page()->email_text()->toPlainText().toStdString();
    EXPECT_EQ(page()->send_button()->text(), "Send Invite");
    save_artifact("invite_preview_email");

    // Another marker keeps the notice; none hides it.
    email_preview("something else");
    EXPECT_TRUE(page()->notice_label()->isVisible());
    email_preview("");
    EXPECT_FALSE(page()->notice_label()->isVisible());

    page()->email_text()->setPlainText("");
    requests();
    QTest::mouseClick(page()->send_button(), Qt::LeftButton);
    settle();
    std::vector<zindrok::messaging::MsgPtr> sent;
    const InviteSendPayload* p = sent_one<msg::INVITE_EMAIL_SEND_TYPE>(sent);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->send_flag());
    EXPECT_EQ(p->text_5(), std::string(kUser) + " wants to see you on Vemba");
    EXPECT_EQ(p->text_6(), "") << "an emptied text goes out empty";
    ASSERT_EQ(p->invitees_size(), 4);
    EXPECT_EQ(p->invitees(2).text_2(), "Ma");

    QTest::mouseClick(page()->nav_bar()->nav_button(), Qt::LeftButton);
    settle();
    p = sent_one<msg::INVITE_EMAIL_SEND_TYPE>(sent);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->send_flag());
    EXPECT_FALSE(p->has_text_6());
}

TEST_F(InvitePreviewPageTest, TheUserSeesWhetherTheInvitationWentOutAndWhyNot) {
    struct Case {
        const char* name;
        int32_t code;
        const char* reason;
        QString shown;
    };
    const Case cases[] = {
        {"sent", 0, "", "Your invitation was sent."},
        {"refused", 1, "This email address is not valid: ann.example.com",
         "Your invitation was not sent: This email address is not valid: ann.example.com"},
        {"no answer", 1, "The service did not answer.",
         "Your invitation was not sent: The service did not answer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        email_preview("");
        QTest::mouseClick(page()->send_button(), Qt::LeftButton);
        settle();
        post_event<ev::INVITE_SEND_RESULT_TYPE>([&](zindrok::xmpp::ErrorPayload& p) {
            p.set_error_code(c.code);
            p.set_error_message(c.reason);
        });
        settle();
        EXPECT_TRUE(dialog_text().contains(c.shown)) << dialog_text().toStdString();
        QAbstractButton* ok = dialog_button("OK");
        ASSERT_NE(ok, nullptr);
        save_artifact(std::string("invite_send_result_") + (c.code == 0 ? "sent" : "refused"));
        QTest::mouseClick(ok, Qt::LeftButton);
        settle();
        EXPECT_EQ(dialog_text(), "");
    }
}

TEST_F(InvitePreviewPageTest, AnSmsPreviewKeepsTo160CharactersWithoutSplittingOne) {
    sms_preview("Unable to find Vemba user.");
    EXPECT_FALSE(page()->email_mode());
    EXPECT_TRUE(page()->sms_group()->isVisible());
    EXPECT_FALSE(page()->email_group()->isVisible());
    EXPECT_EQ(page()->notice_label()->text(), "Your friend is not on Vemba. Invite them by text.");
    EXPECT_TRUE(
        page()->sms_text()->toPlainText().startsWith(QString::fromUtf8(kUser) + " joined Vemba"));
    EXPECT_TRUE(page()->sms_text()->toPlainText().endsWith(" to make free voice & video calls."));
    EXPECT_EQ(page()->recipients_field()->text(), "Eve, +4930123");
    save_artifact("invite_preview_sms");

    struct Case {
        QString pasted;
        int length;
    };
    const QString smile = QString::fromUtf8("\xf0\x9f\x98\x80");  // one character, two UTF-16 units
    const Case cases[] = {
        {QString(200, 'a'), 160},
        {QString(159, 'a') + smile, 159},  // the pair would straddle the limit
        {QString(158, 'a') + smile + "zz", 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        page()->sms_text()->setPlainText(c.pasted);
        settle();
        const QString text = page()->sms_text()->toPlainText();
        EXPECT_EQ(text.size(), c.length);
        EXPECT_FALSE(text.back().isHighSurrogate());
        EXPECT_EQ(page()->sms_text()->textCursor().position(), c.length);
    }
    requests();
    QTest::mouseClick(page()->send_button(), Qt::LeftButton);
    settle();
    std::vector<zindrok::messaging::MsgPtr> sent;
    const InviteSendPayload* p = sent_one<msg::INVITE_SMS_SEND_TYPE>(sent);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->send_flag());
    EXPECT_EQ(p->text_6(), (QString(158, 'a') + smile).toUtf8().toStdString());
    ASSERT_EQ(p->invitees_size(), 2);
    EXPECT_EQ(p->invitees(0).text_4(), "+2125550101");

    QTest::mouseClick(page()->nav_bar()->nav_button(), Qt::LeftButton);
    settle();
    p = sent_one<msg::INVITE_SMS_SEND_TYPE>(sent);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->send_flag());
}

}  // namespace
}  // namespace vemba_qt::test
