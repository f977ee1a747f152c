// The main page on a main stack of stand-in pages: tab clicks become requests
// to the core (posted through the real router to "jingle") and change nothing
// until a tab page brings itself to the front; the page-id queries; the tab
// badges as they are drawn; the login-error dialog from event 35001.
#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <filesystem>
#include <memory>
#include <vector>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/engine/engine_test_support.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/framework/vq_sliding_stacked_widget.h"
#include "client_app/desktop/ui/kit/kit_test_support.h"
#include "client_app/desktop/ui/kit/main_dialog.h"
#include "client_app/desktop/ui/kit/vq_confirm_page.h"
#include "client_app/desktop/ui/kit/vq_dialog.h"
#include "client_app/desktop/ui/main/vq_main_dialog.h"
#include "client_app/desktop/ui/main/vq_main_page.h"
#include "client_app/desktop/ui/pages/vq_add_search_page.h"
#include "client_app/desktop/ui/pages/vq_alerts_page.h"
#include "client_app/desktop/ui/pages/vq_audio_call_page.h"
#include "client_app/desktop/ui/pages/vq_audio_settings_page.h"
#include "client_app/desktop/ui/pages/vq_call_notify_page.h"
#include "client_app/desktop/ui/pages/vq_camera_settings_page.h"
#include "client_app/desktop/ui/pages/vq_contact_list.h"
#include "client_app/desktop/ui/pages/vq_contacts_tab.h"
#include "client_app/desktop/ui/pages/vq_country_selector_page.h"
#include "client_app/desktop/ui/pages/vq_invite_landing_page.h"
#include "client_app/desktop/ui/pages/vq_invite_page.h"
#include "client_app/desktop/ui/pages/vq_invite_preview_page.h"
#include "client_app/desktop/ui/pages/vq_recent_tab.h"
#include "client_app/desktop/ui/pages/vq_register_page.h"
#include "client_app/desktop/ui/pages/vq_settings_tab.h"
#include "client_app/desktop/ui/pages/vq_skin_page.h"
#include "client_app/desktop/ui/pages/vq_sort_display_page.h"
#include "client_app/desktop/ui/pages/vq_verify_enter_code_page.h"
#include "client_app/desktop/ui/pages/vq_verify_landing_page.h"
#include "client_app/desktop/ui/pages/vq_video_call_page.h"
#include "client_app/desktop/ui/tabs/vq_tab_widget.h"
#include "client_app/desktop/ui/vq_message_receiver.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/session/account/user_info.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace vemba_qt::test {
namespace {

using Dir = VQSlidingStackedWidget::t_direction;
using zindrok::vemba_pc::DesktopConfig;
using zindrok::vemba_pc::VembaEngine;
using zindrok::vemba_pc::VQMessageReceiver;
using zindrok::vemba_pc::testing::Bus;
using zindrok::vemba_pc::testing::RecordingReceiver;

// A main window of 400 x 600 holding the main stack: the main page at 0 and
// stand-ins of pages 1 to 15 (page 7 a plain page), settings in a fresh
// folder, the bus with a recording "jingle".
class MainPageTest : public KitTest {
  protected:
    void SetUp() override {
        KitTest::SetUp();
        root_ = zindrok::storage_test::makeUserFolders("/tmp/vemba_main_page_");
        ASSERT_FALSE(root_.empty());
        data_folder_.data_home = root_ + "/data";
        ASSERT_EQ(zindrok::driver::registerDriver(&data_folder_), zindrok::driver::kRegistered);
        jingle_handle_ = Bus::attach(jingle_, zindrok::messaging::endpoint::kJingle);
    }
    void build(int stored_missed_calls = 0) {
        DesktopConfig::instance().set_unread_missed_call(stored_missed_calls);
        window_ = std::make_unique<VQDialog>(nullptr, nullptr);
        set_main_dialog_instance(window_.get());
        window_->resize(400, 600);
        stack_ = new VQSlidingStackedWidget(window_->content_widget());
        window_->main_layout()->addWidget(stack_);
        main_page_ = new VQMainPage(&engine_, stack_);
        std::vector<QWidget*> pages = {main_page_,
                                       new VQCallNotifyPage(&engine_, stack_),
                                       new VQAudioCallPage(&engine_, nullptr, stack_),
                                       new VQVideoCallPage(&engine_, nullptr, stack_),
                                       new VQRegisterPage(&engine_, stack_),
                                       new VQAudioSettingsPage(&engine_, stack_),
                                       new VQCameraSettingsPage(&engine_, stack_),
                                       new VQPage(&engine_, 7, stack_),
                                       new VQCountrySelectorPage(&engine_, stack_),
                                       new VQAlertsPage(&engine_, stack_),
                                       new VQInvitePage(&engine_, stack_),
                                       new VQInvitePreviewPage(&engine_, stack_),
                                       new VQSkinPage(&engine_, stack_),
                                       new VQVerifyLandingPage(&engine_, stack_),
                                       new VQVerifyEnterCodePage(&engine_, stack_),
                                       new VQSortDisplayPage(&engine_, stack_)};
        for (QWidget* page : pages) stack_->addWidget(page);
        VQPage::set_main_stack(stack_);
        show_and_settle(window_.get());
    }
    void TearDown() override {
        VQPage::set_main_stack(nullptr);
        set_main_dialog_instance(nullptr);
        window_.reset();
        Bus::detach(jingle_handle_);
        KitTest::TearDown();
        zindrok::driver::unregisterDriver(&data_folder_);
        std::filesystem::remove_all(root_);
    }
    std::vector<int32_t> posted_types(size_t count) {
        std::vector<int32_t> types;
        for (const auto& message : jingle_.take(count)) types.push_back(message->type());
        return types;
    }
    void finish_slide() {
        stack_->animation_group()->setCurrentTime(VQSlidingStackedWidget::kSlideMs);
    }
    VQTabWidget* tabs() { return main_page_->tab_widget(); }
    VQTabButton* button(int index) { return tabs()->buttons().at(index); }
    void click(int index) {
        QTest::mouseClick(button(index), Qt::LeftButton);
        settle();
    }

