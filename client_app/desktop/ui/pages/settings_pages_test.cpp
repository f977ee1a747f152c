// The Settings tab and its pages in the main window: alerts with their row,
// badge and boxes, the profile lines, the switches, clearing the account, and
// the device, skin and name-order choices stored and shown again.
#include <alsa/asoundlib.h>

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "client_app/desktop/drivers/audio/audio_test_support.h"
#include "client_app/desktop/drivers/audio/win_player.h"
#include "client_app/desktop/drivers/audio/win_recorder.h"
#include "client_app/desktop/drivers/sounds/sound_eff_player_windows.h"
#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/ui/framework/vq_sliding_stacked_widget.h"
#include "client_app/desktop/ui/kit/vq_check_box.h"
#include "client_app/desktop/ui/kit/vq_check_option.h"
#include "client_app/desktop/ui/kit/vq_confirm_page.h"
#include "client_app/desktop/ui/kit/vq_label.h"
#include "client_app/desktop/ui/kit/vq_nav_link.h"
#include "client_app/desktop/ui/kit/vq_prof_link.h"
#include "client_app/desktop/ui/kit/vq_switch_button.h"
#include "client_app/desktop/ui/kit/vq_table_group.h"
#include "client_app/desktop/ui/main/vq_main_dialog.h"
#include "client_app/desktop/ui/pages/page_test_support.h"
#include "client_app/desktop/ui/pages/vq_alerts_page.h"
#include "client_app/desktop/ui/pages/vq_audio_settings_page.h"
#include "client_app/desktop/ui/pages/vq_camera_settings_page.h"
#include "client_app/desktop/ui/pages/vq_settings_tab.h"
#include "client_app/desktop/ui/pages/vq_skin_page.h"
#include "client_app/desktop/ui/pages/vq_sort_display_page.h"
#include "client_app/desktop/ui/tabs/vq_tab_page.h"
#include "platform/audio/pulse_test_support.h"
#include "platform/desktop/autostart.h"

namespace vemba_qt::test {
namespace {

using zindrok::vemba_pc::DesktopConfig;
using Alerts = zindrok::vemba_pc::Repeated<zindrok::xmpp::OperationalAlert>;

Alerts alerts_of(std::initializer_list<const char*> texts) {
    Alerts alerts;
    for (const char* text : texts) alerts.Add()->set_text_2(text);
    return alerts;
}

TEST(AlertHtml, OnlyPlainHttpLinksBecomeAnchorsAndTheRestIsShownAsText) {
    struct Case {
        const char* text;
        const char* html;
    };
    const Case cases[] = {
        {"No link here", "No link here"},
        {"See http://a.example/x now please",
         "See <a href='http://a.example/x'>http://a.example/x</a> now please"},
        {"Update at http://a.example/get",
         "Update at <a href='http://a.example/get'>http://a.example/get</a>"},
        {"http://a.example and http://b.example end",
         "<a href='http://a.example'>http://a.example</a> and "
         "<a href='http://b.example'>http://b.example</a> end"},
        {"Secure https://a.example/x only", "Secure https://a.example/x only"},
        {"<script>alert(1)</script> http://a.example/?a=1&b='2'",
         "&lt;script&gt;alert(1)&lt;/script&gt; "
         "<a "
         "href='http://a.example/?a=1&amp;b=&#39;2&#39;'>http://a.example/?a=1&amp;b=&#39;2&#39;</"
         "a>"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(make_alert_html(c.text).toStdString(), c.html);
    }
}

class SettingsPagesTest : public PageTest {
  protected:
    void prepare_engine() override {
        sound_player_ =
            std::make_unique<zindrok::audio::SoundEffPlayerWindows>(QString(root_.c_str()));
        engine_.sound_effect_player = sound_player_.get();
    }
    void TearDown() override {
        PageTest::TearDown();
        engine_.sound_effect_player = nullptr;
    }
    VQSettingsTab* tab() { return static_cast<VQSettingsTab*>(VQPage::page(103)); }
    VQAlertsPage* alerts_page() { return static_cast<VQAlertsPage*>(VQPage::page(9)); }
    void show_page(int id) {
        VQPage::page(0)->set_front_page(id, VQSlidingStackedWidget::immediate);
        settle();
        ASSERT_EQ(VQPage::main_stack()->currentIndex(), id);
    }
    void post_alerts(std::initializer_list<const char*> texts) {
        post_event<zindrok::xmpp::event::UPDATE_VEMBA_ALERTS_TYPE>(
            [&](auto& payload) { *payload.mutable_alerts() = alerts_of(texts); });
    }
    std::vector<std::string> shown_alerts() {
        std::vector<std::string> shown;
        QLayout* layout = alerts_page()->content_panel()->layout();
        for (int i = 0; i < layout->count(); ++i)
            if (auto* box = qobject_cast<QTextBrowser*>(layout->itemAt(i)->widget()))
                shown.push_back(box->toPlainText().toStdString());
        return shown;
    }
    std::vector<std::string> profile_lines() {
        std::vector<std::string> lines;
        for (QLabel* label : tab()->profile_link()->findChildren<QLabel*>())
            if (!label->text().isEmpty()) lines.push_back(label->text().toStdString());
        return lines;
    }
    static void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton);
        settle();
    }

