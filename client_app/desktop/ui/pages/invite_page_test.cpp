// The invitee selection page in the main window: one row per address or
// number (35041, 35059), Select All / Unselect All over the visible rows,
// the counted preview button and the preview requests (30061, 30067).
#include <QAbstractButton>
#include <QParallelAnimationGroup>
#include <QPushButton>
#include <QtTest/QTest>

#include "client_app/desktop/ui/framework/vq_sliding_stacked_widget.h"
#include "client_app/desktop/ui/kit/vq_edit.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/pages/page_test_support.h"
#include "client_app/desktop/ui/pages/vq_contact_list.h"
#include "client_app/desktop/ui/pages/vq_contact_list_model.h"
#include "client_app/desktop/ui/pages/vq_invite_page.h"
#include "client_app/desktop/ui/pages/vq_search_box.h"

namespace vemba_qt::test {
namespace {

using zindrok::xmpp::Contact;
namespace ev = zindrok::xmpp::event;
namespace msg = zindrok::xmpp::message;

Contact person(const std::string& first, const std::string& last, const std::string& email,
               const std::string& number) {
    Contact contact;
    contact.set_first_name(first);
    contact.set_last_name(last);
    if (!email.empty()) contact.set_email(email);
    if (!number.empty()) contact.mutable_phone_number()->set_subscriber_number(number);
    return contact;
}

class InvitePageTest : public PageTest {
  protected:
    VQInvitePage* page() { return static_cast<VQInvitePage*>(VQPage::page(10)); }
    VQContactList* list() { return page()->list(); }
    QString select_text() { return page()->nav_bar()->func_button()->text(); }
    void email_list() {
        post_event<ev::INVITE_EMAIL_SELECTION_TYPE>(
            [](zindrok::xmpp::InviteEmailSelectionPayload& p) {
                *p.add_contacts() = person("Ann", "Lee", "ann@example.com", "");
                *p.add_contacts() = person("Bob", "", "bob@example.com", "");
                *p.add_contacts() = person("Ann", "Again", "ann@example.com", "");
                *p.add_contacts() = person("Cleo", "Ma", "cleo@example.com", "");
                for (int i = 0; i < 4; ++i) p.add_selected(true);
            });
        finish_slide();
    }
    void finish_slide() {
        settle();
        VQPage::main_stack()->animation_group()->setCurrentTime(VQSlidingStackedWidget::kSlideMs);
        settle();
    }
    void click(const std::string& name) { click_cell(list(), row_named(list(), name), 1); }
    void search(const char* text) {
        page()->search_box()->edit()->setFocus();
        page()->search_box()->edit()->selectAll();
        QTest::keyClicks(page()->search_box()->edit(), text);
        settle();
    }
};

TEST_F(InvitePageTest, EmailCandidatesStartUnmarkedAndTheButtonsFollowTheChoice) {
    email_list();
    ASSERT_EQ(VQPage::main_stack()->currentIndex(), 10);
    EXPECT_TRUE(page()->email_mode());
    EXPECT_EQ(list()->total_count(), 3) << "one row per address";
    EXPECT_EQ(list()->selected_count(), 0) << "the core's marks are not used";
    EXPECT_EQ(select_text(), "Select All");
    EXPECT_FALSE(page()->preview_button()->isEnabled());
    EXPECT_EQ(page()->preview_button()->text(), "Preview Invite");
    save_artifact("invite_selection");

    click("Ann Lee");
    EXPECT_EQ(page()->preview_button()->text(), "Preview 1 Invite");
    EXPECT_TRUE(page()->preview_button()->isEnabled());
    click("Bob ");
    click("Cleo Ma");
    EXPECT_EQ(select_text(), "Unselect All") << "marking the last row flips the button";
    EXPECT_EQ(page()->preview_button()->text(), "Preview 3 Invites");
    QTest::mouseClick(page()->nav_bar()->func_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(list()->selected_count(), 0);
    EXPECT_EQ(select_text(), "Select All");

    // A search hides a marked row: the count keeps it, Select All marks
    // only the visible rows.
    click("Cleo Ma");
    search("ann");
    EXPECT_EQ(select_text(), "Select All");
    QTest::mouseClick(page()->nav_bar()->func_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(page()->preview_button()->text(), "Preview 2 Invites");
    EXPECT_EQ(select_text(), "Unselect All");
    search("nobody");
    EXPECT_EQ(select_text(), "Select All") << "no visible row";

    requests();
    QTest::mouseClick(page()->preview_button(), Qt::LeftButton);
    settle();
    auto sent = requests();
    const auto* p = only<msg::INVITE_EMAIL_COMPOSER_TYPE>(sent);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->invitees_size(), 2);
    EXPECT_EQ(p->invitees(0).text_3(), "ann@example.com");
    EXPECT_EQ(p->invitees(1).text_3(), "cleo@example.com");
    EXPECT_FALSE(p->invitees(0).has_text_1());

    QTest::mouseClick(page()->nav_bar()->nav_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(request_types(), std::vector<int32_t>{msg::INVITE_DISPLAY_MAIN_TYPE});
}

TEST_F(InvitePageTest, SmsCandidatesAreKeyedByNumberWithAPlus) {
    email_list();
    post_event<ev::INVITE_SMS_SELECTION_TYPE>([](zindrok::xmpp::ContactsPayload& p) {
        *p.add_contacts() = person("Dan", "Fox", "", "2125550101");
        *p.add_contacts() = person("Eve", "", "", "");
        *p.add_contacts() = person("Fay", "", "", "");
        *p.add_contacts() = person("Dan", "Fox", "", "2125550101");
    });
    finish_slide();
    EXPECT_FALSE(page()->email_mode());
    EXPECT_EQ(list()->total_count(), 2) << "two without a number share the key \"+\"";
    EXPECT_EQ(page()->search_box()->edit()->text(), "") << "the search starts over";
    QTest::mouseClick(page()->nav_bar()->func_button(), Qt::LeftButton);
    settle();
    requests();
    QTest::mouseClick(page()->preview_button(), Qt::LeftButton);
    settle();
    auto sent = requests();
    const auto* p = only<msg::INVITE_SMS_SELECTED_TYPE>(sent);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->contacts_size(), 2);
    EXPECT_EQ(p->contacts(0).phone_number().subscriber_number(), "+");
    EXPECT_EQ(p->contacts(1).phone_number().subscriber_number(), "+2125550101");
}

}  // namespace
}  // namespace vemba_qt::test
