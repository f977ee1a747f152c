// The main window on the test desktop (icewm with its system tray, a private
// session bus): the tray icon and its menu, the close notice, the tray click
// and activation messages to the core, taskbar flashing as the window manager
// sees it (xprop), quitting during a call, and the skin change that keeps
// every page.
#include "client_app/desktop/ui/kit/main_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/engine/engine_test_support.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_app/desktop/ui/kit/kit_test_support.h"
#include "client_app/desktop/ui/kit/vq_modal_dialog.h"
#include "client_app/desktop/ui/kit/vq_timer.h"
#include "client_app/desktop/ui/main/vq_main_dialog.h"
#include "client_app/desktop/ui/pages/vq_call_notify_dialog.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/message.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace vemba_qt::test {
namespace {

using zindrok::vemba_pc::DesktopConfig;
using zindrok::vemba_pc::VembaEngine;
using zindrok::vemba_pc::testing::Bus;
using zindrok::vemba_pc::testing::RecordingReceiver;
using Types = std::vector<int32_t>;

constexpr int32_t kBackground = 30006;
constexpr int32_t kRequestContacts = 30081;
constexpr int32_t kForeground = 30086;
constexpr int32_t kTerminate = 30011;
// An event type: no request of the window has it.
constexpr int32_t kMarker = zindrok::xmpp::event::LOGIN_ERROR_TYPE;

// Answers the next modal notice with `answer`; gives up after `tries` turns
// of the event loop, so a notice that never comes leaves nothing behind.
void answer_notice(const std::function<void(VQModalDialog*)>& answer, int* shown, int tries = 50) {
    QTimer::singleShot(0, [answer, shown, tries] {
        auto* dialog = qobject_cast<VQModalDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            if (tries > 0) answer_notice(answer, shown, tries - 1);
            return;
        }
        ++*shown;
        answer(dialog);
    });
}

// What the window manager says about the window's attention mark.
bool xprop_demands_attention(QWidget* window) {
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(window->winId()), "_NET_WM_STATE"});
    EXPECT_TRUE(xprop.waitForFinished(10000));
    return xprop.readAllStandardOutput().contains("_NET_WM_STATE_DEMANDS_ATTENTION");
}

// A click of the pointer at a point of the screen, through the X server.
void xdotool_click(QPoint global, int button) {
    QProcess xdotool;
    xdotool.start("xdotool", {"mousemove", QString::number(global.x()), QString::number(global.y()),
                              "click", QString::number(button)});
    ASSERT_TRUE(xdotool.waitForFinished(10000)) << "xdotool did not run";
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
}

// A click of the pointer at a point of a window, through the X server.
void xdotool_click_in(QWidget* window, QPoint local) {
    QProcess xdotool;
    xdotool.start("xdotool",
                  {"mousemove", "--window", QString::number(window->winId()),
                   QString::number(local.x()), QString::number(local.y()), "click", "1"});
    ASSERT_TRUE(xdotool.waitForFinished(10000)) << "xdotool did not run";
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
}

// Waits until the window manager has handled the change.
bool attention_becomes(QWidget* window, bool expected) {
    return wait_until([&] { return xprop_demands_attention(window) == expected; });
}