    std::string root_;
    zindrok::storage_test::TestDataFolder data_folder_;
    Bus bus_;
    RecordingReceiver jingle_;
    uint32_t jingle_handle_ = 0;
    VembaEngine engine_;
    std::unique_ptr<VQDialog> window_;
    VQSlidingStackedWidget* stack_ = nullptr;
    VQMainPage* main_page_ = nullptr;
};

TEST_F(MainPageTest, TabClicksAskTheCoreAndChangeNothingUntilTheTabPageComesForward) {
    build();
    ASSERT_EQ(tabs()->buttons().size(), 4u);
    const struct {
        int index;
        int32_t request;
    } cases[] = {{0, 30055}, {1, 30091}, {2, 30049}, {3, 30057}, {3, 30057}};
    for (const auto& c : cases) {
        click(c.index);
        EXPECT_EQ(posted_types(1), std::vector<int32_t>{c.request}) << "button " << c.index;
        EXPECT_EQ(main_page_->current_tab_page_id(), 100) << "button " << c.index;
        EXPECT_EQ(tabs()->current_button_index(), -1) << "button " << c.index;
    }
    EXPECT_EQ(jingle_.count(), 0u);

    // The core's answer: the recents tab comes forward without a slide.
    main_page_->recents_tab()->set_front_page(Dir::immediate);
    EXPECT_EQ(main_page_->current_tab_page_id(), 101);
    EXPECT_TRUE(button(1)->selected());
    EXPECT_FALSE(stack_->active());
    main_page_->settings_tab()->set_front_page(Dir::immediate);
    EXPECT_TRUE(button(3)->selected());
    EXPECT_FALSE(button(1)->selected());
}

// The keys reach every tab as a click does (a request to the core), from
// whichever tab is in front; the tab the core brings forward has the keys,
// and Tab goes on to its own controls.
TEST_F(MainPageTest, KeysReachEveryTab) {
    build();
    window_->activateWindow();
    ASSERT_TRUE(wait_active(window_.get()));
    VQTabPage* const tab_pages[] = {main_page_->contacts_tab(), main_page_->recents_tab(),
                                    main_page_->add_search_page(), main_page_->settings_tab()};
    const int32_t requests[] = {30055, 30091, 30049, 30057};
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const struct {
        const char* name;
        int from;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int to;
    } cases[] = {
        {"Ctrl+Tab", 0, Qt::Key_Tab, ctrl, 1},
        {"Ctrl+Tab from the last", 3, Qt::Key_Tab, ctrl, 0},
        {"Ctrl+PgDown", 1, Qt::Key_PageDown, ctrl, 2},
        {"Ctrl+Shift+Tab from the first", 0, Qt::Key_Backtab, ctrl | Qt::ShiftModifier, 3},
        {"Ctrl+PgUp", 2, Qt::Key_PageUp, ctrl, 1},
        {"Ctrl+1", 3, Qt::Key_1, ctrl, 0},
        {"Ctrl+2", 0, Qt::Key_2, ctrl, 1},
        {"Ctrl+3", 0, Qt::Key_3, ctrl, 2},
        {"Ctrl+4", 0, Qt::Key_4, ctrl, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VQTabPage* from = tab_pages[c.from];
        from->set_front_page(Dir::immediate);
        settle();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(focus == from || from->isAncestorOf(focus)) << "the tab in front has the keys";
        QTest::keyClick(focus, c.key, c.modifiers);
        settle();
        EXPECT_EQ(posted_types(1), std::vector<int32_t>{requests[c.to]});
        EXPECT_EQ(jingle_.count(), 0u);
        // Tab stays in the tab in front: its controls, not the tab bar.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        settle();
        focus = QApplication::focusWidget();
        EXPECT_TRUE(focus != nullptr && from->isAncestorOf(focus))
            << (focus != nullptr ? focus->metaObject()->className() : "no focus");
    }
}

TEST_F(MainPageTest, PageIdQueries) {
    build();
    // Invite shows the add-search page first, then the landing page, with
    // the same button.
    main_page_->add_search_page()->set_front_page(Dir::immediate);
    EXPECT_EQ(main_page_->current_tab_page_id(), 102);
    EXPECT_EQ(VQTabPage::current_page_id(), 102);
    main_page_->invite_landing_page()->set_front_page(Dir::immediate);
    EXPECT_EQ(main_page_->current_tab_page_id(), 104);
    EXPECT_EQ(tabs()->current_button_index(), 2);

    main_page_->set_front_page(9, Dir::right_to_left);
    EXPECT_EQ(VQTabPage::switching_to_page_id(), 9);
    finish_slide();
    EXPECT_EQ(VQTabPage::current_page_id(), 9);
    EXPECT_EQ(VQTabPage::switching_to_page_id(), -1);

    // A tab page coming forward from page 9 slides the main page in from the
    // left; while it slides the target is read through the main page.
    main_page_->settings_tab()->set_front_page(Dir::immediate);
    EXPECT_TRUE(stack_->active());
    EXPECT_EQ(VQTabPage::switching_to_page_id(), 103);
    EXPECT_EQ(VQPage::page(0)->previous_page(), 9);
    finish_slide();
    EXPECT_EQ(VQTabPage::current_page_id(), 103);
    EXPECT_EQ(VQTabPage::switching_to_page_id(), -1);
}

// The badge's red disc with its white ring, at the square the button reports.
struct Badge {
    QRect red;
    QRect white_ring;
};
Badge badge_of(VQTabButton* tab) {
    const QImage image = grab(tab);
    const QRect square = tab->badge_rect();
    Badge badge;
    badge.red = bounding_box(
        image, [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; });
    badge.white_ring = bounding_box(image.copy(square.adjusted(-2, -2, 2, 2)), [](QColor c) {
        return c.red() > 230 && c.green() > 230 && c.blue() > 230;
    });
    return badge;
}

TEST_F(MainPageTest, BadgesAreRedDiscsInAWhiteRingThatGrowWithTheCount) {
    build(3);
    VQTabButton* recents = button(1);
    EXPECT_EQ(recents->badge_text(), "3");
    const QRect square = recents->badge_rect();
    ASSERT_FALSE(square.isEmpty());
    EXPECT_EQ(square.width(), square.height());
    // Over the top right of the icon.
    EXPECT_TRUE(recents->icon_rect().intersects(square));
    EXPECT_GT(square.center().x(), recents->icon_rect().center().x());
    EXPECT_LT(square.center().y(), recents->icon_rect().center().y());

    const Badge three = badge_of(recents);
    ASSERT_FALSE(three.red.isEmpty());
    EXPECT_TRUE(square.contains(three.red)) << "red outside the badge square";
    EXPECT_GE(three.red.width(), square.width() - 6);
    EXPECT_FALSE(three.white_ring.isEmpty());

    // No badge on the others, and none for a count of 0.
    EXPECT_TRUE(badge_of(button(0)).red.isEmpty());
    main_page_->recents_tab()->set_unread_badge(123);
    settle();
    const QRect larger = recents->badge_rect();
    EXPECT_GT(larger.width(), square.width());
    const Badge big = badge_of(recents);
    EXPECT_GE(big.red.width(), larger.width() - 6);
    EXPECT_GT(big.red.width(), three.red.width());

    main_page_->recents_tab()->set_unread_badge(0);
    settle();
    EXPECT_TRUE(recents->badge_text().isEmpty());
    EXPECT_TRUE(badge_of(recents).red.isEmpty());

    // The settings tab's alerts show on the Settings button.
    main_page_->settings_tab()->notification_delegate()->set_count(2);
    settle();
    EXPECT_EQ(button(3)->badge_text(), "2");
    EXPECT_FALSE(badge_of(button(3)).red.isEmpty());
}

TEST_F(MainPageTest, TabButtonsTellAssistiveTechnologyTheirLabelAndBadge) {
    build(3);
    // Label and badge are painted; a screen reader (or a test driving the
    // program's window) reads them from the accessible name and description.
    const QStringList labels = {"Contacts", "Recents", "Invite", "Settings"};
    for (int i = 0; i < labels.size(); ++i) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button(i));
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), labels[i]);
    }
    QAccessibleInterface* recents = QAccessible::queryAccessibleInterface(button(1));
    EXPECT_EQ(recents->text(QAccessible::Description), "3");
    main_page_->recents_tab()->set_unread_badge(0);
    settle();
    EXPECT_TRUE(recents->text(QAccessible::Description).isEmpty());
}

