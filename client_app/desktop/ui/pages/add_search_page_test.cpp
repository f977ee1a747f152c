// The add/search page in the main window: the form the core opens (35094,
// 35105), phone and e-mail searches (30093), search-type switches only on a
// mode change (30113), the result look with Add (35106, 35107, 30094) and
// the search-for-oneself box (35115).
#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QtTest/QTest>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/ui/kit/vq_confirm_page.h"
#include "client_app/desktop/ui/kit/vq_edit.h"
#include "client_app/desktop/ui/kit/vq_label.h"
#include "client_app/desktop/ui/kit/vq_line_edit.h"
#include "client_app/desktop/ui/kit/vq_nav_link.h"
#include "client_app/desktop/ui/kit/vq_table_group.h"
#include "client_app/desktop/ui/main/vq_main_dialog.h"
#include "client_app/desktop/ui/pages/page_test_support.h"
#include "client_app/desktop/ui/pages/vq_add_search_page.h"
#include "client_app/desktop/ui/tabs/vq_tab_page.h"
#include "client_core/session/account/user_info.h"

namespace vemba_qt::test {
namespace {

using zindrok::vemba_pc::DesktopConfig;
using zindrok::xmpp::Contact;
using zindrok::xmpp::ContactSearchPayload;
using zindrok::xmpp::ContactSearchResultPayload;
namespace ev = zindrok::xmpp::event;
namespace msg = zindrok::xmpp::message;

// What a tool tip shows: its text read as Qt reads a tool tip's.
QString shown_tool_tip(const QWidget* widget) {
    QTextDocument document;
    document.setHtml(widget->toolTip());
    return document.toPlainText();
}

void add_country(ContactSearchPayload& p, const std::string& code, const std::string& name,
                 const std::string& id) {
    auto* country = p.add_country_codes();
    country->set_country_code(code);
    country->set_country_name(name);
    country->set_country_id(id);
}

class AddSearchPageTest : public PageTest {
  protected:
    VQAddSearchPage* page() { return static_cast<VQAddSearchPage*>(VQPage::page(102)); }
    // The core's road into the page: the form, then the country list.
    void open(bool with_selected) {
        post_event<ev::SEARCH_AND_ADD_MAIN_TYPE>();
        settle();
        EXPECT_EQ(request_types(), std::vector<int32_t>{msg::PHONENUMBER_CONTACT_SEARCH_TYPE});
        post_event<ev::PHONENUMBER_CONTACT_SEARCH_TYPE>([&](ContactSearchPayload& p) {
            add_country(p, "1", "Canada", "CA");
            add_country(p, "1", "United States", "US");
            add_country(p, "49", "Germany", "DE");
            if (with_selected) *p.mutable_selected_country_code() = p.country_codes(2);
        });
        settle();
        requests();
    }
    // What a click into the field does, without the desktop's focus.
    static void focus(VQLineEdit* field) {
        QFocusEvent event(QEvent::FocusIn, Qt::OtherFocusReason);
        QApplication::sendEvent(field->edit(), &event);
        settle();
    }
    static void type(VQLineEdit* field, const char* text) {
        QTest::keyClicks(field->edit(), text);
        settle();
    }
    bool form_look() {
        return page()->mobile_group()->isVisible() && page()->email_group()->isVisible() &&
               page()->search_button()->isVisible() && !page()->add_button()->isVisible() &&
               !page()->result_row()->isVisible();
    }
    void found(bool by_email, const Contact& contact) {
        auto fill = [&](ContactSearchResultPayload& p) { *p.mutable_contact() = contact; };
        if (by_email)
            post_event<ev::EMAIL_CONTACT_SEARCH_RESULT_TYPE>(fill);
        else
            post_event<ev::PHONENUMBER_CONTACT_SEARCH_RESULT_TYPE>(fill);
        settle();
    }
    QWidget* overlay() { return window_->confirm_page()->current_widget(); }
};

TEST_F(AddSearchPageTest, TheCoreOpensTheFormWithTheRegionalOrTheSelectedCountry) {
    struct Case {
        bool with_selected;
        const char* code;
        const char* name;
        const char* id;
    };
    // The test desktop runs in American English (dial code 1).
    for (const Case& c :
         {Case{false, "1", "United States", "US"}, Case{true, "49", "Germany", "DE"}}) {
        SCOPED_TRACE(c.with_selected);
        open(c.with_selected);
        EXPECT_EQ(VQTabPage::current_page_id(), 102);
        EXPECT_TRUE(form_look());
        EXPECT_FALSE(page()->search_button()->isEnabled());
        EXPECT_EQ(page()->country_code(), c.code);
        EXPECT_EQ(page()->country_name(), c.name);
        EXPECT_EQ(page()->country_id(), c.id);
        EXPECT_EQ(page()->country_link()->value()->text(), QString("+") + c.code);
    }
    save_artifact("add_search_form");
}

TEST_F(AddSearchPageTest, APhoneSearchFindsAUserWhomAddPostsBack) {
    open(false);
    focus(page()->mobile_field());
    EXPECT_TRUE(requests().empty()) << "phone search is already the mode";
    type(page()->mobile_field(), "2125550101");
    {
        auto sent = requests();
        ASSERT_EQ(sent.size(), 10u) << "one formatting request per edit";
        const auto* p = zindrok::xmpp::payloadFor<msg::REQUEST_PHONE_FORMATTING>(*sent.back());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->phone_number(), "2125550101");
        EXPECT_EQ(p->country_code(), "1");
    }
    EXPECT_TRUE(page()->search_button()->isEnabled());
    // An answer to the first key comes late and is not shown; the last one is.
    post_event<ev::PHONE_FORMATTED_TYPE>(
        [](zindrok::xmpp::PhoneFormattedPayload& p) { p.set_formatted_number("(2"); });
    settle();
    EXPECT_EQ(page()->mobile_field()->text(), "2125550101");
    post_event<ev::PHONE_FORMATTED_TYPE>(
        [](zindrok::xmpp::PhoneFormattedPayload& p) { p.set_formatted_number("(212) 555-0101"); });
    settle();
    EXPECT_EQ(page()->mobile_field()->text(), "(212) 555-0101");
    QTest::mouseClick(page()->search_button(), Qt::LeftButton);
    settle();
    {
        auto sent = requests();
        const auto* p = only<msg::CONTACT_SEARCH_REQUEST_TYPE>(sent);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->phone_number().subscriber_number(), "(212) 555-0101");
        EXPECT_EQ(p->phone_number().country_code().country_code(), "1");
        EXPECT_EQ(p->phone_number().country_code().country_name(), "United States");
        EXPECT_EQ(p->phone_number().country_code().country_id(), "US");
        EXPECT_FALSE(p->has_email());
    }
    EXPECT_NE(overlay(), nullptr) << "the wait box shows";

