// The Recents tab in the main window: the call log (35093) with its time and
// duration texts against the fake clock (TZ=America/New_York, LANG=en_US),
// missed calls in red, the hints, "Clear" and Clear All, the missed-call
// badge (35113, 35092) and calling back.
#include <QAbstractButton>
#include <QLabel>
#include <QtTest/QTest>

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
#include "client_app/desktop/ui/pages/vq_recent_tab.h"
#include "client_app/desktop/ui/tabs/vq_tab_widget.h"

namespace vemba_qt::test {
namespace {

using zindrok::vemba_pc::DesktopConfig;
using zindrok::xmpp::CallEntry;
namespace ev = zindrok::xmpp::event;
namespace msg = zindrok::xmpp::message;

// Local New York times of the cases, as seconds since 1970.
constexpr uint64_t kToday1405 = 1781114700;      // Wed 2026-06-10 14:05
constexpr uint64_t kYesterday0900 = 1781010000;  // Tue 2026-06-09 09:00
constexpr uint64_t kSunday1405 = 1780855500;     // Sun 2026-06-07 14:05
constexpr uint64_t kThursday0000 = 1780545600;   // Thu 2026-06-04 00:00, six days back
constexpr uint64_t kWeekAgo2359 = 1780545540;    // Wed 2026-06-03 23:59
constexpr uint64_t kEightDays = 1780408800;      // Tue 2026-06-02 10:00

CallEntry entry(const std::string& first, const std::string& account_id, CallEntry::CallType type,
                uint64_t start_time, uint32_t duration) {
    CallEntry e;
    e.set_first_name(first);
    e.set_account_id(account_id);
    e.set_call_type(type);
    e.set_start_time(start_time);
    e.set_duration(duration);
    return e;
}

class RecentTabTest : public PageTest {
  protected:
    VQRecentTab* tab() { return static_cast<VQRecentTab*>(VQPage::page(101)); }
    VQContactList* list() { return tab()->list(); }
    void update(const std::vector<CallEntry>& entries) {
        post_event<ev::UPDATE_CALL_LOG_TYPE>([&](zindrok::xmpp::CallEntriesPayload& p) {
            for (const CallEntry& e : entries) *p.add_entries() = e;
        });
    }
    QString badge() { return tab()->tab_button()->badge_text(); }
    const ContactItem& row(int index) { return list()->list_model()->rows().at(index); }
};

TEST_F(RecentTabTest, TimeTextsByDayAndDurationTexts) {
    struct TimeCase {
        uint64_t start;
        const char* text;
    };
    const TimeCase times[] = {
        {kToday1405, "2:05 PM\r\nToday"},   {kYesterday0900, "9:00 AM\r\nYesterday"},
        {kSunday1405, "2:05 PM\r\nSunday"}, {kThursday0000, "12:00 AM\r\nThursday"},
        {kWeekAgo2359, "6/3/26"},           {kEightDays, "6/2/26"},
    };
    for (const TimeCase& c : times)
        EXPECT_EQ(VQRecentTab::time_text(c.start, kNowMs), c.text) << c.start;

    struct DurationCase {
        CallEntry::CallType type;
        uint32_t seconds;
        const char* text;
    };
    const DurationCase durations[] = {
        {CallEntry::CALL_TYPE_INCOMING, 59, "0:59"},
        {CallEntry::CALL_TYPE_INCOMING, 3600, "1:00:00"},
        {CallEntry::CALL_TYPE_INCOMING, 360000, "100:00:00"},
        {CallEntry::CALL_TYPE_OUTGOING, 125, "2:05<outbound>"},
        {CallEntry::CALL_TYPE_OUTGOING_UNANSWERED, 0, "0:00<outbound>"},
        {CallEntry::CALL_TYPE_MISSED, 30, ""},
    };
    for (const DurationCase& c : durations)
        EXPECT_EQ(VQRecentTab::duration_text(entry("A", "a", c.type, kToday1405, c.seconds)),
                  c.text)
            << c.seconds;
}

TEST_F(RecentTabTest, TheLogListsNewestFirstWithMissedCallsInRed) {
    tab()->set_front_page(VQSlidingStackedWidget::immediate);
    update({entry("Old", "old@vemba", CallEntry::CALL_TYPE_INCOMING, kEightDays, 59),
            entry("Ann", "ann@vemba", CallEntry::CALL_TYPE_MISSED, kToday1405, 0),
            entry("Bob", "bob@vemba", CallEntry::CALL_TYPE_OUTGOING, kSunday1405, 3600),
            entry("Twin", "twin@vemba", CallEntry::CALL_TYPE_INCOMING, kEightDays, 5),
            entry("Far", "far@vemba", CallEntry::CALL_TYPE_INCOMING, 100000000000000ULL, 1)});
    ASSERT_EQ(list()->list_model()->rows().size(), 5u);
    EXPECT_EQ(row(0).name, "Ann");
    EXPECT_EQ(row(0).detail, "2:05 PM\r\nToday");
    EXPECT_EQ(row(1).name, "Bob");
    EXPECT_EQ(row(1).subtitle, "1:00:00<outbound>");
    EXPECT_EQ(row(2).name, "Old");  // equal start times: both kept
    EXPECT_EQ(row(3).name, "Twin");
    EXPECT_EQ(row(4).name, "Far");  // past the key's range: last
    const QImage drawn = save_artifact("recents_all");
    const QImage shown = grab(list()->viewport());
    auto red_in = [&](int r) {
        const QRect cell = list()->visualRect(list()->list_model()->index(r, 1));
        return !colour_box(shown.copy(cell), QColor(187, 25, 25)).isNull();
    };
    EXPECT_TRUE(red_in(0));
    EXPECT_FALSE(red_in(1));
    // The outgoing image after Bob's duration, in his name cell.
    const QRect bob = list()->visualRect(list()->list_model()->index(1, 1));
    EXPECT_FALSE(image_box(shown.copy(bob), QImage(":/images/outbound_icon.png")).isNull());
    const QRect ann = list()->visualRect(list()->list_model()->index(0, 1));
    EXPECT_TRUE(image_box(shown.copy(ann), QImage(":/images/outbound_icon.png")).isNull());
    (void)drawn;

    click_cell(list(), 1, 1);
    const auto posted = requests();
    const auto* call = only<msg::MAKE_CALL_TYPE>(posted);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->account_id(), "bob@vemba");
    EXPECT_EQ(call->display_name(), "Bob");
}

TEST_F(RecentTabTest, HintsClearButtonAndClearAll) {
    tab()->set_front_page(VQSlidingStackedWidget::immediate);
    update({});
    EXPECT_EQ(tab()->nav_bar()->func_button(), nullptr);
    EXPECT_TRUE(tab()->hint_label()->isVisible());
    EXPECT_EQ(tab()->hint_label()->text(), "No recent calls");
    save_artifact("recents_empty");

    update({entry("Ann", "ann@vemba", CallEntry::CALL_TYPE_INCOMING, kToday1405, 10)});
    ASSERT_NE(tab()->nav_bar()->func_button(), nullptr);
    EXPECT_EQ(tab()->nav_bar()->func_button()->text(), "Clear");
    QTest::mouseClick(tab()->toggle()->button(1), Qt::LeftButton);
    settle();
    EXPECT_EQ(DesktopConfig::instance().get_recents_toggle(-1), 1);
    EXPECT_TRUE(tab()->hint_label()->isVisible());
    EXPECT_EQ(tab()->hint_label()->text(), "No recent missed calls");
    save_artifact("recents_no_missed");
    QTest::mouseClick(tab()->toggle()->button(0), Qt::LeftButton);
    settle();
    EXPECT_TRUE(list()->isVisible());

    DesktopConfig::instance().set_unread_missed_call(4);
    tab()->set_unread_badge(4);
    QTest::mouseClick(tab()->nav_bar()->func_button(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(dialog_text().contains("Do you want to clear all \r\nrecents?"));
    save_artifact("recents_confirm_clear");
    QTest::mouseClick(dialog_button("Cancel"), Qt::LeftButton);
    EXPECT_TRUE(request_types().empty());
    QTest::mouseClick(tab()->nav_bar()->func_button(), Qt::LeftButton);
    settle();
    QTest::mouseClick(dialog_button("Clear All"), Qt::LeftButton);
    const auto posted = requests();
    ASSERT_EQ(posted.size(), 2u);
    ASSERT_EQ(posted[0]->type(), msg::DELETE_CALL_LOG_TYPE);
    EXPECT_TRUE(zindrok::xmpp::payloadFor<msg::DELETE_CALL_LOG_TYPE>(*posted[0])->delete_all());
    EXPECT_EQ(posted[1]->type(), msg::REQUEST_CALL_LOG_TYPE);
    EXPECT_TRUE(badge().isEmpty());
    EXPECT_EQ(DesktopConfig::instance().get_unread_missed_call(-1), 0);

    // The core's empty answer takes "Clear" away again.
    update({});
    EXPECT_EQ(tab()->nav_bar()->func_button(), nullptr);
}

TEST_F(RecentTabTest, MissedCallsRaiseTheBadgeOnlyOutOfSight) {
    auto missed = [&] { post_event<ev::CALLEE_MISSED_CALL_TYPE>(); };
    // Another tab in front.
    missed();
    EXPECT_EQ(badge(), "1");
    EXPECT_EQ(DesktopConfig::instance().get_unread_missed_call(-1), 1);
    // The core asks to show the log: the tab comes forward, the count goes.
    post_event<ev::DISPLAY_CALL_LOG_TYPE>();
    EXPECT_EQ(VQTabPage::current_page_id(), 101);
    EXPECT_TRUE(badge().isEmpty());
    EXPECT_EQ(DesktopConfig::instance().get_unread_missed_call(-1), 0);
    EXPECT_NE(qobject_cast<VQWaitIndicatorWidget*>(window_->confirm_page()->current_widget()),
              nullptr);
    update({entry("Ann", "ann@vemba", CallEntry::CALL_TYPE_MISSED, kToday1405, 0)});
    EXPECT_EQ(window_->confirm_page()->current_widget(), nullptr);
    // In front, window active: nothing changes.
    missed();
    EXPECT_TRUE(badge().isEmpty());
    // Minimised: counted.
    window_->showMinimized();
    wait_until([this] { return window_->isMinimized(); });
    ASSERT_TRUE(window_->isMinimized());
    missed();
    EXPECT_EQ(badge(), "1");
    window_->showNormal();
    ASSERT_TRUE(wait_exposed(window_));
    settle();
    // In the tray: counted.
    window_->hide();
    settle();
    missed();
    EXPECT_EQ(badge(), "2");
    EXPECT_EQ(DesktopConfig::instance().get_unread_missed_call(-1), 2);
    // A second display request shows no spinner once a log has come.
    window_->showNormal();
    ASSERT_TRUE(wait_exposed(window_));
    post_event<ev::DISPLAY_CALL_LOG_TYPE>();
    EXPECT_EQ(window_->confirm_page()->current_widget(), nullptr);
}

}  // namespace
}  // namespace vemba_qt::test