TEST_F(MainPageTest, SelectedButtonIsLit) {
    build();
    const QImage plain = grab(button(1));
    main_page_->recents_tab()->set_front_page(Dir::immediate);
    settle();
    const QImage lit = grab(button(1));
    // The rounded highlight lifts the bar's dark lower half.
    const QPoint lower(button(1)->width() / 2 - 20, button(1)->height() - 3);
    EXPECT_GT(qGray(lit.pixel(lower)), qGray(plain.pixel(lower)));
}

TEST_F(MainPageTest, ClearingTheAccountReachesRecentsThenContacts) {
    build(5);
    for (VQContactList* list :
         {main_page_->recents_tab()->list(), main_page_->contacts_tab()->list()}) {
        list->add_item("1", "1", "Ann", "", "", 0);
        list->refresh();
    }
    emit main_page_->settings_tab()->clear_account_information();
    EXPECT_EQ(main_page_->recents_tab()->list()->total_count(), 0);
    EXPECT_EQ(main_page_->contacts_tab()->list()->total_count(), 0);
    EXPECT_TRUE(button(1)->badge_text().isEmpty());
    EXPECT_EQ(DesktopConfig::instance().get_unread_missed_call(-1), 0);
}

TEST_F(MainPageTest, LoginErrorEventShowsTheDialogOverTheMainWindow) {
    build();
    VQMessageReceiver receiver(&engine_);
    const uint32_t ui = Bus::attach(receiver, zindrok::messaging::endpoint::kUi);
    zindrok::messaging::postMessage(
        zindrok::messaging::endpoint::kUi,
        std::make_shared<zindrok::xmpp::CatalogueMessage<zindrok::xmpp::event::LOGIN_ERROR_TYPE>>(
            1));
    QWidget* shown = nullptr;
    wait_until([&] { return (shown = window_->confirm_page()->current_widget()) != nullptr; });
    Bus::detach(ui);
    ASSERT_NE(shown, nullptr);
    bool has_text = false;
    for (QLabel* label : shown->findChildren<QLabel*>())
        has_text |= label->text() == "An error prevented you from logging in";
    EXPECT_TRUE(has_text);
    std::vector<QString> buttons;
    for (QAbstractButton* b : shown->findChildren<QAbstractButton*>()) buttons.push_back(b->text());
    EXPECT_EQ(buttons, std::vector<QString>{"OK"});
}

