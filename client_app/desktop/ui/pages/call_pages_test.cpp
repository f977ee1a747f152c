// The call pages in the main window on the test desktop: the calling
// session, the road of an outgoing call (35015, 35021, 35071, 35023) with
// its duration, mute and end, call errors and unanswered calls, the event
// wiring across page switches, the incoming-call page and its pop-up (with
// its placement, checked against icewm through xwininfo and xprop), and the
// video page's tip, preview, notices, alerts, rotation and disabled button.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <memory>

#include "client_app/desktop/drivers/video/capture/frame_ring_test_support.h"
#include "client_app/desktop/drivers/video/capture/win_capturer.h"
#include "client_app/desktop/drivers/video/render/win_renderer.h"
#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/ui/kit/vq_confirm_page.h"
#include "client_app/desktop/ui/kit/vq_label.h"
#include "client_app/desktop/ui/kit/vq_timer.h"
#include "client_app/desktop/ui/main/vq_main_dialog.h"
#include "client_app/desktop/ui/pages/page_test_support.h"
#include "client_app/desktop/ui/pages/vq_audio_call_page.h"
#include "client_app/desktop/ui/pages/vq_call_notify_page.h"
#include "client_app/desktop/ui/pages/vq_calling_session.h"
#include "client_app/desktop/ui/pages/vq_video_button_tips.h"
#include "client_app/desktop/ui/pages/vq_video_call_page.h"
#include "platform/camera/synthetic/synthetic_camera.h"
#include "platform/camera/synthetic/synthetic_camera_test_support.h"