    std::unique_ptr<zindrok::audio::SoundEffPlayerWindows> sound_player_;
};

TEST_F(SettingsPagesTest, AlertsRowAndBadgeFollowTheLastStoredAlert) {
    post_alerts({});
    EXPECT_TRUE(tab()->alerts_group()->isHidden());
    EXPECT_EQ(tab()->notification_delegate()->count(), 0);

    post_alerts({"Service notice"});
    EXPECT_FALSE(tab()->alerts_group()->isHidden());
    EXPECT_EQ(tab()->alerts_link()->caption()->full_text(), "Service notice");
    EXPECT_EQ(tab()->notification_delegate()->count(), 1);

    // The last stored alert has no text: the row goes, the badge counts both.
    post_alerts({""});
    EXPECT_TRUE(tab()->alerts_group()->isHidden());
    EXPECT_EQ(tab()->notification_delegate()->count(), 2);

    // Choosing the tab clears the badge; the alerts stay.
    post_alerts({"Second notice"});
    ASSERT_FALSE(tab()->alerts_group()->isHidden());
    post_event<zindrok::xmpp::event::DISPLAY_SETTINGS_TYPE>();
    EXPECT_EQ(tab()->notification_delegate()->count(), 0);
    EXPECT_FALSE(tab()->alerts_group()->isHidden());
    EXPECT_EQ(alerts_page()->alert_count(), 3);
    EXPECT_EQ(VQTabPage::current_page_id(), 103);
    save_artifact("settings_tab_alert");
}

TEST_F(SettingsPagesTest, AlertsMergeByTextAndLeaveByKey) {
    // Removing from an empty store leaves the view as it was.
    QLayoutItem* stretch = alerts_page()->content_panel()->layout()->itemAt(0);
    alerts_page()->set_alerts(Alerts(), 1);
    EXPECT_EQ(alerts_page()->content_panel()->layout()->itemAt(0), stretch);

    alerts_page()->set_alerts(
        alerts_of({"One http://a.example/x", "One http://a.example/x", "Two"}), 0);
    EXPECT_EQ(shown_alerts(), (std::vector<std::string>{"One http://a.example/x", "Two"}));
    QTextBrowser* first = alerts_page()->findChild<QTextBrowser*>();
    EXPECT_TRUE(first->openExternalLinks());
    EXPECT_TRUE(first->toHtml().contains("href=\"http://a.example/x\""));

    // The same text again changes nothing but the view is built anew.
    alerts_page()->set_alerts(alerts_of({"Two"}), 0);
    settle();
    EXPECT_EQ(alerts_page()->alert_count(), 2);
    EXPECT_EQ(shown_alerts(), (std::vector<std::string>{"One http://a.example/x", "Two"}));

    alerts_page()->set_alerts(alerts_of({"Update offer"}), 1);
    alerts_page()->set_alerts(alerts_of({"Three"}), 0);
    EXPECT_EQ(alerts_page()->last_alert_text(), "Three");
    tab()->clear_update_alert();
    EXPECT_EQ(shown_alerts(), (std::vector<std::string>{"One http://a.example/x", "Two", "Three"}));
    EXPECT_EQ(tab()->notification_delegate()->count(), 3);
    alerts_page()->set_alerts(Alerts(), 0);
    EXPECT_EQ(alerts_page()->alert_count(), 0);
    EXPECT_EQ(alerts_page()->last_alert_text(), "");
    show_page(9);
}

TEST_F(SettingsPagesTest, ProfileLinesShowNameNumberAndMail) {
    post_event<zindrok::xmpp::event::DISPLAY_SETTINGS_TYPE>([](auto& payload) {
        auto* contact = payload.mutable_contact();
        contact->set_first_name("Ada");
        contact->set_last_name("Byron");
        contact->mutable_phone_number()->mutable_country_code()->set_country_code("44");
        contact->mutable_phone_number()->set_subscriber_number("2079460000");
        contact->set_email("ada@example.org");
    });
    EXPECT_EQ(profile_lines(),
              (std::vector<std::string>{"Ada Byron", "+44 2079460000", "ada@example.org"}));
    save_artifact("settings_tab");

    post_event<zindrok::xmpp::event::DISPLAY_SETTINGS_TYPE>(
        [](auto& payload) { payload.mutable_contact()->set_first_name("Ada"); });
    EXPECT_EQ(profile_lines(), (std::vector<std::string>{"Ada ", "+ "}));

    click(tab()->profile_link());
    EXPECT_EQ(request_types(),
              std::vector<int32_t>{zindrok::xmpp::message::DISPLAY_PERSONALINFO_TYPE});
}

TEST_F(SettingsPagesTest, TipsAsksTheCoreAndSwitchesNothing) {
    tab()->set_front_page(VQSlidingStackedWidget::immediate);
    settle();
    click(tab()->tips_link());
    EXPECT_EQ(request_types(), std::vector<int32_t>{zindrok::xmpp::message::REQUEST_FAQ_TYPE});
    EXPECT_EQ(VQPage::main_stack()->currentIndex(), 0);
    EXPECT_EQ(VQTabPage::current_page_id(), 103);
}

TEST_F(SettingsPagesTest, SwitchesDriveTheSoundPlayerAndTheAutostartEntry) {
    ASSERT_TRUE(sound_player_->isEnabled());
    click(tab()->sound_switch()->button());
    EXPECT_FALSE(sound_player_->isEnabled());
    EXPECT_FALSE(DesktopConfig::instance().get_sound_effect(true));
    click(tab()->sound_switch()->button());
    EXPECT_TRUE(sound_player_->isEnabled());
    EXPECT_TRUE(DesktopConfig::instance().get_sound_effect(false));

    const std::string entry = vemba::desktop::autostart_entry_path();
    ASSERT_FALSE(std::filesystem::exists(entry));
    click(tab()->startup_switch()->button());
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(DesktopConfig::instance().is_run_on_startup());
    click(tab()->startup_switch()->button());
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(SettingsPagesTest, ClearingTheAccountAsksFirstAndKeepsSkinAndPlace) {
    DesktopConfig& config = DesktopConfig::instance();
    config.set_sort_order(1);
    config.set_sound_effect(false);
    config.set_device(kAudioInDevice, 2, "Headset");
    config.set_skin_id(1);
    window_->move(120, 80);
    settle();
    tab()->set_front_page(VQSlidingStackedWidget::immediate);
    settle();

    // Return in the question is "No", pressed through the X server.
    click(tab()->clear_account_button());
    ASSERT_TRUE(dialog_text().contains("clear account information"));
    for (int attempt = 0; attempt < 3 && !dialog_text().isEmpty(); ++attempt) {
        window_->raise();
        window_->activateWindow();
        ASSERT_TRUE(wait_active(window_));
        QProcess xdotool;
        xdotool.start("xdotool", {"key", "Return"});
        ASSERT_TRUE(xdotool.waitForFinished(10000)) << "xdotool did not run";
        ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
        (void)QTest::qWaitFor([&] { return dialog_text().isEmpty(); }, kPressAnswerMs);
    }
    EXPECT_TRUE(dialog_text().isEmpty());
    EXPECT_TRUE(request_types().empty());
    EXPECT_EQ(config.get_sort_order(0), 1);

    QSignalSpy cleared(tab(), &VQSettingsTab::clear_account_information);
    click(tab()->clear_account_button());
    QAbstractButton* yes = dialog_button("Yes");
    ASSERT_NE(yes, nullptr);
    click(yes);
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_EQ(request_types(), (std::vector<int32_t>{30111, 30059}));
    EXPECT_EQ(config.get_skin_id(-1), window_->skin_id());
    EXPECT_EQ(config.get_window_position(-1, -1), window_->pos());
    EXPECT_EQ(config.get_window_size(-1, -1), window_->size());
    EXPECT_EQ(config.get_sort_order(-1), -1);
    EXPECT_TRUE(config.get_sound_effect(true));
    EXPECT_EQ(config.get_device_id(kAudioInDevice, -1), -1);
}

TEST_F(SettingsPagesTest, DevicePagesListTheDriversAndStoreTheChoice) {
    // No drivers here: every list offers "No Device", selected.
    show_page(5);
    auto* devices = static_cast<VQAudioSettingsPage*>(VQPage::page(5));
    for (VQCheckBox* list :
         {devices->audio_in_list(), devices->audio_out_list(), devices->camera_list()}) {
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->option(0)->findChild<QLabel*>()->text(), "No Device");
        EXPECT_EQ(list->current(), 0);
    }
    show_page(6);
    auto* camera = static_cast<VQCameraSettingsPage*>(VQPage::page(6));
    EXPECT_EQ(camera->camera_list()->count(), 1);
    EXPECT_EQ(camera->camera_list()->current(), 0);

    const QString long_name = QString("Microphone (USB Audio Device) 12");
    ASSERT_EQ(long_name.size(), 32);
    show_page(5);
    fill_device_options(devices->audio_in_list(), {"Built-in", long_name});
    ASSERT_EQ(devices->audio_in_list()->count(), 2);
    click(devices->audio_in_list()->option(1));
    DesktopConfig& config = DesktopConfig::instance();
    EXPECT_EQ(config.get_device_id(kAudioInDevice, -1), 1);
    EXPECT_EQ(config.get_device_name(kAudioInDevice, QString()), long_name + "...");
    EXPECT_EQ(devices->audio_in_list()->current(), 1);
}

const char kTwoDevicesAndTheDefault[] = R"(
pcm.desk_speakers {
  type file
  slave.pcm "null"
  file "/dev/null"
  format "raw"
  hint { show on description "Desk speakers on the left side of the monitor" }
}
pcm.headset {
  type file
  slave.pcm "null"
  file "/dev/null"
  infile "/dev/zero"
  format "raw"
  hint { show on description "USB headset" }
}
pcm.!default {
  type asym
  playback.pcm "desk_speakers"
  capture.pcm "headset"
  hint { show on description "Default sound" }
}
)";