class MainDialogTest : public KitTest {
  protected:
    void SetUp() override {
        KitTest::SetUp();
        root_ = zindrok::storage_test::makeUserFolders("/tmp/vemba_main_dialog_");
        ASSERT_FALSE(root_.empty());
        data_folder_.data_home = root_ + "/data";
        ASSERT_EQ(zindrok::driver::registerDriver(&data_folder_), zindrok::driver::kRegistered);
        jingle_handle_ = Bus::attach(jingle_, zindrok::messaging::endpoint::kJingle);
        VQTimer::set_manual(true);
        // The test desktop's tray must be there: without it nothing here
        // means anything.
        ASSERT_TRUE(wait_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
            << "no system tray on the test desktop";
        window_ = static_cast<VQMainDialog*>(VQMainDialog::create(&engine_, 0));
        ASSERT_EQ(VQMainDialog::instance(), window_);
        show_and_settle(window_);
        window_->activateWindow();
        ASSERT_TRUE(wait_active(window_));
        drain();
    }
    void TearDown() override {
        delete VQMainDialog::instance();
        VQPage::set_main_stack(nullptr);
        VQTimer::set_manual(false);
        Bus::detach(jingle_handle_);
        KitTest::TearDown();
        zindrok::driver::unregisterDriver(&data_folder_);
        std::filesystem::remove_all(root_);
    }
    // The types posted to "jingle" since the last call, in order: a marker
    // posted now comes after all of them.
    Types drain() {
        settle();
        zindrok::messaging::postMessage(
            zindrok::messaging::endpoint::kJingle,
            std::make_shared<zindrok::xmpp::CatalogueMessage<kMarker>>(0));
        Types types;
        for (;;) {
            for (const auto& message : jingle_.take(1)) {
                if (message->type() == kMarker) return types;
                types.push_back(message->type());
            }
        }
    }
    static bool contains(const Types& types, int32_t type) {
        return std::find(types.begin(), types.end(), type) != types.end();
    }
    // A second window that takes the focus from the main window.
    void activate_other_window() {
        other_ = std::make_unique<QWidget>();
        other_->resize(200, 100);
        show_and_settle(other_.get());
        other_->activateWindow();
        ASSERT_TRUE(wait_active(other_.get()));
        ASSERT_FALSE(window_->isActiveWindow());
    }
    void quit_during_call(int call_ends_after, int terminations);
    VQTimer* fire(VQTimer* timer) {
        timer->fire();
        settle();
        return timer;
    }

    std::string root_;
    zindrok::storage_test::TestDataFolder data_folder_;
    Bus bus_;
    RecordingReceiver jingle_;
    uint32_t jingle_handle_ = 0;
    VembaEngine engine_;
    VQMainDialog* window_ = nullptr;
    std::unique_ptr<QWidget> other_;
};

TEST_F(MainDialogTest, BuildsEveryPageOnTheStackAndShowsTheTrayIcon) {
    ASSERT_NE(VQPage::main_stack(), nullptr);
    EXPECT_EQ(VQPage::main_stack()->count(), 16);
    for (int id = 0; id < 16; ++id) {
        VQPage* page = VQPage::page(id);
        ASSERT_NE(page, nullptr) << id;
        EXPECT_EQ(VQPage::main_stack()->indexOf(page), id);
    }
    for (int id = 100; id <= 104; ++id) EXPECT_NE(VQPage::page(id), nullptr) << id;
    ASSERT_NE(window_->tray_icon(), nullptr);
    EXPECT_TRUE(window_->tray_icon()->isVisible());
    EXPECT_EQ(window_->tray_icon()->toolTip(), "Vemba Video Calls");
    const QList<QAction*> menu = window_->tray_menu()->actions();
    ASSERT_EQ(menu.size(), 3);
    EXPECT_EQ(menu[0]->text(), "Show Vemba");
    EXPECT_TRUE(menu[1]->isSeparator());
    EXPECT_EQ(menu[2]->text(), "Quit");
    EXPECT_FALSE(window_->show_action()->isEnabled());  // greyed while shown
}

TEST_F(MainDialogTest, CloseShowsTheNoticeOnceItIsAnsweredThatWay) {
    struct Case {
        const char* name;
        std::function<void(VQModalDialog*)> answer;
        bool hidden;
        int stored;  // -1: nothing stored
        bool notice_again;
    };
    // In this order: the key is absent until an answer stores it.
    const Case cases[] = {
        {"the notice's close box", [](VQModalDialog* d) { d->close(); }, false, -1, true},
        // Escape answers nothing: what the close before it stored (its next
        // close's OK) stays.
        {"Escape", [](VQModalDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false, 1, true},
        {"OK", [](VQModalDialog* d) { QTest::mouseClick(d->button(), Qt::LeftButton); }, true, 1,
         true},
        {"OK with the box ticked",
         [](VQModalDialog* d) {
             d->check_box()->setChecked(true);
             QTest::mouseClick(d->button(), Qt::LeftButton);
         },
         true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (window_->isHidden()) window_->show_action()->trigger();  // back from the tray
        settle();
        ASSERT_FALSE(window_->is_in_tray());
        drain();

        int shown = 0;
        answer_notice(c.answer, &shown);
        window_->close();
        settle();
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(window_->isHidden(), c.hidden);
        EXPECT_EQ(window_->is_in_tray(), c.hidden);
        EXPECT_EQ(contains(drain(), kBackground), c.hidden);
        if (c.stored >= 0) {
            EXPECT_EQ(DesktopConfig::instance().get_mini_alert(c.stored == 0), c.stored == 1);
        } else {
            EXPECT_FALSE(DesktopConfig::instance().get_mini_alert(false));  // still absent
            EXPECT_TRUE(DesktopConfig::instance().get_mini_alert(true));
        }
        EXPECT_NE(window_->tray_icon(), nullptr);

        // The next close.
        if (window_->isHidden()) window_->show_action()->trigger();
        settle();
        int shown_again = 0;
        answer_notice([](VQModalDialog* d) { QTest::mouseClick(d->button(), Qt::LeftButton); },
                      &shown_again);
        window_->close();
        settle();
        EXPECT_EQ(shown_again, c.notice_again ? 1 : 0);
        EXPECT_TRUE(window_->isHidden());
        for (int i = 0; i < 60; ++i) settle();  // let an unused answer give up
    }
}

// The notice holds only the main window: a call that comes in while it is
// open is answered, or declined, from its pop-up with the pointer.
TEST_F(MainDialogTest, WhileTheNoticeIsOpenTheIncomingCallPopUpsButtonsWork) {
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "Answer" : "Decline");
        if (window_->isHidden()) window_->show_action()->trigger();
        settle();
        bool clicked = false;
        int shown = 0;
        answer_notice(
            [&](VQModalDialog* notice) {
                VQCallNotifyDialog popup("Grace Hopper", nullptr);
                QObject::connect(&popup,
                                 answer ? &VQCallNotifyDialog::answer_button_clicked
                                        : &VQCallNotifyDialog::decline_button_clicked,
                                 [&] { clicked = true; });
                popup.show_animated();
                popup.animation()->setCurrentTime(VQCallNotifyDialog::kSlideMs);
                EXPECT_TRUE(wait_exposed(&popup));
                QPushButton* button = answer ? popup.answer_button() : popup.decline_button();
                // At the pop-up's place as the X server has it: it may still be
                // on its way to where Qt asked it to go.
                xdotool_click_in(&popup, button->mapTo(&popup, button->rect().center()));
                EXPECT_TRUE(wait_until([&] { return clicked; }));
                QTest::mouseClick(notice->button(), Qt::LeftButton);
            },
            &shown);
        window_->close();
        settle();
        EXPECT_EQ(shown, 1);
        EXPECT_TRUE(clicked);
        EXPECT_TRUE(window_->isHidden());
    }
}

TEST_F(MainDialogTest, TrayClickBringsTheWindowBackAndActivationRefreshesContacts) {
    DesktopConfig::instance().set_mini_alert(false);
    window_->close();
    settle();
    ASSERT_TRUE(window_->isHidden());
    ASSERT_TRUE(window_->is_in_tray());
    EXPECT_TRUE(window_->show_action()->isEnabled());
    EXPECT_EQ(drain(), Types{kBackground});
    activate_other_window();
    drain();

    // Only a single click acts.
    emit window_->tray_icon()->activated(QSystemTrayIcon::DoubleClick);
    emit window_->tray_icon()->activated(QSystemTrayIcon::Context);
    settle();
    EXPECT_TRUE(window_->isHidden());
    EXPECT_TRUE(drain().empty());

    // A user's click on the icon in icewm's tray.
    const QRect icon = window_->tray_icon()->geometry();
    ASSERT_FALSE(icon.isEmpty()) << "the tray icon has no place in the tray";
    xdotool_click(icon.center(), 1);
    ASSERT_TRUE(wait_active(window_));
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(window_->is_in_tray());
    const Types after_click = drain();
    EXPECT_TRUE(contains(after_click, kForeground));
    EXPECT_TRUE(contains(after_click, kRequestContacts));

    // Activation alone asks for the contacts.
    activate_other_window();
    drain();
    window_->activateWindow();
    ASSERT_TRUE(wait_active(window_));
    // The window manager may hand the focus over in more than one step: each
    // activation asks, and nothing else is posted.
    const Types activated = drain();
    ASSERT_FALSE(activated.empty());
    for (const auto type : activated) EXPECT_EQ(type, kRequestContacts);
}

TEST_F(MainDialogTest, MinimisingTellsTheCoreTheAppIsInTheBackground) {
    window_->showMinimized();
    ASSERT_TRUE(wait_until([this] { return !window_->isActiveWindow(); }));
    EXPECT_TRUE(contains(drain(), kBackground));
    window_->showNormal();
    window_->activateWindow();
    ASSERT_TRUE(wait_active(window_));
    EXPECT_TRUE(contains(drain(), kRequestContacts));
}

TEST_F(MainDialogTest, SleepEndsACallAndWakeupReturnsToTheForeground) {
    window_->sleep();
    EXPECT_EQ(drain(), Types{kBackground});
    engine_.call.in_call = true;
    window_->sleep();
    EXPECT_EQ(drain(), (Types{kTerminate, kBackground}));
    engine_.call.in_call = false;
    window_->wakeup();
    EXPECT_EQ(drain(), Types{kForeground});
}

TEST_F(MainDialogTest, FlashTogglesTheAttentionMarkAndEndsAsItBegan) {
    activate_other_window();
    ASSERT_TRUE(attention_becomes(window_, false));
    QMetaObject::invokeMethod(VQPage::page(1), "call_coming");
    VQTimer* timer = window_->flash_timer();
    ASSERT_TRUE(timer->is_active());
    EXPECT_EQ(timer->interval(), 1000);

    for (int tick = 1; tick <= 4; ++tick) {
        fire(timer);
        EXPECT_TRUE(attention_becomes(window_, tick % 2 == 1)) << "tick " << tick;
    }
    for (int tick = 5; tick <= 60; ++tick) fire(timer);
    EXPECT_EQ(window_->flash_count(), 60);
    EXPECT_TRUE(timer->is_active());
    fire(timer);
    EXPECT_FALSE(timer->is_active());
    EXPECT_EQ(window_->flash_count(), 0);
    EXPECT_TRUE(attention_becomes(window_, false));
}

TEST_F(MainDialogTest, FlashStopsWhenTheWindowIsActivatedOrTheCallIsHandled) {
    activate_other_window();
    QMetaObject::invokeMethod(VQPage::page(1), "call_coming");
    VQTimer* timer = window_->flash_timer();
    fire(timer);
    ASSERT_TRUE(attention_becomes(window_, true));
    window_->activateWindow();
    ASSERT_TRUE(wait_active(window_));
    fire(timer);
    EXPECT_FALSE(timer->is_active());
    EXPECT_TRUE(attention_becomes(window_, false));

    // While active a ringing call does not flash.
    QMetaObject::invokeMethod(VQPage::page(1), "call_coming");
    EXPECT_FALSE(timer->is_active());

    activate_other_window();
    QMetaObject::invokeMethod(VQPage::page(1), "call_coming");
    fire(timer);
    ASSERT_TRUE(attention_becomes(window_, true));
    QMetaObject::invokeMethod(VQPage::page(1), "call_handled", Q_ARG(bool, false));
    EXPECT_FALSE(timer->is_active());
    EXPECT_TRUE(attention_becomes(window_, false));
}

// Quits during a call whose end the call part reports after
// `call_ends_after` tries; the application's quit ends the test's loop (once
// per process: a quit application ends every later loop at once).
void MainDialogTest::quit_during_call(int call_ends_after, int terminations) {
    engine_.call.in_call = true;
    window_->quit_action()->trigger();
    auto terminations_in = [](const Types& types) {
        return static_cast<int>(std::count(types.begin(), types.end(), kTerminate));
    };
    int terminated = terminations_in(drain());
    EXPECT_EQ(terminated, 1);
    ASSERT_TRUE(window_->quit_timer()->is_active());
    EXPECT_EQ(window_->quit_timer()->interval(), 2000);
    EXPECT_NE(window_->tray_icon(), nullptr);
    QEventLoop loop;
    int tries = 1;
    std::function<void()> step = [&] {
        if (tries >= call_ends_after) engine_.call.in_call = false;
        ++tries;
        window_->quit_timer()->fire();
        if (window_->quit_timer()->is_active()) QTimer::singleShot(0, step);
    };
    QTimer::singleShot(0, step);
    EXPECT_EQ(loop.exec(), 0);
    terminated += terminations_in(drain());
    EXPECT_EQ(terminated, terminations);
    EXPECT_EQ(window_->tray_icon(), nullptr);
    EXPECT_FALSE(window_->quit_timer()->is_active());
    engine_.call.in_call = false;
}

TEST_F(MainDialogTest, QuitDuringACallEndsTheCallThroughTheCallPageThenQuits) {
    quit_during_call(2, 2);
}

TEST_F(MainDialogTest, QuitDuringACallThatNeverEndsGivesUpAfterFiveTries) {
    quit_during_call(99, 5);
}

TEST_F(MainDialogTest, SkinChangeKeepsEveryPageAndTheNewTrayMenuWorks) {
    std::vector<VQPage*> pages;
    for (int id : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 100, 101, 102, 103, 104})
        pages.push_back(VQPage::page(id));
    QPointer<VQMainDialog> old_window = window_;
    QPointer<QSystemTrayIcon> old_tray = window_->tray_icon();
    QPointer<QMenu> old_menu = window_->tray_menu();
    window_->change_skin(1);
    settle();
    EXPECT_TRUE(old_window.isNull());
    EXPECT_TRUE(old_tray.isNull());
    EXPECT_TRUE(old_menu.isNull());
    window_ = VQMainDialog::instance();
    ASSERT_NE(window_, nullptr);
    EXPECT_EQ(main_dialog_instance(), window_);
    EXPECT_EQ(window_->skin_id(), 1);
    EXPECT_TRUE(window_->isVisible());
    size_t i = 0;
    for (int id : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 100, 101, 102, 103, 104}) {
        EXPECT_EQ(VQPage::page(id), pages[i++]) << id;
        EXPECT_EQ(VQPage::page(id)->window(), window_) << id;
    }
    // Flashing is connected to the new window.
    activate_other_window();
    QMetaObject::invokeMethod(VQPage::page(1), "call_coming");
    EXPECT_TRUE(window_->flash_timer()->is_active());

    DesktopConfig::instance().set_mini_alert(false);
    window_->close();
    settle();
    ASSERT_TRUE(window_->isHidden());
    drain();
    window_->tray_menu()->actions()[0]->trigger();
    settle();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(window_->is_in_tray());
    EXPECT_TRUE(contains(drain(), kForeground));
}

}  // namespace
}  // namespace vemba_qt::test
