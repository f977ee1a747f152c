// The Contacts tab in the main window: contact updates (35037) by source, the
// count lines, calls and invitations from row clicks, the invitation prompt
// (35091), the first-run spinner at login (35011) and the one-time tip.
#include <QAbstractButton>
#include <QLabel>
#include <QtTest/QTest>
#include <algorithm>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/ui/kit/vq_button_group.h"
#include "client_app/desktop/ui/kit/vq_check_button.h"
#include "client_app/desktop/ui/kit/vq_confirm_page.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/kit/vq_wait_indicator_widget.h"
#include "client_app/desktop/ui/main/vq_main_dialog.h"
#include "client_app/desktop/ui/pages/page_test_support.h"
#include "client_app/desktop/ui/pages/vq_contact_list.h"
#include "client_app/desktop/ui/pages/vq_contact_list_model.h"
#include "client_app/desktop/ui/pages/vq_contacts_tab.h"
#include "client_app/desktop/ui/pages/vq_list_with_hint.h"

namespace vemba_qt::test {
namespace {

using zindrok::vemba_pc::DesktopConfig;
using zindrok::xmpp::Contact;
using zindrok::xmpp::ContactsSource;
namespace ev = zindrok::xmpp::event;
namespace msg = zindrok::xmpp::message;

Contact make_contact(const std::string& first, const std::string& last,
                     const std::string& account_id, const std::string& number = "",
                     const std::string& email = "") {
    Contact contact;
    if (!first.empty()) contact.set_first_name(first);
    if (!last.empty()) contact.set_last_name(last);
    if (!account_id.empty()) contact.set_account_id(account_id);
    if (!number.empty()) contact.mutable_phone_number()->set_subscriber_number(number);
    if (!email.empty()) contact.set_email(email);
    return contact;
}

class ContactsTabTest : public PageTest {
  protected:
    VQContactsTab* tab() { return static_cast<VQContactsTab*>(VQPage::page(100)); }
    VQContactList* list() { return tab()->list(); }
    void update(ContactsSource source, const std::vector<Contact>& contacts) {
        post_event<ev::UPDATE_VEMBA_USERS_TYPE>([&](zindrok::xmpp::ContactsPayload& p) {
            p.set_source(source);
            for (const Contact& contact : contacts) *p.add_contacts() = contact;
        });
    }
    // `users` users of the service among `count` contacts.
    void update_with(int count, int users) {
        std::vector<Contact> contacts;
        for (int i = 0; i < count; ++i)
            contacts.push_back(make_contact("Name" + std::to_string(i), "",
                                            i < users ? "user" + std::to_string(i) : "",
                                            "555" + std::to_string(i)));
        update(zindrok::xmpp::CONTACTS_SOURCE_CACHE, contacts);
    }
    void select_view(int segment) {
        auto* toggle = tab()->nav_bar()->findChild<VQButtonGroup*>("contacts_toggle");
        ASSERT_NE(toggle, nullptr);
        QTest::mouseClick(toggle->button(segment), Qt::LeftButton);
        settle();
    }
    std::string last_row() {
        const auto& rows = list()->list_model()->rows();
        return rows.empty() ? std::string() : rows.back().name;
    }
    QWidget* panel(const char* name) { return tab()->findChild<QWidget*>(name); }
};

TEST_F(ContactsTabTest, SourcesSwitchTheBarAndAnUnknownSourceKeepsTheList) {
    DesktopConfig::instance().set_poped_reverse_loopup_dialog(1);
    const std::vector<Contact> contacts = {make_contact("Ann", "Lee", "ann@vemba"),
                                           make_contact("Bob", "Stone", "", "5550101")};
    EXPECT_FALSE(tab()->has_toggle_bar());
    EXPECT_EQ(tab()->nav_bar()->title_label()->text(), "Contacts");

    // A standalone update on the plain bar changes no bar and arms no tip.
    update(zindrok::xmpp::CONTACTS_SOURCE_STANDALONE, contacts);
    EXPECT_FALSE(tab()->has_toggle_bar());
    EXPECT_EQ(tab()->nav_bar()->func_button(), nullptr);
    EXPECT_FALSE(tab()->list_with_hint()->reverse_lookup_pending);
    EXPECT_EQ(dialog_text(), "");

    update(zindrok::xmpp::CONTACTS_SOURCE_CACHE, contacts);
    ASSERT_TRUE(tab()->has_toggle_bar());
    ASSERT_NE(tab()->nav_bar()->func_button(), nullptr);
    EXPECT_EQ(tab()->nav_bar()->func_button()->text(), " + ");
    // The stored view (users of the service by default) is selected.
    EXPECT_EQ(PageTest::row_names(list()), (std::vector<std::string>{"A", "Ann Lee", "1 Contact"}));
    save_artifact("contacts_users_view");
    QTest::mouseClick(tab()->nav_bar()->func_button(), Qt::LeftButton);
    EXPECT_EQ(request_types(), std::vector<int32_t>{msg::SEARCH_AND_ADD_DISPLAY_MAIN_TYPE});

    update(zindrok::xmpp::CONTACTS_SOURCE_LINKED, contacts);
    EXPECT_TRUE(tab()->has_toggle_bar());

    // Standalone after the toggle bar: the plain bar with " + ", and the tip.
    update(zindrok::xmpp::CONTACTS_SOURCE_STANDALONE, contacts);
    EXPECT_FALSE(tab()->has_toggle_bar());
    ASSERT_NE(tab()->nav_bar()->func_button(), nullptr);
    EXPECT_TRUE(dialog_text().contains("You've already got friends on Vemba!"));
    EXPECT_FALSE(list()->isVisible());
    save_artifact("contacts_tip");
    QAbstractButton* ok = dialog_button("OK");
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    settle();
    EXPECT_EQ(DesktopConfig::instance().get_poped_reverse_loopup_dialog(0), 2);
    EXPECT_TRUE(list()->isVisible());
    // Once: the tip is not offered again.
    update(zindrok::xmpp::CONTACTS_SOURCE_CACHE, contacts);
    update(zindrok::xmpp::CONTACTS_SOURCE_STANDALONE, contacts);
    EXPECT_EQ(dialog_text(), "");

    const auto before = PageTest::row_names(list());
    update(static_cast<ContactsSource>(7), {make_contact("Zed", "", "zed@vemba")});
    EXPECT_TRUE(logged(zindrok::log::kFatal, "invalid zindrok::xmpp::ContactSource value: 7"));
    EXPECT_EQ(PageTest::row_names(list()), before);
    auto invalid =
        std::make_shared<zindrok::xmpp::CatalogueMessage<ev::UPDATE_VEMBA_USERS_TYPE>>(0);
    invalid->mutable_payload()->set_source(static_cast<ContactsSource>(7));
    EXPECT_EQ(engine_.contacts.handle_message(invalid), -1);
}

// The list a filtering pass ends with (and the local address book's) takes
// the place of the one shown, on either bar, which stays.
TEST_F(ContactsTabTest, FilteredAndAddressBookListsReplaceTheList) {
    const std::vector<Contact> before = {make_contact("Ann", "Lee", ""),
                                         make_contact("Bob", "Stone", "", "5550101")};
    const std::vector<Contact> filtered = {make_contact("Ann", "Lee", "ann@vemba"),
                                           make_contact("Bob", "Stone", "", "5550101")};
    auto key_of = [this](const std::string& name) {
        for (const ContactItem& row : list()->list_model()->rows())
            if (row.name == name) return row.key;
        return std::string("(no row)");
    };
    for (ContactsSource first :
         {zindrok::xmpp::CONTACTS_SOURCE_CACHE, zindrok::xmpp::CONTACTS_SOURCE_STANDALONE}) {
        for (ContactsSource source : {zindrok::xmpp::CONTACTS_SOURCE_FILTERED,
                                      zindrok::xmpp::CONTACTS_SOURCE_ADDRESS_BOOK}) {
            SCOPED_TRACE(testing::Message() << "after " << first << ", source " << source);
            update(first, before);
            list()->set_filter(0);  // all contacts
            const bool toggle = tab()->has_toggle_bar();
            EXPECT_EQ(key_of("Ann Lee"), "0");
            update(source, filtered);
            EXPECT_FALSE(logged(zindrok::log::kFatal, "invalid zindrok::xmpp::ContactSource"));
            EXPECT_EQ(tab()->has_toggle_bar(), toggle);
            EXPECT_EQ(key_of("Ann Lee"), "ann@vemba") << "Ann is a user of the service now";
            EXPECT_EQ(last_row(), "2 Contacts");
        }
    }
}

TEST_F(ContactsTabTest, TheCountLinesEndBothViews) {
    struct Case {
        int count, users;
        const char* all;
        const char* users_line;
    };
    const Case cases[] = {{5, 1, "5 Contacts", "1 Contact"},
                          {1, 0, "1 Contact", "0 Contacts"},
                          {9, 2, "9 Contacts", "2 Contacts"},
                          {99, 10, "99 Contacts", "10 Contacts"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        update_with(c.count, c.users);
        select_view(0);
        EXPECT_EQ(DesktopConfig::instance().get_contacts_toggle(-1), 0);
        EXPECT_EQ(last_row(), c.all);
        select_view(1);
        EXPECT_EQ(DesktopConfig::instance().get_contacts_toggle(-1), 1);
        if (c.users > 0) {
            EXPECT_EQ(last_row(), c.users_line);
        } else {
            EXPECT_TRUE(panel("contacts_empty_panel")->isVisible());  // nothing to show
        }
    }
    select_view(0);
    save_artifact("contacts_all_view");

    // No contacts: the footers do not count, the empty panel shows.
    update(zindrok::xmpp::CONTACTS_SOURCE_CACHE, {});
    EXPECT_TRUE(panel("contacts_empty_panel")->isVisible());
    EXPECT_FALSE(list()->isVisible());
    save_artifact("contacts_empty");
    auto* add = panel("contacts_empty_panel")->findChild<QAbstractButton*>();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), "Add Contacts");
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(request_types(), std::vector<int32_t>{msg::INVITE_DISPLAY_MAIN_TYPE});
}

TEST_F(ContactsTabTest, SearchInTheUsersViewShowsNoFooterAndNoResultPanel) {
    DesktopConfig::instance().set_contacts_toggle(1);
    update(zindrok::xmpp::CONTACTS_SOURCE_CACHE,
           {make_contact("Ann", "Lee", "ann@vemba"), make_contact("Anna", "Bell", "")});
    tab()->list_with_hint()->handle_search("an");
    EXPECT_EQ(PageTest::row_names(list()), (std::vector<std::string>{"A", "Ann Lee"}));
    tab()->list_with_hint()->handle_search("zz");
    EXPECT_TRUE(panel("contacts_empty_search_panel")->isVisible());
    save_artifact("contacts_no_result");
}

TEST_F(ContactsTabTest, RowClicksCallUsersAndInviteOthers) {
    DesktopConfig::instance().set_contacts_toggle(0);
    update(zindrok::xmpp::CONTACTS_SOURCE_CACHE,
           {make_contact("Ann", "Lee", "ann@vemba"), make_contact("Bob", "Stone", "", "5550101"),
            make_contact("Cid", "", "", "", "cid@example.org"), make_contact("Dee", "", "")});
    requests();

    click_cell(list(), row_named(list(), "Ann Lee"), 1);
    auto posted = requests();
    const auto* call = only<msg::MAKE_CALL_TYPE>(posted);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->account_id(), "ann@vemba");
    EXPECT_EQ(call->display_name(), "Ann Lee");
    // The call button: one call as well.
    click_cell(list(), row_named(list(), "Ann Lee"), 4);
    EXPECT_EQ(request_types(), std::vector<int32_t>{msg::MAKE_CALL_TYPE});