    Contact contact;
    contact.set_first_name("J\xc3\xbcrgen");
    contact.set_last_name("Ng");
    contact.set_account_id("jn@vemba");
    found(false, contact);
    EXPECT_EQ(overlay(), nullptr) << "the result takes the wait box down";
    EXPECT_TRUE(page()->result_row()->isVisible());
    EXPECT_EQ(shown_tool_tip(page()->result_label()),
              QString::fromUtf8("J\xc3\xbcrgen Ng is on Vemba!"));
    // The row has room for the whole text: nothing is cut.
    EXPECT_EQ(page()->result_label()->text(), shown_tool_tip(page()->result_label()));
    EXPECT_TRUE(page()->add_button()->isVisible());
    EXPECT_FALSE(page()->search_button()->isVisible());
    EXPECT_FALSE(page()->mobile_group()->isVisible());
    save_artifact("add_search_found");

    DesktopConfig::instance().set_poped_reverse_loopup_dialog(1);
    QTest::mouseClick(page()->add_button(), Qt::LeftButton);
    settle();
    auto sent = requests();
    const auto* p = only<msg::ADD_CONTACT_REQUEST_TYPE>(sent);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->contact().account_id(), "jn@vemba");
    EXPECT_EQ(p->contact().first_name(), "J\xc3\xbcrgen");
    EXPECT_EQ(DesktopConfig::instance().get_poped_reverse_loopup_dialog(0), 2);

    // The form comes back only with the next opening.
    open(false);
    EXPECT_TRUE(form_look());
    EXPECT_EQ(page()->mobile_field()->text(), "");
}

