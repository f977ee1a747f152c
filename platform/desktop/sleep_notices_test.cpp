#include "platform/desktop/sleep_notices.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>

namespace vemba::desktop {
namespace {

// A private bus in place of the system bus, with a stand-in of logind on it.
class SleepNotices : public ::testing::Test {
  protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "sleep_notices_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);

        bus_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        ASSERT_TRUE(bus_.waitForReadyRead(10000)) << "dbus-daemon gave no address";
        const QByteArray address = bus_.readLine().trimmed();
        ASSERT_FALSE(address.isEmpty());
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.constData(), 1);

        logind_.start("/usr/bin/python3",
                      {qEnvironmentVariable("VEMBA_LOGIND_STANDIN"), QString(address)});
        ASSERT_EQ(answer(), "ready") << "the logind stand-in did not start";
    }
    void TearDown() override {
        logind_.kill();
        logind_.waitForFinished();
        bus_.kill();
        bus_.waitForFinished();
    }
    void tell(const char* command) {
        logind_.write(QByteArray(command) + "\n");
        ASSERT_EQ(answer(), "done");
    }
    QByteArray answer() {
        for (int i = 0; i < 100 && !logind_.canReadLine(); ++i) logind_.waitForReadyRead(100);
        return logind_.readLine().trimmed();
    }

    QProcess bus_;
    QProcess logind_;
};

TEST_F(SleepNotices, FollowLogindOnlyAndNoOtherSender) {
    sleep_notices notices;
    ASSERT_TRUE(notices.listening());
    QSignalSpy sleeping(&notices, &sleep_notices::about_to_sleep);
    QSignalSpy resumed(&notices, &sleep_notices::resumed);

    tell("sleep");
    ASSERT_TRUE(sleeping.wait(10000));
    EXPECT_EQ(resumed.count(), 0);

    // A program that merely sends logind's signal is not listened to; the
    // next genuine notice shows its signal has been handled by then.
    tell("impostor");
    tell("wake");
    ASSERT_TRUE(resumed.wait(10000));
    EXPECT_EQ(sleeping.count(), 1);
}

}  // namespace
}  // namespace vemba::desktop
