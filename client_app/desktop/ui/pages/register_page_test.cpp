// The registration and account page in the main window: the form and the
// one-time tips (35031), the number formatting round trip with the cursor
// kept after the same digits (30084, 35087), submit in both modes (30043,
// 30021), the e-mail check, the event dialogs and Return walking the form
// (real key presses through the X server).
#include <QAbstractButton>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPushButton>
#include <QtTest/QTest>
#include <cstdlib>
#include <functional>

#include "client_app/desktop/ui/framework/vq_sliding_stacked_widget.h"
#include "client_app/desktop/ui/kit/vq_confirm_page.h"
#include "client_app/desktop/ui/kit/vq_edit.h"
#include "client_app/desktop/ui/kit/vq_line_edit.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/kit/vq_nav_link.h"
#include "client_app/desktop/ui/main/vq_main_dialog.h"
#include "client_app/desktop/ui/pages/page_test_support.h"
#include "client_app/desktop/ui/pages/vq_contact_list.h"
#include "client_app/desktop/ui/pages/vq_country_selector_page.h"
#include "client_app/desktop/ui/pages/vq_register_page.h"

namespace vemba_qt::test {
namespace {

using zindrok::xmpp::Contact;
using zindrok::xmpp::RegisterUserPayload;
namespace ev = zindrok::xmpp::event;
namespace msg = zindrok::xmpp::message;

void add_country(google::protobuf::RepeatedPtrField<zindrok::xmpp::CountryCode>* countries,
                 const std::string& code, const std::string& name, const std::string& id) {
    auto* country = countries->Add();
    country->set_country_code(code);
    country->set_country_name(name);
    country->set_country_id(id);
}

void add_countries(RegisterUserPayload& p) {
    add_country(p.mutable_country_codes(), "1", "United States", "US");
    add_country(p.mutable_country_codes(), "1", "Canada", "CA");
    add_country(p.mutable_country_codes(), "49", "Germany", "DE");
}

TEST(DialCodeMap, SharedCodesKeepTheirMainCountry) {
    google::protobuf::RepeatedPtrField<zindrok::xmpp::CountryCode> countries;
    add_country(&countries, "1", "United States", "US");
    add_country(&countries, "1", "Canada", "CA");
    add_country(&countries, "7", "Russia", "RU");
    add_country(&countries, "7", "Kazakhstan", "KZ");
    add_country(&countries, "972", "Palestine", "PS");
    add_country(&countries, "972", "Israel", "IL");
    add_country(&countries, "972", "Other", "XX");
    add_country(&countries, "44", "Guernsey", "GG");
    add_country(&countries, "44", "United Kingdom", "GB");  // a later entry wins
    const std::map<std::string, CountryItem> map = dial_code_map(countries);
    struct Case {
        const char* code;
        const char* name;  // "" when the code is not in the table
        const char* id;
    };
    for (const Case& c :
         {Case{"1", "United States", "US"}, Case{"7", "Russia", "RU"}, Case{"972", "Israel", "IL"},
          Case{"44", "United Kingdom", "GB"}, Case{"50", "", ""}}) {
        SCOPED_TRACE(c.code);
        auto found = map.find(c.code);
        const CountryItem item = found != map.end() ? found->second : CountryItem{};
        EXPECT_EQ(item.name, c.name);
        EXPECT_EQ(item.id, c.id);
    }
}

TEST(DialCodeMap, ASharedCodeWithoutItsMainCountryIsLeftOut) {
    google::protobuf::RepeatedPtrField<zindrok::xmpp::CountryCode> countries;
    add_country(&countries, "7", "Kazakhstan", "KZ");
    add_country(&countries, "1", "Canada", "CA");
    add_country(&countries, "972", "Palestine", "PS");
    add_country(&countries, "49", "Germany", "DE");
    const std::map<std::string, CountryItem> map = dial_code_map(countries);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.count("49"), 1u);
}

TEST(PositionAfterDigits, CountsOnlyDigits) {
    struct Case {
        const char* text;
        int digits;
        int position;
    };
    for (const Case& c : {Case{"(212) 555-0101", 5, 8}, Case{"(212) 555-0101", 0, 0},
                          Case{"(212) 555-0101", 3, 4}, Case{"12", 5, 2}, Case{"", 2, 0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(position_after_digits(QString(c.text), c.digits), c.position);
    }
}

TEST(FormattedNumberIsCurrent, ComparesDigitsInOrderOnly) {
    struct Case {
        const char* formatted;
        const char* field;
        bool current;
    } cases[] = {
        {"(650) 555-0100", "6505550100", true},
        {"(650) 555-0100", "(650) 555-0100", true},
        {"(650) 555-010", "6505550100", false},
        {"(650) 555-0100", "650555010", false},
        {"(560) 555-0100", "6505550100", false},
        {"(", "(", true},
        {"", "", false},  // nothing was asked for an empty field
        {"(6", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.formatted) + " / " + c.field);
        EXPECT_EQ(formatted_number_is_current(c.formatted, c.field), c.current);
    }
}

class RegisterPageTest : public PageTest {
  protected:
    VQRegisterPage* page() { return static_cast<VQRegisterPage*>(VQPage::page(4)); }
    void show_registration(const std::string& number = "") {
        post_event<ev::DISPLAY_REGISTER_USER_TYPE>([&](RegisterUserPayload& p) {
            add_countries(p);
            if (!number.empty())
                p.mutable_contact()->mutable_phone_number()->set_subscriber_number(number);
        });
        settle();
    }
    void dismiss(const QString& button) {
        QAbstractButton* b = dialog_button(button);
        ASSERT_NE(b, nullptr) << dialog_text().toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    // Types into the mobile field at `cursor` and answers the formatting
    // request with `reply`.
    void type_and_format(const QString& start, int cursor, const char* typed, const char* reply,
                         const char* expected_number) {
        VQEdit* edit = page()->mobile_field()->edit();
        page()->mobile_field()->setText(start);
        edit->setFocus();
        edit->setCursorPosition(cursor);
        requests();
        QTest::keyClicks(edit, typed);
        settle();
        auto sent = requests();
        ASSERT_FALSE(sent.empty());
        const auto* request =
            zindrok::xmpp::payloadFor<msg::REQUEST_PHONE_FORMATTING>(*sent.back());
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->phone_number(), expected_number);
        EXPECT_EQ(request->country_code(), "1");
        post_event<ev::PHONE_FORMATTED_TYPE>(
            [&](zindrok::xmpp::PhoneFormattedPayload& p) { p.set_formatted_number(reply); });
        settle();
        EXPECT_EQ(page()->mobile_field()->text(), QString(reply));
        EXPECT_EQ(requests().size(), 0u) << "setting the reply posts nothing";
    }
};

TEST_F(RegisterPageTest, RegistrationShowsTheFormOnceWithTipsAndTheRegionalCountry) {
    show_registration();
    EXPECT_EQ(VQPage::main_stack()->currentIndex(), 4);
    EXPECT_TRUE(page()->registration_mode());
    EXPECT_EQ(page()->nav_bar()->nav_button(), nullptr);
    EXPECT_TRUE(dialog_text().contains("New Member?")) << dialog_text().toStdString();
    EXPECT_TRUE(dialog_text().contains("Tips"));
    save_artifact("register_tips");
    dismiss("OK");
    // The test desktop runs in American English: its dial code is 1.
    EXPECT_EQ(page()->country_code(), "1");
    EXPECT_EQ(page()->country_name(), "United States");
    EXPECT_EQ(page()->country_id(), "US");
    EXPECT_EQ(page()->country_link()->value()->text(), "+1");
    EXPECT_FALSE(page()->submit_button()->isEnabled());
    save_artifact("register_form");

    show_registration();
    EXPECT_EQ(dialog_text(), "") << "the tips show only once";
}

// The form's country before the user picks one follows the desktop's region.
// Qt reads the system locale once per process, before the first case: CMake
// runs this case once more for each locale below with LC_ALL set.
TEST_F(RegisterPageTest, TheFormStartsWithTheRegionsDialCode) {
    struct Case {
        const char* locale;
        const char* code;
        const char* name;
        const char* id;
    };
    const Case cases[] = {
        {"en_US.UTF-8", "1", "United States", "US"},
        {"en_CA.UTF-8", "1", "United States", "US"},
        {"kk_KZ.UTF-8", "7", "Russia", "RU"},
        {"he_IL.UTF-8", "972", "Israel", "IL"},
        // No territory: the country of the locale name's fallback, en_US.
        {"C", "1", "United States", "US"},
    };
    const char* locale = std::getenv("LC_ALL");
    ASSERT_NE(locale, nullptr) << "LC_ALL is not set";
    const Case* found = nullptr;
    for (const Case& c : cases)
        if (std::string(c.locale) == locale) found = &c;
    ASSERT_NE(found, nullptr) << "no case for LC_ALL=" << locale;
    const Case& c = *found;
    post_event<ev::DISPLAY_REGISTER_USER_TYPE>([](RegisterUserPayload& p) {
        add_countries(p);
        add_country(p.mutable_country_codes(), "7", "Kazakhstan", "KZ");
        add_country(p.mutable_country_codes(), "7", "Russia", "RU");
        add_country(p.mutable_country_codes(), "972", "Israel", "IL");
        add_country(p.mutable_country_codes(), "972", "Palestine", "PS");
    });
    dismiss("OK");
    EXPECT_EQ(page()->country_code(), c.code);
    EXPECT_EQ(page()->country_name(), c.name);
    EXPECT_EQ(page()->country_id(), c.id);
    EXPECT_EQ(page()->country_link()->value()->text().toStdString(), std::string("+") + c.code);
    page()->mobile_field()->setText("5550101");
    page()->email_field()->setText("a@example.org");
    requests();
    QTest::mouseClick(page()->submit_button(), Qt::LeftButton);
    settle();
    auto sent = requests();
    const auto* p = only<msg::REGISTER_USER_TYPE>(sent);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->contact().phone_number().country_code().country_code(), c.code);
    EXPECT_EQ(p->contact().phone_number().country_code().country_id(), c.id);
}

TEST_F(RegisterPageTest, FormattingKeepsTheCursorAfterTheSameDigits) {
    show_registration();
    dismiss("OK");
    // In the middle: five digits in front of the cursor.
    type_and_format("212555", 4, "9", "(212) 595-5", "2125955");
    EXPECT_EQ(page()->mobile_field()->cursor_position(), 8);
    // At the end.
    type_and_format("21255", 5, "5", "(212) 555", "212555");
    EXPECT_EQ(page()->mobile_field()->cursor_position(), 9);
    // At position 0 (the typed digit is not a digit count: a space).
    type_and_format("2125", 0, " ", "(212) 5", " 2125");
    EXPECT_EQ(page()->mobile_field()->cursor_position(), 0);

    // Emptying the field posts no request and disables Submit.
    VQEdit* edit = page()->mobile_field()->edit();
    page()->mobile_field()->setText("5");
    EXPECT_TRUE(page()->submit_button()->isEnabled());
    edit->setFocus();
    edit->setCursorPosition(1);
    requests();
    QTest::keyClick(edit, Qt::Key_Backspace);
    settle();
    EXPECT_EQ(requests().size(), 0u);
    EXPECT_FALSE(page()->submit_button()->isEnabled());
}

// Answers come back after the typing that asked for them: one for fewer
// digits than the field holds now, or for a field emptied since, would
// undo that typing and is dropped.
TEST_F(RegisterPageTest, AFormattedNumberForEarlierTypingIsDropped) {
    show_registration();
    dismiss("OK");
    VQEdit* edit = page()->mobile_field()->edit();
    edit->setFocus();
    requests();
    QTest::keyClicks(edit, "650");
    settle();
    EXPECT_EQ(requests().size(), 3u) << "one formatting request per key";
    auto answer = [&](const char* formatted) {
        post_event<ev::PHONE_FORMATTED_TYPE>(
            [&](zindrok::xmpp::PhoneFormattedPayload& p) { p.set_formatted_number(formatted); });
        settle();
    };
    answer("(6");
    answer("(65");
    EXPECT_EQ(page()->mobile_field()->text(), "650");
    answer("(650");
    EXPECT_EQ(page()->mobile_field()->text(), "(650");
    EXPECT_EQ(page()->mobile_field()->cursor_position(), 4);

    for (int i = 0; i < 4; ++i) QTest::keyClick(edit, Qt::Key_Backspace);
    settle();
    ASSERT_EQ(page()->mobile_field()->text(), "");
    answer("(");
    answer("(6");
    EXPECT_EQ(page()->mobile_field()->text(), "") << "an emptied field stays empty";
}

TEST_F(RegisterPageTest, SubmitChecksTheEmailAndPostsTheContactInEitherMode) {
    show_registration();
    dismiss("OK");
    page()->mobile_field()->setText("(212) 555-0101");
    page()->first_name_field()->setText(QString::fromUtf8("Zoë"));
    page()->last_name_field()->setText("Ng");
    page()->email_field()->setText("not an address");
    requests();
    ASSERT_TRUE(page()->submit_button()->isEnabled());
    ASSERT_TRUE(page()->submit_button()->isVisible());
    QTest::mouseClick(page()->submit_button(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(dialog_text().contains("Save Failed"));
    EXPECT_TRUE(dialog_text().contains("is invalid"));
    EXPECT_TRUE(requests().empty());
    dismiss("OK");

    page()->email_field()->setText("zoe@example.com");
    QTest::mouseClick(page()->submit_button(), Qt::LeftButton);
    settle();
    {
        auto sent = requests();
        const auto* p = only<msg::REGISTER_USER_TYPE>(sent);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->locale(), "en_US");
        EXPECT_EQ(p->contact().first_name(), "Zo\xc3\xab");
        EXPECT_EQ(p->contact().last_name(), "Ng");
        EXPECT_EQ(p->contact().email(), "zoe@example.com");
        EXPECT_EQ(p->contact().phone_number().subscriber_number(), "(212) 555-0101");
        EXPECT_EQ(p->contact().phone_number().country_code().country_code(), "1");
        EXPECT_EQ(p->contact().phone_number().country_code().country_name(), "United States");
        EXPECT_EQ(p->contact().phone_number().country_code().country_id(), "US");
    }
    EXPECT_TRUE(window_->confirm_page()->current_widget() != nullptr) << "the wait box shows";
    // Refused: the wait box goes and the failure shows; the form stays.
    post_event<ev::VALIDATION_FAILED_TYPE>();
    settle();
    EXPECT_TRUE(dialog_text().contains("Can't register on Vemba, please try again later"));
    dismiss("OK");
    EXPECT_EQ(page()->first_name_field()->text(), QString::fromUtf8("Zoë"));

    // Account mode: Cancel, the other request, no wait box; an empty e-mail
    // is accepted.
    post_event<ev::SEND_PERSONAL_INFO_TYPE>([](RegisterUserPayload& p) {
        add_countries(p);
        Contact* contact = p.mutable_contact();
        contact->set_first_name("Ann");
        contact->mutable_phone_number()->set_subscriber_number("030 1234");
    });
    settle();
    EXPECT_FALSE(page()->registration_mode());
    ASSERT_NE(page()->nav_bar()->nav_button(), nullptr);
    EXPECT_EQ(page()->nav_bar()->nav_button()->text(), "Cancel");
    EXPECT_EQ(page()->mobile_field()->text(), "030 1234");
    EXPECT_TRUE(page()->submit_button()->isEnabled())
        << "a number the core fills in enables Submit";
    EXPECT_EQ(page()->email_field()->text(), "");
    EXPECT_EQ(page()->last_name_field()->text(), "");
    EXPECT_EQ(page()->country_code(), "1") << "a contact without a country keeps the choice";
    requests();
    QTest::mouseClick(page()->submit_button(), Qt::LeftButton);
    settle();
    {
        auto sent = requests();
        const auto* p = only<msg::SAVE_PERSONALINFO_TYPE>(sent);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->contact().first_name(), "Ann");
        EXPECT_EQ(p->contact().email(), "");
        EXPECT_TRUE(p->contact().has_email());
        EXPECT_EQ(p->contact().phone_number().subscriber_number(), "030 1234");
    }
    EXPECT_EQ(window_->confirm_page()->current_widget(), nullptr) << "no wait box";
    QTest::mouseClick(page()->nav_bar()->nav_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(request_types(), std::vector<int32_t>{msg::END_STATE_NO_CHANGE_TYPE});
}

TEST_F(RegisterPageTest, EventsShowTheirDialogs) {
    show_registration();
    dismiss("OK");
    struct Case {
        std::function<void()> post;
        const char* title;
        const char* text;
        const char* button;
    };
    const Case cases[] = {
        {[this] { post_event<ev::VALIDATION_FAILED_TYPE>(); }, "Register Failed",
         "Can't register on Vemba, please try again later", "OK"},
        {[this] { post_event<ev::REGISTER_USER_NO_NETWORK_TYPE>(); }, "Vemba",
         "There was a problem registering your device at this time. Please check your network "
         "connection and try registering again.",
         "Dismiss"},
        {[this] { post_event<ev::SMS_RATE_LIMITED_TYPE>(); }, "Verification",
         "You have sent too many SMS messages. Please wait at least 5 minutes, and try again.",
         "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        c.post();
        settle();
        EXPECT_TRUE(dialog_text().contains(c.title)) << dialog_text().toStdString();
        EXPECT_TRUE(dialog_text().contains(c.text)) << dialog_text().toStdString();
        dismiss(c.button);
        EXPECT_TRUE(requests().empty());
    }
}

TEST_F(RegisterPageTest, AChosenCountryReformatsTheNumberAndIsSubmitted) {
    show_registration("2125550101");
    dismiss("OK");
    auto finish_slide = [] {
        settle();
        VQPage::main_stack()->animation_group()->setCurrentTime(VQSlidingStackedWidget::kSlideMs);
        settle();
    };
    auto* selector = static_cast<VQCountrySelectorPage*>(VQPage::page(8));
    for (const char* name : {"Germany", "Canada"}) {
        SCOPED_TRACE(name);
        QTest::mouseClick(page()->country_link(), Qt::LeftButton);
        finish_slide();
        ASSERT_EQ(VQPage::main_stack()->currentIndex(), 8);
        requests();
        click_cell(selector->list(), row_named(selector->list(), name), 1);
        finish_slide();
        EXPECT_EQ(VQPage::main_stack()->currentIndex(), 4);
        auto sent = requests();
        // The choice (and the page's coming back) asks for formatting with the new code.
        int formatting = 0;
        for (const auto& m : sent)
            if (m->type() == msg::REQUEST_PHONE_FORMATTING) {
                ++formatting;
                EXPECT_EQ(
                    zindrok::xmpp::payloadFor<msg::REQUEST_PHONE_FORMATTING>(*m)->country_code(),
                    std::string(name) == "Germany" ? "49" : "1");
            }
        EXPECT_GE(formatting, 1);
    }
    EXPECT_EQ(page()->country_link()->value()->text(), "+1");
    EXPECT_EQ(page()->country_name(), "Canada");
    EXPECT_EQ(page()->country_id(), "CA");
    requests();
    QTest::mouseClick(page()->submit_button(), Qt::LeftButton);
    settle();
    auto sent = requests();
    const auto* p = only<msg::REGISTER_USER_TYPE>(sent);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->contact().phone_number().country_code().country_id(), "CA");
    // A choice made from another page does not reach this one.
    const QString before = page()->country_link()->value()->text();
    emit selector->country_selected("44", "United Kingdom", "GB");
    EXPECT_EQ(page()->country_link()->value()->text(), before);
}

TEST_F(RegisterPageTest, ReturnWalksTheFieldsAndSubmitsFromTheEmail) {
    show_registration("2125550101");
    dismiss("OK");
    page()->first_name_field()->setText("Ada");
    page()->email_field()->setText("ada@example.org");
    requests();
    VQLineEdit* fields[] = {page()->mobile_field(), page()->first_name_field(),
                            page()->last_name_field(), page()->email_field()};
    fields[0]->edit()->setFocus();
    settle();
    // Return through the X server. Other windows on the shared desktop may
    // take a press, so one that changed nothing is made again (twice at most).
    auto press_return_until = [&](const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 3 && !done(); ++attempt) {
            window_->raise();
            window_->activateWindow();
            ASSERT_TRUE(wait_active(window_));
            xdotool({"key", "Return"});
            // Long enough for a loaded X server: a late press must not meet a
            // second one.
            (void)QTest::qWaitFor(done, kPressAnswerMs);
        }
        settle();
    };
    for (int i = 0; i + 1 < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(window_->focusWidget(), fields[i]->edit());
        press_return_until([&] { return window_->focusWidget() == fields[i + 1]->edit(); });
        ASSERT_EQ(window_->focusWidget(), fields[i + 1]->edit());
        EXPECT_TRUE(requests().empty()) << "Return in a field before the e-mail submits nothing";
    }
    // From the e-mail field Return submits: the wait box comes up.
    press_return_until([&] { return window_->confirm_page()->current_widget() != nullptr; });
    auto sent = requests();
    const auto* p = only<msg::REGISTER_USER_TYPE>(sent);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->contact().phone_number().subscriber_number(), "2125550101");
    EXPECT_EQ(p->contact().first_name(), "Ada");
    EXPECT_EQ(p->contact().email(), "ada@example.org");
}

// Tab goes round the form's controls only: the page's scroll area is no
// stop of its own, since it shows no focus and its focused child already
// scrolls into view.
TEST_F(RegisterPageTest, TabGoesRoundTheFormsControlsOnly) {
    show_registration("2125550101");
    dismiss("OK");
    page()->first_name_field()->setText("Ada");
    page()->email_field()->setText("ada@example.org");
    settle();
    ASSERT_TRUE(page()->submit_button()->isEnabled());
    const QWidget* round[] = {page()->mobile_field()->edit(),    page()->first_name_field()->edit(),
                              page()->last_name_field()->edit(), page()->email_field()->edit(),
                              page()->submit_button(),           page()->country_link(),
                              page()->mobile_field()->edit()};
    page()->mobile_field()->edit()->setFocus();
    settle();
    for (size_t i = 0; i + 1 < std::size(round); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(QApplication::focusWidget(), round[i]);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        settle();
        const QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, round[i + 1])
            << "Tab went to " << (focused ? focused->metaObject()->className() : "nothing");
    }
}

}  // namespace
}  // namespace vemba_qt::test