namespace vemba_qt::test {
namespace {

using zindrok::vemba_pc::DesktopConfig;
using zindrok::xmpp::MediaSessionPayload;
namespace ev = zindrok::xmpp::event;
namespace msg = zindrok::xmpp::message;
using Types = std::vector<int32_t>;

TEST(CallingSessionTest, CountsTicksOfOneIdleTimerUntilStopped) {
    VQTimer::set_manual(true);
    VQCallingSession session;
    std::vector<int> seen;
    session.start(1000);  // no timer yet: nothing
    EXPECT_EQ(session.timer(), nullptr);
    session.stop();  // nothing either
    session.set_callback([&](int seconds) { seen.push_back(seconds); });
    ASSERT_NE(session.timer(), nullptr);
    EXPECT_FALSE(session.timer()->is_active());
    session.start(1000);
    session.start(1000);
    EXPECT_TRUE(session.timer()->is_active());
    EXPECT_EQ(session.timer()->interval(), 1000);
    for (int i = 0; i < 59; ++i) session.timer()->fire();
    EXPECT_EQ(session.seconds(), 59);
    EXPECT_EQ(seen.back(), 59);
    EXPECT_EQ(seen.size(), 59u);
    // A new callback drops the count and does not count by itself.
    session.set_callback([&](int seconds) { seen.push_back(-seconds); });
    EXPECT_EQ(session.seconds(), 0);
    EXPECT_FALSE(session.timer()->is_active());
    session.stop();
    EXPECT_EQ(session.timer(), nullptr);
    session.start(1000);
    EXPECT_EQ(session.timer(), nullptr);
    VQTimer::set_manual(false);
}

TEST(AudioCallTextsTest, DurationsAndErrorTexts) {
    const std::pair<int, const char*> durations[] = {
        {0, "00:00"},       {59, "00:59"},       {3599, "59:59"},
        {3600, "01:00:00"}, {86399, "23:59:59"}, {360000, "100:00:00"}};  // not cut at 100 hours
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(VQAudioCallPage::duration_text(seconds), text) << seconds;

    const char* generic = "Oops... Vemba error. Please try again later.";
    const std::pair<const char*, const char*> errors[] = {
        {"call_str_network_error", "Vemba requires a network connection to make calls."},
        {"call_str_insufficient_network_error",
         "Your network connection is too low to Vemba right now. Please try again later."},
        {"call_str_vemba_server_error",
         "The phone is having trouble accessing Vemba's servers. Please try again later."},
        {"call_str_incomptiable_client_error",
         "One of the two calling parties has an old version of Vemba. Please check if an update "
         "is available."},
        {"call_str_incorrect_credential",
         "Vemba was unable to validate your account. If this problem persists, please uninstall "
         "and reinstall the application."},
        {"call_str_no_premium_contact",
         "The phone number you are calling is not registered on Vemba"},
        {"call_str_network_error ", generic},
        {"call_str_account_resolver_error", generic},
        {"call_str_unknown_error", generic},
        {"", generic},
    };
    for (const auto& [key, text] : errors) EXPECT_EQ(VQAudioCallPage::error_text(key), text) << key;
}

TEST(VideoPreviewBoundsTest, OnlyFramesThatFitTheRenderersCopyAreHandedOn) {
    struct Case {
        unsigned width, height, stride;
        bool fits;
    };
    const Case cases[] = {
        {640, 480, 1920, true},         {1024, 768, 3072, true},
        {1280, 720, 3840, false},       {640, 480, 1919, false},
        {1, 1024 * 768 * 3, 1, false},  {0x80000000u, 1, 0, false},  // width x 3 past 32 bits
        {192, 128, 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VQVideoCallPage::preview_fits(c.width, c.height, c.stride), c.fits)
            << c.width << "x" << c.height << " / " << c.stride;
}

void fill_session(MediaSessionPayload& p, const std::string& name, const std::string& account) {
    p.set_display_name(name);
    p.set_account_id(account);
}

class CallPagesTest : public PageTest {
  protected:
    explicit CallPagesTest(bool fake_time = true) : PageTest(fake_time) {}
    VQAudioCallPage* audio() { return static_cast<VQAudioCallPage*>(VQPage::page(2)); }
    VQVideoCallPage* video() { return static_cast<VQVideoCallPage*>(VQPage::page(3)); }
    VQCallNotifyPage* incoming() { return static_cast<VQCallNotifyPage*>(VQPage::page(1)); }
    VQCallingSession* session() { return window_->calling_session(); }
    int front() { return VQPage::main_stack()->currentIndex(); }

    void invitation() {
        post_event<ev::SEND_CALL_INVITATION_TYPE>(
            [](MediaSessionPayload& p) { fill_session(p, "Ann Lee", "ann@vemba"); });
    }
    void audio_in_progress() {
        post_event<ev::AUDIO_IN_PROGRESS_TYPE>(
            [](MediaSessionPayload& p) { fill_session(p, "Ann Lee", "ann@vemba"); });
    }
    void video_in_progress() {
        post_event<ev::AUDIO_VIDEO_IN_PROGRESS_TYPE>(
            [](MediaSessionPayload& p) { fill_session(p, "Ann Lee", "ann@vemba"); });
    }
    void call_received(const std::string& name, const std::string& account) {
        post_event<ev::CALL_RECEIVED_TYPE>(
            [&](MediaSessionPayload& p) { fill_session(p, name, account); });
    }
    void tick(int times) {
        for (int i = 0; i < times; ++i) session()->timer()->fire();
        settle();
    }
    static std::string account_of(const zindrok::messaging::MsgPtr& message) {
        const auto* p = zindrok::xmpp::payloadFor<msg::TERMINATE_CALL_TYPE>(*message);
        return p != nullptr ? p->account_id() : "?";
    }
    bool window_rotated() { return window_->width() > window_->height(); }
};

TEST_F(CallPagesTest, OutgoingCallDialsConnectsCountsMutesAndEnds) {
    invitation();
    EXPECT_EQ(front(), 2);
    EXPECT_EQ(audio()->status_label()->text(), "dialing...");
    EXPECT_EQ(audio()->peer_display_name(), "Ann Lee");
    EXPECT_TRUE(audio()->white_area()->isVisible());
    EXPECT_FALSE(audio()->button_row()->isVisible());
    save_artifact("call_dialing");
    post_event<ev::SEND_CALL_ACCEPTED_TYPE>();
    EXPECT_EQ(audio()->status_label()->text(), "connecting");

    post_event<ev::AUDIO_IN_INITIALIZATION_TYPE>();
    audio_in_progress();
    EXPECT_EQ(audio()->status_label()->text(), "00:00");
    EXPECT_TRUE(audio()->button_row()->isVisible());
    ASSERT_NE(session()->timer(), nullptr);
    EXPECT_EQ(session()->timer()->interval(), 1000);
    tick(3);
    EXPECT_EQ(audio()->status_label()->text(), "00:03");
    audio_in_progress();  // twice: counts once, keeps the count
    tick(1);
    EXPECT_EQ(audio()->status_label()->text(), "00:04");
    save_artifact("call_in_progress");
    requests();

    // Mute sends the negation of the flag the core last reported.
    QTest::mouseClick(audio()->mute_button(), Qt::LeftButton);
    QTest::mouseClick(audio()->mute_button(), Qt::LeftButton);
    post_event<ev::AUDIO_MODE_CHANGED_TYPE>(
        [](zindrok::xmpp::AudioModePayload& p) { p.set_muted(true); });
    QTest::mouseClick(audio()->mute_button(), Qt::LeftButton);
    auto posted = requests();
    ASSERT_EQ(posted.size(), 3u);
    const bool expected[] = {true, true, false};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(posted[i]->type(), msg::AUDIO_CONTROL_TYPE);
        EXPECT_EQ(zindrok::xmpp::payloadFor<msg::AUDIO_CONTROL_TYPE>(*posted[i])->muted(),
                  expected[i]);
    }

    QTest::mouseClick(audio()->end_button(), Qt::LeftButton);
    posted = requests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->type(), msg::TERMINATE_CALL_TYPE);
    EXPECT_EQ(account_of(posted[0]), "ann@vemba");
    post_event<ev::CALL_DISCONNECTING_TYPE>();
    posted = requests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(account_of(posted[0]), "ann@vemba");
    EXPECT_EQ(session()->timer(), nullptr);
    EXPECT_FALSE(audio()->end_button()->isChecked());
    // Audio again without initialisation: 00:00 and no count.
    audio_in_progress();
    EXPECT_EQ(audio()->status_label()->text(), "00:00");
    EXPECT_EQ(session()->timer(), nullptr);
}

TEST_F(CallPagesTest, ErrorsShowTheirTextsAndNoAnswerWaitsBehind) {
    invitation();
    requests();
    post_event<ev::CALL_ERROR_TYPE>(
        [](zindrok::xmpp::OptionalPayload& p) { p.set_text("call_str_network_error "); });
    EXPECT_TRUE(dialog_text().contains("Oops... Vemba error. Please try again later."));
    EXPECT_TRUE(logged(zindrok::log::kError, "orig error_msg=call_str_network_error "));
    post_event<ev::MISSED_CALL_TYPE>();
    EXPECT_EQ(request_types(), Types{msg::CLEAR_MISSED_CALL_TYPE});
    EXPECT_EQ(window_->confirm_page()->queued_count(), 1);
    save_artifact("call_error");
    QTest::mouseClick(dialog_button("OK"), Qt::LeftButton);
    settle();
    EXPECT_EQ(request_types(), Types{msg::ACKNOWLEDGE_CALLERROR_TYPE});
    EXPECT_TRUE(dialog_text().contains("Ann Lee did not answer. Try again later."));
    EXPECT_TRUE(dialog_text().contains("No Answer"));
    save_artifact("call_no_answer");
    QTest::mouseClick(dialog_button("OK"), Qt::LeftButton);
    EXPECT_TRUE(request_types().empty());  // the no-answer dialog posts nothing
}

TEST_F(CallPagesTest, EachEventReachesThePageThatHoldsItAcrossSwitches) {
    // Incoming call: the incoming page holds the end of the call.
    call_received("Bob", "bob@vemba");
    EXPECT_EQ(front(), 1);
    QSignalSpy handled(incoming(), &VQCallNotifyPage::call_handled);
    QTest::mouseClick(incoming()->answer_button(), Qt::LeftButton);
    auto posted = requests();
    const auto* accept = only<msg::ACCEPT_CALL_TYPE>(posted);
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(accept->account_id(), "bob@vemba");
    ASSERT_EQ(handled.count(), 1);
    EXPECT_FALSE(handled[0][0].toBool());

    // Video comes up: the video page takes it over once shown.
    post_event<ev::AUDIO_VIDEO_IN_PROGRESS_TYPE>(
        [](MediaSessionPayload& p) { fill_session(p, "Bob", "bob@vemba"); });
    EXPECT_EQ(front(), 3);
    post_event<ev::AUDIO_2WAY_VIDEO_IN_PROGRESS_TYPE>(
        [](MediaSessionPayload& p) { fill_session(p, "Bob", ""); });
    EXPECT_EQ(front(), 3);
    post_event<ev::NETWORK_LOW_BANDWIDTH_TYPE>();
    EXPECT_TRUE(video()->network_notice()->isVisible());
    post_event<ev::CALL_DISCONNECTING_TYPE>();
    posted = requests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(account_of(posted[0]), "bob@vemba");
    EXPECT_FALSE(video()->network_notice()->isVisible());  // the video page's handler ran
    EXPECT_EQ(handled.count(), 1);

    // A fall-back to audio gives the end back to the audio page.
    call_received("Bob", "bob@vemba");
    post_event<ev::AUDIO_VIDEO_IN_PROGRESS_TYPE>(
        [](MediaSessionPayload& p) { fill_session(p, "Bob", "bob@vemba"); });
    post_event<ev::AUDIO_IN_INITIALIZATION_TYPE>();
    post_event<ev::AUDIO_IN_PROGRESS_TYPE>(
        [](MediaSessionPayload& p) { fill_session(p, "Bob", "bob@vemba"); });
    EXPECT_EQ(front(), 2);
    ASSERT_NE(session()->timer(), nullptr);
    requests();
    post_event<ev::CALL_DISCONNECTING_TYPE>();
    EXPECT_EQ(request_types(), Types{msg::TERMINATE_CALL_TYPE});
    EXPECT_EQ(session()->timer(), nullptr);  // the audio page's (base) handler

    // The core ends a ringing call: the incoming page, which posts nothing.
    call_received("Cid", "cid@vemba");
    handled.clear();
    post_event<ev::CALL_DISCONNECTING_TYPE>();
    EXPECT_TRUE(request_types().empty());
    ASSERT_EQ(handled.count(), 1);
    EXPECT_TRUE(handled[0][0].toBool());

    // Decline names the caller.
    call_received("Dee", "dee@vemba");
    QTest::mouseClick(incoming()->decline_button(), Qt::LeftButton);
    posted = requests();
    const auto* reject = only<msg::REJECT_CALL_TYPE>(posted);
    ASSERT_NE(reject, nullptr);
    EXPECT_EQ(reject->account_id(), "dee@vemba");
}

TEST_F(CallPagesTest, AFallBackAfterATurnedPictureComesBackUpright) {
    post_event<ev::AUDIO_IN_INITIALIZATION_TYPE>();
    audio_in_progress();
    tick(5);
    video_in_progress();
    ASSERT_EQ(front(), 3);
    ASSERT_FALSE(window_rotated());
    QTest::mouseClick(video()->rotate_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(session()->rotation(), 90);
    EXPECT_TRUE(window_rotated());
    save_artifact("video_rotated");
    audio_in_progress();
    EXPECT_EQ(session()->rotation(), 0);
    EXPECT_FALSE(window_rotated());
    EXPECT_EQ(audio()->status_label()->text(), "00:05");  // the count went on

    // Four turns come back upright.
    video_in_progress();
    for (int turn = 1; turn <= 4; ++turn) {
        QTest::mouseClick(video()->rotate_button(), Qt::LeftButton);
        settle();
        EXPECT_EQ(window_rotated(), turn % 2 == 1) << turn;
    }
    EXPECT_EQ(session()->rotation(), 0);
}

TEST_F(CallPagesTest, VideoPageNoticesAndAlerts) {
    video_in_progress();
    post_event<ev::NETWORK_LOW_BANDWIDTH_TYPE>();
    post_event<ev::NETWORK_LOW_BANDWIDTH_TYPE>();
    EXPECT_TRUE(video()->network_notice()->isVisible());
    save_artifact("video_poor_network");
    post_event<ev::NETWORK_HIGH_BANDWIDTH_TYPE>();
    EXPECT_FALSE(video()->network_notice()->isVisible());

    auto alert = [&](int type, int hide, const std::string& text) {
        post_event<ev::IN_CALL_ALERT_TYPE>([&](zindrok::xmpp::InCallAlertPayload& p) {
            p.set_type(static_cast<zindrok::xmpp::InCallAlertPayload_Type>(type));
            p.set_hide(hide);
            p.set_text(text);
        });
    };
    alert(1, 0, "Peer on hold");
    EXPECT_TRUE(video()->centre_notice()->isVisible());
    EXPECT_EQ(video()->centre_notice()->text(), "Peer on hold");
    alert(2, 0, "ignored");
    EXPECT_EQ(video()->centre_notice()->text(), "Ann Lee\r\nis switching cameras.");
    save_artifact("video_alert");
    alert(3, 0, "upgrade");
    EXPECT_EQ(video()->centre_notice()->text(), "Ann Lee\r\nis switching cameras.");
    alert(1, 2, "x");
    EXPECT_TRUE(video()->centre_notice()->isVisible());
    alert(0, 1, "");
    EXPECT_FALSE(video()->centre_notice()->isVisible());
}

// A click of the pointer at a point of the screen, through the X server.
void xdotool_click(QPoint global) {
    QProcess xdotool;
    xdotool.start("xdotool", {"mousemove", QString::number(global.x()), QString::number(global.y()),
                              "click", "1"});
    ASSERT_TRUE(xdotool.waitForFinished(10000)) << "xdotool did not run";
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
}

TEST_F(CallPagesTest, WithoutACameraTheDisabledVideoButtonExplainsItself) {
    video_in_progress();
    ASSERT_FALSE(video()->video_button()->isEnabled());
    EXPECT_FALSE(video()->tips()->isVisible());  // no tip without a camera
    // Away from where the other tests' windows and pop-ups show.
    window_->move(800, 0);
    settle();
    const QPoint centre =
        video()->video_button()->mapToGlobal(video()->video_button()->rect().center());
    // A press through the X server; other windows on the shared desktop may
    // take one, so a press that changed nothing is made again (twice at most).
    auto press_until = [&](bool tip_shown) {
        for (int attempt = 0; attempt < 3 && video()->tips()->isVisible() != tip_shown; ++attempt) {
            // A second press, not a double click.
            QTest::qWait(QApplication::doubleClickInterval() + 100);
            window_->raise();
            window_->activateWindow();
            ASSERT_TRUE(wait_active(window_));
            xdotool_click(centre);
            (void)QTest::qWaitFor([&] { return video()->tips()->isVisible() == tip_shown; },
                                  kPressAnswerMs);
        }
    };
    press_until(true);
    ASSERT_TRUE(video()->tips()->isVisible());
    EXPECT_EQ(video()->tips()->text(), "No camera detected");
    EXPECT_TRUE(shows_whole_text(video()->tips()->findChild<QLabel*>(), video()->tips()->text()));
    const QImage shot = save_artifact("video_no_camera");
    // Around its cross the close button shows the bubble, as the bubble shows
    // just below it: no square of a ground of its own.
    QPushButton* close = video()->tips()->close_button();
    const QColor bubble = shot.pixelColor(close->mapTo(window_, QPoint(1, close->height() + 2)));
    for (const QPoint corner : {QPoint(1, 1), QPoint(close->width() - 2, close->height() - 2)}) {
        const QColor drawn = shot.pixelColor(close->mapTo(window_, corner));
        EXPECT_EQ(drawn.name().toStdString(), bubble.name().toStdString())
            << "close button corner " << corner.x() << "," << corner.y();
    }
    press_until(false);
    EXPECT_FALSE(video()->tips()->isVisible());
    EXPECT_TRUE(request_types().empty());
}

// The video page with the renderer and a synthetic camera.
class VideoPageTest : public CallPagesTest {
  protected:
    VideoPageTest() : CallPagesTest(false) {}
    void prepare_engine() override {
        file_ = std::make_unique<vemba::camera::MarkedFrameFile>(352, 288, 1);
        renderer_ = new zindrok::video::WinRenderer();
        capturer_ = std::make_unique<zindrok::video::WinCapturer>(
            true, std::make_shared<vemba::camera::SyntheticCameraSystem>(
                      std::vector<vemba::camera::SyntheticDevice>{file_->device()}));
        ASSERT_TRUE(
            capturer_->init(zindrok::video::CapturerParams{&ring_, 0x30323449, 0, 192, 128}));
        engine_.renderer = renderer_;
        engine_.capturer = capturer_.get();
    }
    void TearDown() override {
        PageTest::TearDown();
        engine_.renderer = nullptr;
        engine_.capturer = nullptr;
        delete renderer_;  // the page gave it back
        capturer_->uninit();
        capturer_.reset();
    }
    std::unique_ptr<vemba::camera::MarkedFrameFile> file_;
    zindrok::video::TestFrameRing ring_{2, 192 * 128 * 3 / 2};
    zindrok::video::WinRenderer* renderer_ = nullptr;
    std::unique_ptr<zindrok::video::WinCapturer> capturer_;
};

TEST_F(VideoPageTest, TheTipShowsOncePerSettingsFile) {
    ASSERT_TRUE(capturer_->deviceIsReady()) << "the synthetic camera is not there";
    EXPECT_EQ(video()->render_widget(), renderer_);
    video_in_progress();
    EXPECT_TRUE(video()->tips()->isVisible());
    EXPECT_EQ(video()->tips()->text(), "Click the camera to turn video on");
    EXPECT_TRUE(shows_whole_text(video()->tips()->findChild<QLabel*>(), video()->tips()->text()))
        << "the tip is cut";
    EXPECT_EQ(DesktopConfig::instance().get_video_tips_num(0), 1);
    EXPECT_TRUE(video()->video_button()->isEnabled());
    save_artifact("video_tip");
    QTest::mouseClick(video()->tips()->close_button(), Qt::LeftButton);
    EXPECT_FALSE(video()->tips()->isVisible());
    video_in_progress();
    EXPECT_FALSE(video()->tips()->isVisible());
}

TEST_F(VideoPageTest, OwnVideoFeedsThePreviewEvery40MsUntilStopped) {
    ASSERT_TRUE(capturer_->deviceIsReady()) << "the synthetic camera is not there";
    video_in_progress();
    EXPECT_EQ(video()->render_timer(), nullptr);
    QTest::mouseClick(video()->video_button(), Qt::LeftButton);
    EXPECT_EQ(request_types(), Types{msg::ADD_VIDEO_TYPE});
    EXPECT_TRUE(engine_.call.video_sending);
    EXPECT_FALSE(video()->video_button()->isEnabled());
    EXPECT_FALSE(video()->tips()->isVisible());
    post_event<ev::AUDIO_2WAY_VIDEO_IN_PROGRESS_TYPE>(
        [](MediaSessionPayload& p) { fill_session(p, "Ann Lee", ""); });
    EXPECT_TRUE(video()->video_button()->isEnabled());
    ASSERT_NE(video()->render_timer(), nullptr);
    EXPECT_EQ(video()->render_timer()->interval(), 40);
    EXPECT_TRUE(video()->render_timer()->is_active());
    EXPECT_TRUE(renderer_->mainRect().isEmpty());  // nothing to show yet
    video()->render_timer()->fire();
    settle();
    // The camera's preview is on the renderer.
    EXPECT_FALSE(renderer_->mainRect().isEmpty());
    save_artifact("video_preview");

    // Own video off: the timer goes.
    QTest::mouseClick(video()->video_button(), Qt::LeftButton);
    EXPECT_EQ(request_types(), Types{msg::REMOVE_VIDEO_TYPE});
    EXPECT_EQ(video()->render_timer(), nullptr);
    // And the audio page stops it on a fall-back.
    QTest::mouseClick(video()->video_button(), Qt::LeftButton);  // disabled: nothing
    post_event<ev::AUDIO_2WAY_VIDEO_IN_PROGRESS_TYPE>(
        [](MediaSessionPayload& p) { fill_session(p, "Ann Lee", ""); });
    QTest::mouseClick(video()->video_button(), Qt::LeftButton);
    post_event<ev::AUDIO_2WAY_VIDEO_IN_PROGRESS_TYPE>(
        [](MediaSessionPayload& p) { fill_session(p, "Ann Lee", ""); });
    ASSERT_NE(video()->render_timer(), nullptr);
    audio_in_progress();
    EXPECT_EQ(video()->render_timer(), nullptr);
    EXPECT_FALSE(engine_.call.video_sending);
}

// The incoming-call pop-up.
TEST(CallNotifyPathTest, ThePopUpEndsInTheWorkAreaCornerByTheTaskbar) {
    const QSize dialog(300, 100);
    struct Case {
        const char* name;
        QSize screen;
        std::optional<QRect> work_area;
        QPoint start, end;
    };
    const Case cases[] = {
        {"bottom", {1920, 1080}, QRect(0, 0, 1920, 1040), {1620, 1080}, {1620, 940}},
        {"top", {1920, 1080}, QRect(0, 30, 1920, 1050), {1620, -100}, {1620, 30}},
        {"left", {1280, 1024}, QRect(60, 0, 1220, 1024), {-300, 924}, {60, 924}},
        {"right", {1280, 1024}, QRect(0, 0, 1200, 1024), {1280, 924}, {900, 924}},
        {"none", {1280, 1024}, std::nullopt, {980, 1024}, {980, 874}},
    };
    for (const Case& c : cases) {
        const auto [start, end] = call_notify_path(c.screen, c.work_area, dialog);
        EXPECT_EQ(start, c.start) << c.name;
        EXPECT_EQ(end, c.end) << c.name;
    }
}

class IncomingCallTest : public CallPagesTest {
  protected:
    void other_window_active() {
        other_ = std::make_unique<QWidget>();
        other_->resize(200, 100);
        show_and_settle(other_.get());
        other_->activateWindow();
        ASSERT_TRUE(wait_active(other_.get()));
    }
    void finish_slide() {
        ASSERT_NE(incoming()->popup(), nullptr);
        incoming()->popup()->animation()->setCurrentTime(VQCallNotifyDialog::kSlideMs);
        settle();
    }
    QString xtool(const QString& tool, const QStringList& args) {
        QProcess process;
        process.start(tool, args);
        EXPECT_TRUE(process.waitForFinished(10000)) << tool.toStdString();
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    std::unique_ptr<QWidget> other_;
};

TEST_F(IncomingCallTest, NoPopUpForTheActiveWindow) {
    call_received("Ann Lee", "ann@vemba");
    EXPECT_EQ(front(), 1);
    EXPECT_EQ(incoming()->popup(), nullptr);
    EXPECT_EQ(incoming()->text_label()->text(), "would like to Vemba with you...");
    save_artifact("incoming_page");
}

TEST_F(IncomingCallTest, EachCallShowsItsOwnCallerNeverTheOneBefore) {
    struct Ring {
        const char* name;
        const char* account;
        const char* shown;
    };
    const Ring rings[] = {
        {"Ann Lee", "ann@vemba", "Ann Lee"},
        {"", "", ""},  // nothing of Ann's is left
        {"Bob", "bob@vemba", "Bob"},
        {"", "carl@vemba", "carl@vemba"},  // a caller without a name: its address
    };
    for (const Ring& ring : rings) {
        call_received(ring.name, ring.account);
        settle();
        EXPECT_EQ(front(), 1);
        EXPECT_EQ(incoming()->name_label()->text().toStdString(), ring.shown)
            << "after " << ring.account;
        EXPECT_EQ(incoming()->caller_account_id(), ring.account);
    }
}

TEST_F(IncomingCallTest, AnInactiveWindowGetsThePopUpAtTheTaskbarAboveOthers) {
    other_window_active();
    call_received("Ann Lee", "ann@vemba");
    ASSERT_NE(incoming()->popup(), nullptr);
    finish_slide();
    VQCallNotifyDialog* popup = incoming()->popup();
    QScreen* screen = QGuiApplication::primaryScreen();
    const auto [start, end] =
        call_notify_path(screen->geometry().size(), screen->availableGeometry(), popup->size());
    EXPECT_EQ(popup->pos(), end);
    // What the window manager sees.
    const QString info = xtool("xwininfo", {"-id", QString::number(popup->winId())});
    EXPECT_TRUE(info.contains(QString("Absolute upper-left X:  %1").arg(end.x())))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QString("Absolute upper-left Y:  %1").arg(end.y())))
        << info.toStdString();
    EXPECT_TRUE(info.contains("Width: 300")) << info.toStdString();
    const QString state = xtool("xprop", {"-id", QString::number(popup->winId()), "_NET_WM_STATE"});
    EXPECT_TRUE(state.contains("_NET_WM_STATE_ABOVE")) << state.toStdString();
    // A taskbar takes part of the screen under icewm.
    EXPECT_LT(screen->availableGeometry().height(), screen->geometry().height());

    // Decline in the pop-up names the caller and closes it.
    QSignalSpy handled(incoming(), &VQCallNotifyPage::call_handled);
    QTest::mouseClick(popup->decline_button(), Qt::LeftButton);
    settle();
    EXPECT_EQ(incoming()->popup(), nullptr);
    const auto posted = requests();
    const auto* reject = only<msg::REJECT_CALL_TYPE>(posted);
    ASSERT_NE(reject, nullptr);
    EXPECT_EQ(reject->account_id(), "ann@vemba");
    ASSERT_EQ(handled.count(), 1);
    EXPECT_FALSE(handled[0][0].toBool());
}

TEST_F(IncomingCallTest, ACallersNameIsDrawnAsTextNeverAsMarkup) {
    // A picture on the disk that the markup names, beside the program:
    // drawn, it would show red.
    const QString folder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(root_)));
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save("r.png"));
    other_window_active();
    // Short enough to show whole, and one that the bar cuts short.
    for (const QString& name : {QString("<img src=r.png>"), QString("<b>B</b><br>&amp;"),
                                QString("<img src=r.png><b>Bo</b><i>b</i> &amp; <h1>two</h1>")}) {
        SCOPED_TRACE(name.toStdString());
        call_received(name.toStdString(), "bob@vemba");
        ASSERT_NE(incoming()->popup(), nullptr);
        finish_slide();
        settle();
        auto* whole = incoming()->findChild<QLabel*>("caller_name_whole");
        ASSERT_NE(whole, nullptr);
        const QList<QLabel*> labels = {incoming()->name_label(),
                                       incoming()->popup()->findChild<QLabel*>("caller_name"),
                                       whole};
        for (QLabel* label : labels) {
            ASSERT_NE(label, nullptr);
            SCOPED_TRACE(label->objectName().toStdString());
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            // What assistive technology reads holds every tag, as drawn.
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(label);
            ASSERT_NE(read, nullptr);
            QString text = read->text(QAccessible::Name);
            if (text.endsWith(QChar(0x2026))) text.chop(1);
            if (label != whole || !text.isEmpty()) {
                EXPECT_GE(text.size(), 4) << text.toStdString();
                EXPECT_TRUE(name.startsWith(text)) << text.toStdString();
            }
            int reddish = 0;
            const QImage drawn = label->grab().toImage();
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x) {
                    const QColor c = drawn.pixelColor(x, y);
                    reddish += c.red() > 200 && c.green() < 60 && c.blue() < 60;
                }
            EXPECT_EQ(reddish, 0) << "the picture the name points at was drawn";
        }
    }
    // The last name is too long for the bar: the white area shows it whole.
    EXPECT_EQ(incoming()->findChild<QLabel*>("caller_name_whole")->text(),
              "<img src=r.png><b>Bo</b><i>b</i> &amp; <h1>two</h1>");
    save_artifact("incoming_markup_name");
    QDir::setCurrent(folder);
}