TEST_F(AddSearchPageTest, AnEmailSearchSwitchesTheModeOnceAndChecksTheAddress) {
    open(false);
    focus(page()->email_field());
    focus(page()->email_field());
    {
        auto sent = requests();
        const auto* p = only<msg::CONTACT_SEARCH_TYPE_SWITCH_TYPE>(sent);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->search_type(), 1);
    }
    struct Case {
        const char* typed;
        bool enabled;
    };
    for (const Case& c : {Case{"ann", false}, Case{"@", false}, Case{"example.com", true}}) {
        SCOPED_TRACE(c.typed);
        type(page()->email_field(), c.typed);
        EXPECT_EQ(page()->search_button()->isEnabled(), c.enabled);
    }
    QTest::keyClick(page()->email_field()->edit(), Qt::Key_Return);
    settle();
    {
        auto sent = requests();
        const auto* p = only<msg::CONTACT_SEARCH_REQUEST_TYPE>(sent);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->email(), "ann@example.com");
        EXPECT_FALSE(p->has_phone_number());
    }
    // Back to the phone: one switch, and the empty number leaves Search off;
    // Return then posts nothing.
    focus(page()->mobile_field());
    EXPECT_EQ(request_types(), std::vector<int32_t>{msg::CONTACT_SEARCH_TYPE_SWITCH_TYPE});
    EXPECT_FALSE(page()->search_button()->isEnabled());
    QTest::keyClick(page()->mobile_field()->edit(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(requests().empty());

    Contact contact;
    contact.set_email("ann@example.com");
    found(true, contact);
    EXPECT_TRUE(page()->result_row()->isVisible());
    EXPECT_EQ(shown_tool_tip(page()->result_label()), "ann@example.com is on Vemba!");
    EXPECT_EQ(page()->result_label()->text(), shown_tool_tip(page()->result_label()));
}

// A service that answers a search for one's own number with one's own
// account: the result is oneself, shown as the error box, with no Add.
TEST_F(AddSearchPageTest, FindingOnesOwnAccountShowsTheErrorBoxAndNoAdd) {
    zindrok::xmpp::UserInfo::getInstance()->setAccountId("me@vemba");
    for (bool by_email : {false, true}) {
        SCOPED_TRACE(by_email ? "e-mail" : "phone");
        open(false);
        Contact me;
        me.set_first_name("Kay");
        me.set_account_id("me@vemba");
        found(by_email, me);
        // The core leaves the result it went to, so that it takes the next
        // search.
        EXPECT_EQ(request_types(), std::vector<int32_t>{msg::CONTACT_SEARCH_CANCEL_TYPE});
        EXPECT_TRUE(dialog_text().contains("You searched for yourself."));
        EXPECT_FALSE(page()->add_button()->isVisible());
        EXPECT_FALSE(page()->result_row()->isVisible());
        QAbstractButton* ok = dialog_button("OK");
        ASSERT_NE(ok, nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
        settle();
        requests();
    }
    zindrok::xmpp::UserInfo::getInstance()->setAccountId("");
}

TEST_F(AddSearchPageTest, SearchingForOneselfShowsTheErrorBox) {
    open(false);
    post_event<ev::CONTACT_SEARCH_RESULT_FOUND_SELF_TYPE>();
    settle();
    EXPECT_TRUE(dialog_text().contains("Error"));
    EXPECT_TRUE(dialog_text().contains(
        "You searched for yourself. You cannot add or invite yourself to Vemba."));
    QAbstractButton* ok = dialog_button("OK");
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    settle();
    EXPECT_EQ(request_types(), std::vector<int32_t>{msg::INVITE_DISPLAY_MAIN_TYPE});
    EXPECT_TRUE(form_look());
}

}  // namespace
}  // namespace vemba_qt::test
