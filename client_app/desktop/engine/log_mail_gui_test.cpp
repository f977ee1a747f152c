// The window stays responsive while a log is mailed: a log-control address
// handed over as a second start hands it (enable_log_uri, from the GUI
// thread) goes to a mail server that holds its greeting, and a click through
// the X server on another button is handled while the server still holds.
// Then the server lets the mail through and it arrives.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QProcess>
#include <QPushButton>
#include <QWidget>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "client_app/desktop/engine/vemba_engine_log_reporter.h"
#include "client_core/common/messaging/jingle_test_support.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/session/account/account_test_support.h"
#include "tests/http/server_process.h"
#include "tests/standins/account_standins.h"

namespace zindrok::vemba_pc {
namespace {

using account_test::StandIns;
using messaging::testing::RecordingJingleThread;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A click of the pointer's first button on the middle of `widget`, through
// the X server as a user's pointer gives it.
void click(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    QProcess xdotool;
    xdotool.start("xdotool", {"mousemove", "--sync", QString::number(at.x()),
                              QString::number(at.y()), "click", "1"});
    ASSERT_TRUE(xdotool.waitForFinished(10000)) << "xdotool did not run";
    ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
}

// Serves the window's events until `done` or `ms` have passed.
bool serve_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

class LogMailWindow : public account_test::AccountTest {
  public:
    void SetUp() override {
        AccountTest::SetUp();
        if (HasFatalFailure()) return;
        transcript_ = root_ + "/transcript";
        ASSERT_TRUE(server_.start_script(
            std::string(std::getenv("VEMBA_SOURCE_DIR")) + "/tests/smtp/scripted_smtp_server.py",
            {"held", transcript_}));
        config_ = installConfig();
        config_->set("log_mail.server", "127.0.0.1");
        config_->set("log_mail.port", std::to_string(server_.port()));
        config_->set("log_mail.login", "vembalog");
        config_->set("log_mail.password", "secret");
        config_->set("log_mail.sender", "vembalog@vemba.test");
        xmpp::UserInfo& user = *xmpp::UserInfo::getInstance();
        user.load();
        user.setCountryCode("44");
        user.setPhoneNumber("7700900123");
        user.setEmail("someone@example.org");
        messaging::MessageJingleThread::initialize();
        processor_ =
            messaging::MessageJingleThread::create<RecordingJingleThread>("WorkingThread", inbox_);
        ASSERT_TRUE(processor_->startThread());
        StandIns::processor = processor_;
        reporter_ = VembaEngineLogReporter::instance();
        ASSERT_TRUE(reporter_->enableUri("vemba://logenable/q?all=debug", true));
    }
    void TearDown() override {
        // Whatever happened, the server lets a waiting mailer go.
        std::ofstream(transcript_ + ".release").put('\n');
        stop_log_mailer();
        reporter_->cleanUp();
        StandIns::processor.reset();
        if (processor_) processor_->stopThread();
        processor_.reset();
        messaging::MessageJingleThread::shutdown();
        AccountTest::TearDown();
    }

    std::shared_ptr<config::PTreeConfig> config_;
    std::string transcript_;
    vemba::testing::server_process server_;
    messaging::testing::Inbox inbox_;
    std::shared_ptr<RecordingJingleThread> processor_;
    VembaEngineLogReporter* reporter_ = nullptr;
};

TEST_F(LogMailWindow, StaysResponsiveWhileTheLogIsMailed) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* send = new QPushButton("Send the log", &window);
    auto* other = new QPushButton("Something else", &window);
    layout->addWidget(send);
    layout->addWidget(other);
    bool handed_over = false;
    int others = 0;
    QObject::connect(send, &QPushButton::clicked, [&] {
        // What the single-instance hand-off does with a second start's address.
        enable_log_uri("vemba://logsend/q?email=support@vemba.test");
        handed_over = true;
    });
    QObject::connect(other, &QPushButton::clicked, [&] { ++others; });
    window.resize(400, 80);
    window.show();
    ASSERT_TRUE(serve_until(
        [&] { return window.isVisible() && window.windowHandle()->isExposed(); }, 10000));

    QElapsedTimer handing;
    handing.start();
    click(send);
    ASSERT_TRUE(serve_until([&] { return handed_over; }, 20000));
    // The mailer gives a silent server 10 s: a hand-over that waited for the
    // mail took that long.
    EXPECT_LT(handing.elapsed(), 5000) << "the hand-over waited for the mail";
    click(other);
    EXPECT_TRUE(serve_until([&] { return others == 1; }, 5000)) << "the click waited for the mail";
    EXPECT_EQ(read_all(transcript_), "") << "the server was to hold its greeting";

    std::ofstream(transcript_ + ".release").put('\n');
    ASSERT_TRUE(reporter_->waitUntilIdle(60000));
    const std::string said = read_all(transcript_);
    EXPECT_NE(said.find("RCPT TO:<support@vemba.test>"), std::string::npos) << said;
    EXPECT_NE(said.find("QUIT"), std::string::npos) << said;
    EXPECT_FALSE(reporter_->getLogFilePath().empty()) << "logging did not restart";
}

}  // namespace
}  // namespace zindrok::vemba_pc
