// The sign-up road in the real main window against the local prosody and its
// service module: a device that never signed up gets the form, the user
// types the number (formatted by the core as it goes) and the rest, the
// service asks for a code, the user has it sent, types what the SMS said and
// is signed in on the Contacts tab. Nothing in between is a stand-in: the
// pages post to the core's "jingle", the core's states answer on "ui"
// through the engine bridge. The module records each request and answers
// from the reply files this test writes for its account.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_app/desktop/ui/framework/vq_sliding_stacked_widget.h"
#include "client_app/desktop/ui/kit/kit_resources.h"
#include "client_app/desktop/ui/kit/kit_test_support.h"
#include "client_app/desktop/ui/kit/vq_confirm_page.h"
#include "client_app/desktop/ui/kit/vq_edit.h"
#include "client_app/desktop/ui/kit/vq_line_edit.h"
#include "client_app/desktop/ui/main/vq_main_dialog.h"
#include "client_app/desktop/ui/pages/vq_register_page.h"
#include "client_app/desktop/ui/pages/vq_verify_enter_code_page.h"
#include "client_app/desktop/ui/pages/vq_verify_landing_page.h"
#include "client_app/desktop/ui/tabs/vq_tab_page.h"
#include "client_app/desktop/ui/vq_message_receiver.h"
#include "client_core/common/contacts/contact_manager.h"
#include "client_core/session/xmpp/catalogue/login_request.h"
#include "tests/app_state/app_state_live_support.h"

namespace zindrok::app_state_test {
namespace {

using vemba::xmpptest::ReadFile;
using vemba_qt::VQMainDialog;
using vemba_qt::VQPage;
namespace event = xmpp::event;

constexpr int kWaitMs = 30000;
constexpr int kRegisterPage = 4;
constexpr int kVerifyLandingPage = 13;
constexpr int kEnterCodePage = 14;
constexpr int kContactsTab = 100;

class RegisterWindowLiveTest : public AppStateLiveTest {
  protected:
    void SetUp() override {
        AppStateLiveTest::SetUp();
        if (HasFatalFailure()) return;
        const char* binary = std::getenv("VEMBA_BINARY_DIR");
        ASSERT_NE(binary, nullptr);
        vembaDir_ = std::string(binary) + "/service/fixture/prosody/vemba";
        replies_ = vembaDir_ + "/replies/" + user_;
        ASSERT_TRUE(std::filesystem::create_directories(replies_));
        Singleton<contacts::ContactManager>::createLock();
        // A device that never signed up.
        xmpp::UserInfo::getInstance()->setRegistered(false);

        vemba_qt::init_kit_resources();
        vemba_pc::DesktopConfig::instance().reset();
        receiver_ = std::make_unique<vemba_pc::VQMessageReceiver>(&engine_);
        receiverHandle_ = messaging::HandleTable::getInstance()->createHandle(receiver_.get());
        messaging::MessageRouter::getInstance()->registerReceiver("ui", receiverHandle_);
        window_ = static_cast<VQMainDialog*>(VQMainDialog::create(&engine_, 0));
        ASSERT_EQ(VQMainDialog::instance(), window_);
        vemba_qt::test::show_and_settle(window_);
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
        ready_ = true;
    }

    void TearDown() override {
        // A set-up that failed (no prosody fixture, no display) has said so;
        // the half-built core is left to the process's end.
        if (!ready_) return;
        stopCore();
        if (receiverHandle_ != 0) {
            messaging::MessageRouter::getInstance()->unregisterReceiverAll(receiverHandle_);
            messaging::HandleTable::getInstance()->destroyHandle(receiverHandle_);
        }
        vemba_qt::test::settle();
        delete VQMainDialog::instance();
        VQPage::set_main_stack(nullptr);
        receiver_.reset();
        AppStateLiveTest::TearDown();
        Singleton<contacts::ContactManager>::destroyInstanceAndLock();
        std::filesystem::remove_all(replies_);
    }