TEST_F(IncomingCallTest, ASecondCallReplacesThePopUpAndTheCoreCanEndIt) {
    window_->showMinimized();
    wait_until([this] { return window_->isMinimized(); });
    call_received("Ann Lee", "ann@vemba");
    QPointer<VQCallNotifyDialog> first = incoming()->popup();
    ASSERT_NE(first, nullptr);
    call_received("Bob", "bob@vemba");
    settle();
    EXPECT_TRUE(first == nullptr || !first->isVisible());
    ASSERT_NE(incoming()->popup(), nullptr);
    EXPECT_NE(incoming()->popup(), first.data());
    requests();  // the window's own (in the background)
    post_event<ev::CALL_DISCONNECTING_TYPE>();
    settle();
    EXPECT_EQ(incoming()->popup(), nullptr);
    EXPECT_TRUE(request_types().empty());
}

TEST_F(IncomingCallTest, TheCallersNameComingLaterKeepsThePopUpWhereItStands) {
    window_->showMinimized();
    wait_until([this] { return window_->isMinimized(); });
    call_received("", "ann@vemba");
    finish_slide();
    QPointer<VQCallNotifyDialog> popup = incoming()->popup();
    const QPoint end = popup->pos();
    auto* shown = popup->findChild<VQLabel*>("caller_name");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), "ann@vemba");
    // The same call told again, now with the contact's name.
    call_received("Ann Lee", "ann@vemba");
    settle();
    ASSERT_EQ(incoming()->popup(), popup.data());
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->pos(), end);
    EXPECT_EQ(shown->text(), "Ann Lee");
    QTest::mouseClick(popup->answer_button(), Qt::LeftButton);
    settle();
    EXPECT_NE(only<msg::ACCEPT_CALL_TYPE>(requests()), nullptr);
}