// The sound devices page over real ALSA, with a private .asoundrc: two
// devices described for people and the default, or no device at all.
class SoundDevicesPageTest : public PageTest, public ::testing::WithParamInterface<bool> {
  protected:
    void prepare_engine() override {
        const std::string home = root_ + "/home";
        std::filesystem::create_directories(home);
        std::ofstream(home + "/.asoundrc") << (GetParam() ? kTwoDevicesAndTheDefault : "");
        setenv("HOME", home.c_str(), 1);
        snd_config_update_free_global();
        use_sound_drivers();
    }
    // The engine's recorder and player, on the devices as the test left them.
    void use_sound_drivers() {
        recorder_ = std::make_unique<zindrok::audio::WinRecorder>();
        player_ = std::make_unique<zindrok::audio::WinPlayer>();
        engine_.recorder = recorder_.get();
        engine_.player = player_.get();
    }
    void TearDown() override {
        PageTest::TearDown();
        engine_.recorder = nullptr;
        engine_.player = nullptr;
        snd_config_update_free_global();
    }
    static QStringList options(VQCheckBox* list) {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->option(i)->findChild<QLabel*>()->text();
        return texts;
    }

    std::unique_ptr<zindrok::audio::WinRecorder> recorder_;
    std::unique_ptr<zindrok::audio::WinPlayer> player_;
};