// The test display has no window manager and so no tray: the window is the
// program, and closing it, or Ctrl+Q, quits (the tray icon goes first).
TEST_F(MainPageTest, WithoutATrayClosingTheWindowOrCtrlQQuits) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    for (bool by_key : {false, true}) {
        SCOPED_TRACE(by_key ? "Ctrl+Q" : "close");
        auto* window = static_cast<VQMainDialog*>(VQMainDialog::create(&engine_, 0));
        show_and_settle(window);
        window->activateWindow();
        ASSERT_TRUE(wait_active(window));
        ASSERT_NE(window->tray_icon(), nullptr);
        // Escape is no way to close the window: it stays, with its icon.
        QTest::keyClick(window, Qt::Key_Escape);
        settle();
        EXPECT_TRUE(window->isVisible());
        EXPECT_NE(window->tray_icon(), nullptr);
        if (by_key) {
            QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        } else {
            window->close();
        }
        settle();
        EXPECT_EQ(window->tray_icon(), nullptr);
        delete window;
        VQPage::set_main_stack(nullptr);
    }
}

// Escape goes back from a page with a back button, as the button does, from
// wherever the keys are on that page; on the tabs it leaves the window be.
TEST_F(MainPageTest, EscapeGoesBackFromEveryPageWithABackButton) {
    auto* window = static_cast<VQMainDialog*>(VQMainDialog::create(&engine_, 0));
    show_and_settle(window);
    window->activateWindow();
    ASSERT_TRUE(wait_active(window));
    VQSlidingStackedWidget* stack = VQPage::main_stack();
    const struct {
        const char* name;
        int page;
    } cases[] = {{"Audio/Camera", 5}, {"Camera", 6}, {"Alerts", 9}, {"Skin", 12}, {"Sort", 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VQPage::page(0)->set_front_page(c.page, Dir::immediate);
        settle();
        ASSERT_EQ(stack->currentIndex(), c.page);
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : window, Qt::Key_Escape);
        ASSERT_TRUE(wait_until([&] { return stack->currentIndex() == 0 && !stack->active(); }))
            << "still on page " << stack->currentIndex();
        EXPECT_TRUE(window->isVisible());
    }
    QTest::keyClick(window, Qt::Key_Escape);
    settle();
    EXPECT_EQ(stack->currentIndex(), 0);
    EXPECT_TRUE(window->isVisible());
    delete window;
    VQPage::set_main_stack(nullptr);
}

// Two accounts' windows side by side tell themselves apart by their titles.
TEST_F(MainPageTest, TheWindowsTitleNamesTheSignedInAccount) {
    struct Case {
        const char *first, *last, *code, *number, *title;
    };
    const Case cases[] = {
        {"", "", "", "", "Vemba"},
        {"Ada", "Lovelace", "44", "2079460000", "Vemba \u2013 Ada Lovelace (+44 2079460000)"},
        {"", "", "1", "2125550101", "Vemba \u2013 +1 2125550101"},
        {"Grace", "", "", "", "Vemba \u2013 Grace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        zindrok::xmpp::UserInfo* user = zindrok::xmpp::UserInfo::getInstance();
        user->setFirstName(c.first);
        user->setLastName(c.last);
        user->setCountryCode(c.code);
        user->setPhoneNumber(c.number);
        auto* window = static_cast<VQMainDialog*>(VQMainDialog::create(&engine_, 0));
        show_and_settle(window);
        EXPECT_EQ(window->windowTitle(), QString::fromUtf8(c.title));
        window->close();
        settle();
        delete window;
        VQPage::set_main_stack(nullptr);
    }
    zindrok::xmpp::UserInfo::shutdown();
}

}  // namespace
}  // namespace vemba_qt::test