TEST_F(IncomingCallTest, AnswerInThePopUpBringsTheWindowBackFromTheTrayFirst) {
    DesktopConfig::instance().set_mini_alert(false);
    window_->close();
    settle();
    ASSERT_TRUE(window_->is_in_tray());
    ASSERT_FALSE(window_->isVisible());
    call_received("Ann Lee", "ann@vemba");
    ASSERT_NE(incoming()->popup(), nullptr);
    finish_slide();
    bool shown_when_posted = false;
    bool in_tray_when_posted = true;
    // The accept request is posted from within the click: look then.
    QObject::connect(incoming(), &VQCallNotifyPage::call_handled, [&] {
        shown_when_posted = window_->isVisible();
        in_tray_when_posted = window_->is_in_tray();
    });
    QTest::mouseClick(incoming()->popup()->answer_button(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(shown_when_posted);
    EXPECT_FALSE(in_tray_when_posted);
    // Back on the screen; whether it takes the focus from a click the test
    // made without the X server is the window manager's call, and a loaded
    // one has been seen not to give it.
    EXPECT_TRUE(wait_exposed(window_));
    EXPECT_FALSE(window_->isMinimized());
    const auto posted = requests();
    const auto* accept = only<msg::ACCEPT_CALL_TYPE>(posted);
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(accept->account_id(), "ann@vemba");
}

// A keyboard user in a call: the window active, keys to what has the focus.
class CallKeysTest : public CallPagesTest {
  protected:
    void SetUp() override {
        CallPagesTest::SetUp();
        window_->activateWindow();
        ASSERT_TRUE(wait_active(window_));
    }
    void key(Qt::Key k) {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused != nullptr ? focused : static_cast<QWidget*>(window_), k);
        settle();
    }
    // Tab until `button` has the focus; false when the round ends first.
    bool tab_to(QAbstractButton* button) {
        for (int i = 0; i < 20; ++i) {
            key(Qt::Key_Tab);
            if (QApplication::focusWidget() == button) return true;
        }
        return false;
    }
};

TEST_F(CallKeysTest, TabReachesEndOnBothCallPagesAndReturnOnItEndsTheCall) {
    for (bool video_page : {false, true}) {
        SCOPED_TRACE(video_page ? "video call page" : "audio call page");
        post_event<ev::AUDIO_IN_INITIALIZATION_TYPE>();
        audio_in_progress();
        if (video_page) video_in_progress();
        EXPECT_EQ(front(), video_page ? 3 : 2);
        VQAbstractCallPage* page = video_page ? static_cast<VQAbstractCallPage*>(video()) : audio();
        ASSERT_TRUE(tab_to(page->end_button()));
        save_artifact(video_page ? "video_call_end_focused" : "audio_call_end_focused");
        requests();
        key(Qt::Key_Return);
        const auto posted = requests();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0]->type(), msg::TERMINATE_CALL_TYPE);
        EXPECT_EQ(account_of(posted[0]), "ann@vemba");
        post_event<ev::CALL_DISCONNECTING_TYPE>();
        requests();
    }
}