    void answer(const std::string& child, const std::string& attrs) {
        std::ofstream(replies_ + "/" + child)
            << "result\n<" << child << " xmlns='xmpp:iq:vemba:1' " << attrs << "/>";
    }
    // The requests of this account carrying `child` and `piece`, as the
    // module logged them.
    std::vector<std::string> recorded(const std::string& child, const std::string& piece = "") {
        std::vector<std::string> lines;
        std::istringstream log(ReadFile(vembaDir_ + "/requests.log"));
        for (std::string line; std::getline(log, line);) {
            if (line.find("from='" + user_ + "@") != std::string::npos &&
                line.find("<" + child + " ") != std::string::npos &&
                line.find(piece) != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    int uiCount(int32_t type) {
        int count = 0;
        for (const auto& m : ui_->messages()) count += m->type() == type ? 1 : 0;
        return count;
    }
    // Handles the window's events until `done` holds (bounded).
    template <class Done>
    bool waitFor(Done done) {
        const bool held = QTest::qWaitFor(done, kWaitMs);
        vemba_qt::test::settle();
        return held;
    }
    // The overlay's current dialog, its labels joined.
    QString dialogText() const {
        QWidget* dialog = window_->confirm_page()->current_widget();
        if (dialog == nullptr) return QString();
        QStringList texts;
        for (QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
        return texts.join("\n");
    }
    QAbstractButton* dialogButton(const QString& text) const {
        QWidget* dialog = window_->confirm_page()->current_widget();
        if (dialog == nullptr) return nullptr;
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
            if (button->text() == text && button->isVisible()) return button;
        return nullptr;
    }
    void pressDialogButton(const QString& text) {
        ASSERT_TRUE(waitFor([&] { return dialogButton(text) != nullptr; }))
            << "no " << text.toStdString() << " on: " << dialogText().toStdString();
        QTest::mouseClick(dialogButton(text), Qt::LeftButton);
        vemba_qt::test::settle();
    }
    bool onPage(int index) {
        return waitFor([&] {
            auto* stack = VQPage::main_stack();
            return stack != nullptr && stack->currentIndex() == index;
        });
    }

    std::string vembaDir_;
    std::string replies_;
    vemba_pc::VembaEngine engine_;
    std::unique_ptr<vemba_pc::VQMessageReceiver> receiver_;
    uint32_t receiverHandle_ = 0;
    VQMainDialog* window_ = nullptr;
    bool ready_ = false;
};

TEST_F(RegisterWindowLiveTest, RegisterTypeTheSmsCodeAndBeSignedIn) {
    // What the SMS would have said: fresh for each run.
    std::random_device random;
    const std::string smsCode = std::to_string(1000 + random() % 9000);
    const std::string reg = "vemba_registration";
    // At sign-in the core registers the device with what it has stored
    // (nothing yet): the service wants the form.
    answer(reg, "type='required'");
    answer("send_validation_code", "type='ok'");
    answer("vemba_validation", "account_status='0' timestamp='1765500000'");
    startCore();
    // The address book is read at start-up; without one the load ends at once.
    xmpp::UserInfo::getInstance()->reloadAddressBook(nullptr);
    messaging::postMessage("jingle", xmpp::makeLoginMessage());

    // The form, with its one-time tips.
    ASSERT_TRUE(onPage(kRegisterPage)) << "the form was not shown";
    auto* form = static_cast<vemba_qt::VQRegisterPage*>(VQPage::page(kRegisterPage));
    ASSERT_TRUE(waitFor([&] { return dialogText().contains("Tips"); }))
        << dialogText().toStdString();
    pressDialogButton("OK");
    ASSERT_TRUE(waitFor([&] { return uiCount(event::VALIDATION_RESULT_TYPE) == 1; }))
        << "no answer to the sign-in's registration";
    EXPECT_EQ(VQPage::main_stack()->currentIndex(), kRegisterPage);
    // The form's data is new to the service: it wants a code.
    answer(reg, "type='code_required'");
    EXPECT_EQ(form->country_code(), "1");
    EXPECT_FALSE(form->submit_button()->isEnabled());

    // Each digit goes to the core's formatter and comes back formatted.
    vemba_qt::VQEdit* mobile = form->mobile_field()->edit();
    QTest::mouseClick(mobile, Qt::LeftButton);
    const std::string digits = "6505550100";
    for (size_t i = 0; i < digits.size(); ++i) {
        const int replies = uiCount(event::PHONE_FORMATTED_TYPE);
        QTest::keyClick(mobile, digits[i]);
        ASSERT_TRUE(waitFor([&] { return uiCount(event::PHONE_FORMATTED_TYPE) > replies; }))
            << "no formatting of digit " << i << ": " << uiCount(event::PHONE_FORMATTED_TYPE)
            << " replies, the field shows " << form->mobile_field()->text().toStdString()
            << ", the core is in " << engineState() << ", ui got "
            << ::testing::PrintToString(ui_->types());
    }
    EXPECT_EQ(form->mobile_field()->text().toStdString(), "(650) 555-0100");
    EXPECT_EQ(form->mobile_field()->cursor_position(), form->mobile_field()->text().size());
    EXPECT_TRUE(form->submit_button()->isEnabled());
    QTest::mouseClick(form->first_name_field()->edit(), Qt::LeftButton);
    QTest::keyClicks(form->first_name_field()->edit(), "Zo");
    // A key beyond ASCII, as a keyboard layout gives it.
    QTest::sendKeyEvent(QTest::Click, form->first_name_field()->edit(), Qt::Key_unknown,
                        QString::fromUtf8("ë"), Qt::NoModifier);
    EXPECT_EQ(form->first_name_field()->text(), QString::fromUtf8("Zoë"));
    QTest::mouseClick(form->last_name_field()->edit(), Qt::LeftButton);
    QTest::keyClicks(form->last_name_field()->edit(), "Byron");
    QTest::mouseClick(form->email_field()->edit(), Qt::LeftButton);
    QTest::keyClicks(form->email_field()->edit(), "zoe@example.org");
    QTest::mouseClick(form->submit_button(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !recorded(reg, "last_name='Byron'").empty(); }))
        << "no registration";
    const std::string first = recorded(reg, "last_name='Byron'")[0];
    // The number goes as the form shows it.
    for (const char* piece :
         {"first_name='Zoë'", "primary_email='zoe@example.org'",
          "primary_subscriber_number='(650) 555-0100'", "country_code='1'", "locale='en_US'"}) {
        EXPECT_NE(first.find(piece), std::string::npos) << piece << " in " << first;
    }

    // The service wants a code: the landing page, Send Code, the dialog's Send.
    ASSERT_TRUE(onPage(kVerifyLandingPage)) << "no verification page";
    auto* landing = static_cast<vemba_qt::VQVerifyLandingPage*>(VQPage::page(kVerifyLandingPage));
    auto sendCode = landing->content_panel()->findChildren<QPushButton*>("send_code");
    ASSERT_EQ(sendCode.size(), 1);
    QTest::mouseClick(sendCode[0], Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return dialogText().contains("Account Verification"); }))
        << dialogText().toStdString();
    EXPECT_TRUE(dialogText().contains("650")) << dialogText().toStdString();
    pressDialogButton("Send");
    ASSERT_TRUE(waitFor([&] { return recorded("send_validation_code").size() == 1; }))
        << "no send-code request";

    // The code as the SMS gave it; Return submits it.
    ASSERT_TRUE(onPage(kEnterCodePage)) << "no page to enter the code";
    auto* enter = static_cast<vemba_qt::VQVerifyEnterCodePage*>(VQPage::page(kEnterCodePage));
    answer(reg, "type='accepted'");
    QTest::mouseClick(enter->code_field(), Qt::LeftButton);
    QTest::keyClicks(enter->code_field(), QString::fromStdString(smsCode));
    EXPECT_TRUE(enter->submit_button()->isEnabled());
    QTest::keyClick(enter->code_field(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] {
        return !recorded(reg, "validation_code='" + smsCode + "'").empty();
    })) << "no registration with the code";
    const std::string second = recorded(reg, "validation_code='" + smsCode + "'")[0];
    EXPECT_NE(second.find("last_name='Byron'"), std::string::npos) << second;

    // Signed in: the Contacts tab in front, no wait box left.
    ASSERT_TRUE(waitFor([&] {
        return uiCount(event::LOGIN_COMPLETED_TYPE) > 0 &&
               VQPage::main_stack()->currentIndex() == 0 &&
               vemba_qt::VQTabPage::current_page_id() == kContactsTab;
    })) << "not signed in; page "
        << VQPage::main_stack()->currentIndex();
    EXPECT_EQ(engineState(), "LoginCompletedState");
    EXPECT_TRUE(xmpp::UserInfo::getInstance()->isRegistered());
}

}  // namespace
}  // namespace zindrok::app_state_test