    struct Case {
        const char* row;
        int32_t on_yes;
    };
    for (const Case& c : {Case{"Bob Stone", msg::INVITE_SMS_SELECTED_TYPE},
                          Case{"Cid", msg::INVITE_EMAIL_COMPOSER_TYPE}}) {
        SCOPED_TRACE(c.row);
        click_cell(list(), row_named(list(), c.row), 1);
        posted = requests();
        const auto* invite = only<msg::INVITE_CONTACT_TYPE>(posted);
        ASSERT_NE(invite, nullptr);
        ASSERT_EQ(invite->contacts_size(), 1);
        EXPECT_EQ(VQContactsTab::create_display_name(invite->contacts(0)), c.row);
        // The core asks for the prompt; Yes picks the route.
        post_event<ev::DISPLAY_INVITE_CONTACT_TYPE>();
        EXPECT_TRUE(
            dialog_text().contains(QString("Do you want to invite %1 to join Vemba?").arg(c.row)));
        save_artifact(std::string("contacts_invite_prompt_") +
                      (c.on_yes == msg::INVITE_SMS_SELECTED_TYPE ? "sms" : "email"));
        QTest::mouseClick(dialog_button("Yes"), Qt::LeftButton);
        EXPECT_EQ(request_types(), std::vector<int32_t>{c.on_yes});
    }
    post_event<ev::DISPLAY_INVITE_CONTACT_TYPE>();
    QTest::mouseClick(dialog_button("No"), Qt::LeftButton);
    EXPECT_EQ(request_types(), std::vector<int32_t>{msg::END_STATE_NO_CHANGE_TYPE});