TEST_P(SoundDevicesPageTest, ListsTheDevicesDescriptionsTheDefaultFirstOrWarnsOfNone) {
    const bool devices = GetParam();
    VQPage::page(0)->set_front_page(5, VQSlidingStackedWidget::immediate);
    settle();
    auto* page = static_cast<VQAudioSettingsPage*>(VQPage::page(5));
    for (VQCheckBox* list : {page->audio_in_list(), page->audio_out_list()}) {
        QStringList shown = options(list);
        if (devices) {
            ASSERT_EQ(shown.size(), 3);
            EXPECT_EQ(shown[0], "Default sound");
            std::sort(shown.begin() + 1, shown.end());
            EXPECT_EQ(shown[1], "Desk speakers on the left side of the monitor");
            EXPECT_EQ(shown[2], "USB headset");
        } else {
            EXPECT_EQ(shown, QStringList{"No Device"});
        }
        EXPECT_EQ(list->current(), 0);
    }
    EXPECT_EQ(page->missing_devices_label()->isVisible(), !devices);
    const char warning[] = "No sound device was found: calls will have no sound.";
    if (!devices) {
        EXPECT_EQ(page->missing_devices_label()->text(), warning);
    }
    // Logged at start-up as well as when the page shows.
    EXPECT_EQ(logged(zindrok::log::kWarn, warning), !devices);
    save_artifact(devices ? "sound_devices" : "sound_devices_none");
}

INSTANTIATE_TEST_SUITE_P(Asoundrc, SoundDevicesPageTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "TwoDevicesAndTheDefault" : "NoDevice";
                         });