TEST_F(CallKeysTest, EachIncomingCallStartsWithNoButtonUnderReturn) {
    call_received("Ann Lee", "ann@vemba");
    ASSERT_TRUE(tab_to(incoming()->decline_button()));
    requests();
    key(Qt::Key_Return);
    EXPECT_EQ(request_types(), Types{msg::REJECT_CALL_TYPE});
    post_event<ev::CALL_DISCONNECTING_TYPE>();
    requests();

    call_received("Bob", "bob@vemba");
    EXPECT_EQ(front(), 1);
    for (QAbstractButton* button : {incoming()->answer_button(), incoming()->decline_button()})
        EXPECT_NE(QApplication::focusWidget(), button) << button->text().toStdString();
    key(Qt::Key_Return);
    EXPECT_TRUE(request_types().empty());
    // The first Tab lands on Answer.
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), incoming()->answer_button());
}

// What assistive technology reads for a button: its name, or its text.
QString accessible_name(QAbstractButton* button) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    return face != nullptr ? face->text(QAccessible::Name).trimmed() : QString();
}

class ButtonNamesTest : public CallPagesTest, public ::testing::WithParamInterface<int> {
  protected:
    int skin_id() const override { return GetParam(); }
};

TEST_P(ButtonNamesTest, EveryButtonOfEveryPageHasAName) {
    // The video page's tip and notices show only in a video call.
    post_event<ev::AUDIO_IN_INITIALIZATION_TYPE>();
    video_in_progress();
    std::vector<QWidget*> roots = {window_};
    for (int id = 0; id < 16; ++id)
        if (VQPage* page = VQPage::page(id)) roots.push_back(page);
    int seen = 0;
    for (QWidget* root : roots) {
        for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
            // Qt's own corner of a table, whose headers never show here.
            if (button->inherits("QTableCornerButton")) continue;
            ++seen;
            EXPECT_FALSE(accessible_name(button).isEmpty())
                << button->metaObject()->className() << " " << button->objectName().toStdString()
                << " in " << root->metaObject()->className();
        }
    }
    EXPECT_GT(seen, 20);
}

INSTANTIATE_TEST_SUITE_P(Skins, ButtonNamesTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0   ? "StandardWindows"
                                                : info.param == 1 ? "Phone"
                                                                  : "Gray");
                         });

}  // namespace
}  // namespace vemba_qt::test