    // Nothing to invite with: the hint, and no request.
    click_cell(list(), row_named(list(), "Dee"), 1);
    EXPECT_TRUE(dialog_text().contains("You have no contact information for this person."));
    EXPECT_TRUE(request_types().empty());
    save_artifact("contacts_hint");
    QTest::mouseClick(dialog_button("OK"), Qt::LeftButton);
    settle();
    EXPECT_EQ(dialog_text(), "");
}

TEST_F(ContactsTabTest, LoginAsksForContactsAndShowsTheSpinnerOnlyTheFirstTime) {
    ignored_.erase(msg::REQUEST_FILTER_CONTACT_TYPE);
    DesktopConfig::instance().set_spinner_on_contacts(1);
    tab()->set_front_page(102, VQSlidingStackedWidget::immediate);
    settle();
    post_event<ev::LOGIN_COMPLETED_TYPE>();
    EXPECT_EQ(VQTabPage::current_page_id(), 100);
    auto types = request_types();
    EXPECT_NE(std::count(types.begin(), types.end(), msg::REQUEST_FILTER_CONTACT_TYPE), 0);
    EXPECT_EQ(DesktopConfig::instance().get_spinner_on_contacts(0), 2);
    EXPECT_NE(qobject_cast<VQWaitIndicatorWidget*>(window_->confirm_page()->current_widget()),
              nullptr);
    save_artifact("contacts_spinner");
    update_with(3, 1);
    EXPECT_EQ(window_->confirm_page()->current_widget(), nullptr);

    post_event<ev::LOGIN_COMPLETED_TYPE>();
    types = request_types();
    EXPECT_NE(std::count(types.begin(), types.end(), msg::REQUEST_FILTER_CONTACT_TYPE), 0);
    EXPECT_EQ(window_->confirm_page()->current_widget(), nullptr);
}

TEST_F(ContactsTabTest, DisplayNamesFollowTheSortOrder) {
    struct Case {
        int sort_order;
        Contact contact;
        const char* name;
    };
    const Case cases[] = {
        {0, make_contact("Ann", "Lee", ""), "Ann Lee"},
        {1, make_contact("Ann", "Lee", ""), "Lee Ann"},
        {7, make_contact("Ann", "Lee", ""), "Ann Lee"},  // not an order: first name first
        {1, make_contact("Ann", "", ""), "Ann"},
        {0, make_contact("", "Lee", ""), "Lee"},
        {0, make_contact("", "", "", "5550101", "a@b.c"), "5550101"},
        {0, make_contact("", "", "", "", "a@b.c"), "a@b.c"},
        {0, make_contact("", "", "x@vemba"), "unknown"},
    };
    for (const Case& c : cases) {
        DesktopConfig::instance().set_sort_order(c.sort_order);
        EXPECT_EQ(VQContactsTab::create_display_name(c.contact), c.name) << c.sort_order;
    }
}

}  // namespace
}  // namespace vemba_qt::test