// The sound devices page on a desktop's sound server: its devices by the
// names the desktop shows, and the one chosen is the one a call plays on,
// now and after the next start.
class SoundServerPageTest : public SoundDevicesPageTest {
  protected:
    void prepare_engine() override {
        server_ = std::make_unique<zindrok::wave_test::PrivateSoundServer>(root_ + "/pulse", 16000);
        ASSERT_TRUE(server_->started());
        snd_config_update_free_global();
        ASSERT_TRUE(server_->addSink(kSpeakers, "Built-in Audio Analog Stereo"));
        ASSERT_TRUE(server_->addSink(kHeadset, "USB Headset Analog Stereo"));
        ASSERT_TRUE(server_->addSource(kMicrophone, "USB Headset Mono"));
        use_sound_drivers();
    }
    void TearDown() override {
        SoundDevicesPageTest::TearDown();
        server_.reset();
    }
    // Whether a call's sound, started on `player`, plays on the headset.
    static bool plays_on_headset(zindrok::audio::WinPlayer& player) {
        zindrok::audio_test::CallbackRecord record;
        zindrok::audio::PcmFormat format = zindrok::audio_test::voipFormat(16000);
        if (!player.init(&format, &zindrok::audio_test::CallbackRecord::call, &record) ||
            !player.start())
            return false;
        const bool on_headset = zindrok::wave_test::streamOn(
            "sink-inputs", zindrok::wave_test::serverIndex("sinks", kHeadset));
        player.stop();
        return on_headset;
    }

    static constexpr const char* kSpeakers = "alsa_output.pci-0000_00_1f.3.analog-stereo";
    static constexpr const char* kHeadset = "alsa_output.usb-Headset-00.analog-stereo";
    static constexpr const char* kMicrophone = "alsa_input.usb-Headset-00.mono-fallback";
    std::unique_ptr<zindrok::wave_test::PrivateSoundServer> server_;
};

TEST_F(SoundServerPageTest, OffersTheServersDevicesAndACallPlaysOnTheOneChosen) {
    VQPage::page(0)->set_front_page(5, VQSlidingStackedWidget::immediate);
    settle();
    auto* page = static_cast<VQAudioSettingsPage*>(VQPage::page(5));
    const QStringList out = options(page->audio_out_list());
    EXPECT_EQ(out.join(" | ").toStdString(),
              "Default | Null Output | Built-in Audio Analog Stereo | USB Headset Analog Stereo");
    EXPECT_EQ(options(page->audio_in_list()).join(" | ").toStdString(),
              "Default | USB Headset Mono");
    EXPECT_FALSE(page->missing_devices_label()->isVisible());
    save_artifact("sound_devices_server");
    ASSERT_EQ(out.size(), 4);

    QTest::mouseClick(page->audio_out_list()->option(3), Qt::LeftButton);
    settle();
    EXPECT_EQ(DesktopConfig::instance().get_device_name(kAudioOutDevice, QString()),
              "USB Headset Analog Stereo");
    EXPECT_TRUE(plays_on_headset(*player_));
    zindrok::audio::WinPlayer after_restart;
    EXPECT_TRUE(plays_on_headset(after_restart));
}

TEST_F(SettingsPagesTest, NameOrderIsStoredAndShownAgain) {
    auto* page = static_cast<VQSortDisplayPage*>(VQPage::page(15));
    show_page(15);
    EXPECT_EQ(page->order_list()->current(), 0);
    click(page->order_list()->option(1));
    EXPECT_EQ(DesktopConfig::instance().get_sort_order(-1), 1);
    show_page(0);
    show_page(15);
    EXPECT_EQ(page->order_list()->current(), 1);
    // A value this page never stores reads as "First, Last".
    DesktopConfig::instance().set_sort_order(7);
    show_page(0);
    show_page(15);
    EXPECT_EQ(page->order_list()->current(), 0);
}

TEST_F(SettingsPagesTest, SkinPageMarksTheWindowsSkinAndChangesIt) {
    auto* page = static_cast<VQSkinPage*>(VQPage::page(12));
    show_page(12);
    ASSERT_EQ(page->skin_list()->count(), 2);
    EXPECT_EQ(page->skin_list()->current(), 0);

    click(page->skin_list()->option(1));
    window_ = VQMainDialog::instance();
    EXPECT_EQ(window_->skin_id(), 1);
    EXPECT_EQ(DesktopConfig::instance().get_skin_id(-1), 1);
    EXPECT_EQ(VQPage::page(12), page);
    show_page(0);
    show_page(12);
    EXPECT_EQ(page->skin_list()->current(), 1);
}

}  // namespace
}  // namespace vemba_qt::test
