// The verification pages in the main window: the "Account Verification"
// dialog (35051), the landing page for each requirement (35097), the
// enter-code page's two states by code route (35098, 35099), the wait box,
// the resend results (35111) and the support link.
#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <functional>

#include "client_app/desktop/ui/kit/vq_confirm_page.h"
#include "client_app/desktop/ui/kit/vq_label.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/main/vq_main_dialog.h"
#include "client_app/desktop/ui/pages/page_test_support.h"
#include "client_app/desktop/ui/pages/vq_verify_enter_code_page.h"
#include "client_app/desktop/ui/pages/vq_verify_landing_page.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/util/global_config.h"

namespace vemba_qt::test {

// Stands in for the system's browser.
class BrowserSpy : public QObject {
    Q_OBJECT
  public:
    std::vector<QUrl> opened;
  public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

namespace {

namespace ev = zindrok::xmpp::event;
namespace msg = zindrok::xmpp::message;
using Delivery = zindrok::xmpp::ValidationCodeDeliveryPayload;

class VerifyPagesTest : public PageTest {
  protected:
    void SetUp() override {
        PageTest::SetUp();
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(scheme, &browser_, "open");
    }
    void TearDown() override {
        for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
        zindrok::util::GlobalConfig::deleteInstance();
        PageTest::TearDown();
    }
    VQVerifyLandingPage* landing() { return static_cast<VQVerifyLandingPage*>(VQPage::page(13)); }
    VQVerifyEnterCodePage* enter() { return static_cast<VQVerifyEnterCodePage*>(VQPage::page(14)); }
    void required(int number) {
        post_event<ev::VALIDATION_CODE_REQUIRED_TYPE>(
            [&](zindrok::xmpp::ValidationCodeRequiredPayload& p) {
                p.set_required_number(number);
            });
        settle();
    }
    QStringList landing_texts() {
        QStringList texts;
        for (QLabel* label : landing()->content_panel()->findChildren<QLabel*>())
            if (label->isVisible()) texts << label->text();
        return texts;
    }
    QPushButton* landing_button(const char* name) {
        auto buttons = landing()->content_panel()->findChildren<QPushButton*>(name);
        EXPECT_LE(buttons.size(), 1) << name;
        return buttons.empty() ? nullptr : buttons[0];
    }
    void dismiss(const QString& button) {
        QAbstractButton* b = dialog_button(button);
        ASSERT_NE(b, nullptr) << dialog_text().toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    void click_support_link(QWidget* page) {
        auto* link = page->findChild<VQLabel*>("support_link");
        ASSERT_NE(link, nullptr);
        QTest::mouseClick(link, Qt::LeftButton);
        settle();
    }
    BrowserSpy browser_;
};

TEST_F(VerifyPagesTest, TheVerificationDialogSendsOrGoesBack) {
    struct Case {
        const char* button;
        int32_t request;
    };
    for (const Case& c : {Case{"Send", msg::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE},
                          Case{"Back", msg::END_STATE_NO_CHANGE_TYPE}}) {
        SCOPED_TRACE(c.button);
        post_event<ev::VALIDATION_REQUIRED_TYPE>(
            [](zindrok::xmpp::OptionalPayload& p) { p.set_text("+1 2125550101"); });
        settle();
        EXPECT_TRUE(dialog_text().contains("Account Verification"));
        EXPECT_TRUE(
            dialog_text().contains("Click send and we will send a notification to +1 2125550101."));
        EXPECT_EQ(VQPage::main_stack()->currentIndex(), 0) << "the page stays";
        requests();
        dismiss(c.button);
        auto sent = requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]->type(), c.request);
        if (c.request == msg::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE) {
            EXPECT_EQ(
                zindrok::xmpp::payloadFor<msg::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE>(*sent[0])
                    ->delivery(),
                4);
        }
    }
}

TEST_F(VerifyPagesTest, TheLandingPageIsBuiltForEachRequirement) {
    struct Case {
        int required;
        const char* first;
        bool verify_link;
        int items;  // the layout's items: stretches, labels, buttons and the support box
    };
    const Case cases[] = {
        {0, "We have detected this phone number is already in use on another device.", true, 12},
        {1, "You must verify the phone number to complete your Vemba registration.", false, 9},
        {2, "You must verify the phone number to complete your Vemba registration.", false, 8},
        {0, "We have detected this phone number is already in use on another device.", true, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.required);
        required(c.required);
        EXPECT_EQ(VQPage::main_stack()->currentIndex(), 13);
        const QStringList texts = landing_texts();
        EXPECT_TRUE(texts.contains("VERIFY via CODE"));
        EXPECT_TRUE(texts.contains(c.first)) << texts.join("|").toStdString();
        EXPECT_EQ(texts.contains("Never registered another device?"), c.verify_link);
        EXPECT_EQ(landing()->content_panel()->layout()->count(), c.items);
        EXPECT_EQ(landing()->content_panel()->findChildren<QWidget*>("support_box").size(), 1);
        ASSERT_NE(landing_button("send_code"), nullptr);
        EXPECT_EQ(landing_button("send_code")->text(), QString("Send Code") + QChar(0x00BB));
        EXPECT_EQ(landing_button("verify_phone_number") != nullptr, c.verify_link);
    }
    save_artifact("verify_landing_in_use");
    requests();
    QTest::mouseClick(landing_button("send_code"), Qt::LeftButton);
    QTest::mouseClick(landing_button("verify_phone_number"), Qt::LeftButton);
    QTest::mouseClick(landing()->nav_bar()->nav_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(request_types(), (std::vector<int32_t>{msg::VALIDATION_SEND_CODE_TYPE,
                                                     msg::VALIDATION_VERIFY_PHONE_NUMBER_TYPE,
                                                     msg::DISPLAY_REGISTER_USER_TYPE}));
    // The default help host, then a configured one.
    click_support_link(landing());
    auto config = std::make_shared<zindrok::config::PTreeConfig>();
    config->set("help.host", "help.example.org");
    zindrok::util::GlobalConfig::getInstance()->setConfig(config);
    click_support_link(landing());
    ASSERT_EQ(browser_.opened.size(), 2u);
    EXPECT_EQ(browser_.opened[0].toString(), "http://www.vemba.net/pchelp");
    EXPECT_EQ(browser_.opened[1].toString(), "http://help.example.org/pchelp");
}

TEST_F(VerifyPagesTest, TheEnterCodePageShowsEachStateByCodeRoute) {
    struct Case {
        bool by_notification;
        bool sms_box_on_reinput;
        bool support_box_on_input;
    };
    for (const Case& c : {Case{true, true, false}, Case{false, false, true}}) {
        SCOPED_TRACE(c.by_notification);
        engine_.user.send_code_mode = c.by_notification;
        post_event<ev::VALIDATION_CODE_INPUT_TYPE>();
        settle();
        ASSERT_EQ(VQPage::main_stack()->currentIndex(), 14);
        EXPECT_EQ(enter()->code_by_notification(), c.by_notification);
        EXPECT_TRUE(enter()->intro_label()->isVisible());
        EXPECT_TRUE(enter()->enter_label()->isVisible());
        EXPECT_FALSE(enter()->incorrect_label()->isVisible());
        EXPECT_FALSE(enter()->reenter_label()->isVisible());
        EXPECT_FALSE(enter()->sms_box()->isVisible());
        EXPECT_EQ(enter()->support_box()->isVisible(), c.support_box_on_input);
        EXPECT_FALSE(enter()->submit_button()->isEnabled());

        // The first character enables Submit; Return submits the text.
        enter()->code_field()->setFocus();
        QTest::keyClicks(enter()->code_field(), "4");
        EXPECT_TRUE(enter()->submit_button()->isEnabled());
        QTest::keyClick(enter()->code_field(), Qt::Key_Backspace);
        EXPECT_FALSE(enter()->submit_button()->isEnabled());
        QTest::keyClicks(enter()->code_field(), "4711");
        requests();
        QTest::keyClick(enter()->code_field(), Qt::Key_Return);
        settle();
        {
            auto sent = requests();
            const auto* p = only<msg::VALIDATION_CODE_REQUIRED_SUBMIT_TYPE>(sent);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->validation_code(), "4711");
        }
        // The core checks: the wait box shows, and goes with the verdict.
        post_event<ev::VALIDATION_CODE_INPUT_WAIT_RESULT_TYPE>();
        settle();
        EXPECT_NE(window_->confirm_page()->current_widget(), nullptr);
        post_event<ev::VALIDATION_CODE_REINPUT_TYPE>();
        settle();
        EXPECT_EQ(window_->confirm_page()->current_widget(), nullptr);
        EXPECT_TRUE(enter()->incorrect_label()->isVisible());
        EXPECT_TRUE(enter()->reenter_label()->isVisible());
        EXPECT_FALSE(enter()->intro_label()->isVisible());
        EXPECT_FALSE(enter()->enter_label()->isVisible());
        EXPECT_EQ(enter()->sms_box()->isVisible(), c.sms_box_on_reinput);
        EXPECT_TRUE(enter()->support_box()->isVisible());
        EXPECT_EQ(enter()->code_field()->text(), "4711") << "the typed code stays";
        save_artifact(c.by_notification ? "verify_reenter_notification" : "verify_reenter_phone");

        // A new entry clears the code and the red text.
        post_event<ev::VALIDATION_CODE_INPUT_TYPE>();
        settle();
        EXPECT_EQ(enter()->code_field()->text(), "");
        EXPECT_FALSE(enter()->incorrect_label()->isVisible());

        // Resend: by the chosen route, then by SMS.
        requests();
        QTest::mouseClick(enter()->resend_button(), Qt::LeftButton);
        settle();
        EXPECT_EQ(enter()->sms_box()->isVisible(), c.by_notification);
        EXPECT_TRUE(enter()->support_box()->isVisible());
        {
            auto sent = requests();
            const auto* p = only<msg::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE>(sent);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->delivery(), c.by_notification ? 4 : 0);
        }
        QTest::mouseClick(enter()->sms_button(), Qt::LeftButton);
        settle();
        {
            auto sent = requests();
            const auto* p = only<msg::VALIDATION_CODE_REQUIRED_SEND_CODE_TYPE>(sent);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->delivery(), 0);
        }
    }
    QTest::mouseClick(enter()->nav_bar()->nav_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(request_types(), std::vector<int32_t>{msg::DISPLAY_REGISTER_USER_TYPE});
}

TEST_F(VerifyPagesTest, ResendResultsAndTheSmsLimitShowTheirTexts) {
    engine_.user.send_code_mode = true;
    post_event<ev::VALIDATION_CODE_INPUT_TYPE>();
    settle();
    struct Case {
        int error_code;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "Your verification code has been re-sent successfully."},
          Case{-1, "Failed to re-send verification code, please try again later."},
          Case{-3, "Failed to re-send verification code, please try again later."}}) {
        SCOPED_TRACE(c.error_code);
        post_event<ev::VALIDATION_SEND_CODE_RESULT_TYPE>([&](zindrok::xmpp::ErrorPayload& p) {
            p.set_error_message("ignored");
            p.set_error_code(c.error_code);
        });
        settle();
        EXPECT_TRUE(dialog_text().contains("Verify"));
        EXPECT_TRUE(dialog_text().contains(c.text)) << dialog_text().toStdString();
        dismiss("OK");
        EXPECT_EQ(VQPage::main_stack()->currentIndex(), 14);
    }
    post_event<ev::SMS_RATE_LIMITED_TYPE>();
    settle();
    EXPECT_TRUE(dialog_text().contains("You have sent too many SMS messages."));
    dismiss("OK");
    // 35051 while page 14 was shown last: its buttons act through page 14.
    post_event<ev::VALIDATION_REQUIRED_TYPE>(
        [](zindrok::xmpp::OptionalPayload& p) { p.set_text("+49 301234"); });
    settle();
    requests();
    dismiss("Back");
    EXPECT_EQ(request_types(), std::vector<int32_t>{msg::END_STATE_NO_CHANGE_TYPE});
}

}  // namespace
}  // namespace vemba_qt::test

#include "verify_pages_test.moc"
