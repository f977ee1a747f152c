#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <filesystem>
#include <memory>

#include "client_app/desktop/ui/kit/vq_timer.h"
#include "client_app/desktop/ui/single_app/qt_local_peer.h"
#include "client_app/desktop/ui/single_app/qt_single_application.h"

namespace vemba_qt {
namespace {

QString uid_hex() { return QString::number(geteuid(), 16); }

TEST(PeerName, LettersOfTheIdChecksumAndUser) {
    // The checksum is Qt's CRC-16: "123456789" gives 0x906e.
    const struct {
        const char* id;
        QString name;
    } cases[] = {
        {"vemba",
         "qtsingleapp-vemba-" + QString::number(qChecksum("vemba", 5), 16) + "-" + uid_hex()},
        {"123456789", "qtsingleapp--906e-" + uid_hex()},
        {"ab1cd2ef3gh4", "qtsingleapp-abcdef-" +
                             QString::number(qChecksum("ab1cd2ef3gh4", 12), 16) + "-" + uid_hex()},
    };
    for (const auto& c : cases) EXPECT_EQ(QtLocalPeer::peer_name(c.id), c.name) << c.id;
}

TEST(HandOff, WindowInFrontAndTheAddressAfterTheFirstColon) {
    const struct {
        const char* text;
        bool show;
        bool has_address;
        const char* address;
    } cases[] = {
        {"run vemba", true, false, ""},
        {"Run vemba", false, false, ""},  // letters' case counts
        {"RUN VEMBA", false, false, ""},
        {"Run Vemba from URL:vemba://logenable/q?all=warn", true, true,
         "vemba://logenable/q?all=warn"},
        {"Run Vemba from URL:", true, true, ""},
        // A ":" before the prefix starts the address there, the prefix included.
        {"x:Run Vemba from URL:vemba://logsend", true, true, "Run Vemba from URL:vemba://logsend"},
        {"run vemba from url:vemba://logenable", false, false, ""},
        {"", false, false, ""},
    };
    for (const auto& c : cases) {
        const HandOff hand_off = hand_off_of(c.text);
        EXPECT_EQ(hand_off.show_window, c.show) << c.text;
        EXPECT_EQ(hand_off.has_address, c.has_address) << c.text;
        EXPECT_EQ(hand_off.address, c.address) << c.text;
    }
}

class LocalPeer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "single_app_test";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        char tmpl[] = "/tmp/vemba_peer_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        runtime_ = tmpl;
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        VQTimer::set_manual(true);
    }
    void TearDown() override {
        VQTimer::set_manual(false);
        std::filesystem::remove_all(runtime_);
    }

    // Runs the independent sender and serves the first instance's events
    // until it has told how its connection ended.
    QString run_sender(const QtLocalPeer& first, const QStringList& args,
                       const std::function<void()>& once_sent = {}) {
        QProcess sender;
        sender.start(
            "/usr/bin/python3",
            QStringList{qEnvironmentVariable("VEMBA_PEER_SCRIPT"), first.socket_path()} + args);
        EXPECT_TRUE(sender.waitForStarted(10000));
        QByteArray output;
        bool sent = false;
        for (int i = 0; i < 3000 && output.count('\n') < 2; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            sender.waitForReadyRead(10);
            output += sender.readAllStandardOutput();
            if (!sent && output.contains("sent")) {
                sent = true;
                if (once_sent) once_sent();
            }
            if (sender.state() == QProcess::NotRunning) break;
        }
        sender.waitForFinished(10000);
        output += sender.readAllStandardOutput();
        return QString::fromUtf8(output).split('\n').value(1);
    }

    static inline QCoreApplication* app_ = nullptr;
    std::string runtime_;
};

TEST_F(LocalPeer, FirstHoldsTheLockAndListensOnAUserOnlySocket) {
    QtLocalPeer first(nullptr, "vemba");
    EXPECT_FALSE(first.isClient());
    EXPECT_FALSE(first.isClient());  // asking again keeps the lock
    const QString name = QtLocalPeer::peer_name("vemba");
    EXPECT_EQ(first.lock_path(), QString::fromStdString(runtime_) + "/" + name + "-lockfile");
    EXPECT_EQ(first.socket_path(), QString::fromStdString(runtime_) + "/" + name);
    struct stat info {};
    ASSERT_EQ(stat(first.socket_path().toLocal8Bit().constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0077, 0u);
    ASSERT_EQ(stat(first.lock_path().toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    QtLocalPeer second(nullptr, "vemba");
    EXPECT_TRUE(second.isClient());
    QtLocalPeer other_app(nullptr, "other");
    EXPECT_FALSE(other_app.isClient());
}

TEST_F(LocalPeer, SecondStartHandsItsTextToTheFirst) {
    auto first = std::make_unique<QtLocalPeer>(nullptr, "vemba");
    ASSERT_FALSE(first->isClient());
    QSignalSpy received(first.get(), &QtLocalPeer::messageReceived);
    QtLocalPeer second(nullptr, "vemba");
    EXPECT_FALSE(first->sendMessage("run vemba", 5000));  // the first instance sends nothing

    for (const QString& text :
         {QString("run vemba"), QString("Run Vemba from URL:vemba://logenable/q?all=warn"),
          QString::fromUtf8("Grüße \xF0\x9F\x98\x80")}) {
        ASSERT_TRUE(second.sendMessage(text, 5000));
        ASSERT_TRUE(received.count() > 0 || received.wait(5000)) << text.toStdString();
        EXPECT_EQ(received.takeFirst().at(0).toString(), text);
    }

    // The first instance is gone: its lock went with it, and the next start is first.
    first.reset();
    QtLocalPeer next(nullptr, "vemba");
    EXPECT_FALSE(next.isClient());
    QSignalSpy received_by_next(&next, &QtLocalPeer::messageReceived);
    ASSERT_TRUE(second.sendMessage("run vemba", 5000));  // the dead one's socket was replaced
    EXPECT_TRUE(received_by_next.wait(5000));
}

TEST_F(LocalPeer, ReadsAMessageAsItArrivesAndDropsBadPeers) {
    QtLocalPeer first(nullptr, "vemba");
    ASSERT_FALSE(first.isClient());
    QSignalSpy received(&first, &QtLocalPeer::messageReceived);

    EXPECT_EQ(run_sender(first, {"whole", "run vemba"}), "closed");
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.takeFirst().at(0).toString(), "run vemba");

    EXPECT_EQ(run_sender(first, {"huge"}), "closed");
    EXPECT_EQ(received.count(), 0);

    // A peer that never sends is dropped when its deadline passes.
    EXPECT_EQ(run_sender(first, {"silent"},
                         [] {
                             for (int i = 0; i < 500; ++i) {
                                 QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                                 for (VQTimer* timer : VQTimer::live()) {
                                     if (timer->is_active() &&
                                         timer->interval() == QtLocalPeer::kReceiveDeadlineMs) {
                                         timer->fire();
                                         return;
                                     }
                                 }
                             }
                         }),
              "closed");
    EXPECT_EQ(received.count(), 0);

    // And the first instance still answers.
    EXPECT_EQ(run_sender(first, {"whole", "run vemba"}), "closed");
    EXPECT_EQ(received.count(), 1);
}

}  // namespace
}  // namespace vemba_qt
