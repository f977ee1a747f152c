#include "client_core/common/util/logreporter/log_reporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/messaging/jingle_test_support.h"
#include "client_core/common/messaging/message_jingle_thread.h"
#include "client_core/common/util/logreporter/log_pack.h"
#include "client_core/common/util/logreporter/log_pack_test_support.h"
#include "client_core/common/util/logreporter/tokenizer.h"
#include "client_core/session/account/account_test_support.h"
#include "client_core/session/account/user_info.h"
#include "tests/standins/account_standins.h"

namespace zindrok::logreporter {
namespace {

using account_test::StandIns;
using messaging::testing::drain;
using messaging::testing::Inbox;
using messaging::testing::RecordingJingleThread;
using testing::exists;
using testing::makeRsaKeyPair;
using testing::modeOf;
using testing::readFile;
using testing::shellOutput;
using testing::writeFile;

constexpr int64_t kStartWallMs = 1767225600000;  // 2026-01-01 00:00 UTC
constexpr int64_t kStartSeconds = kStartWallMs / 1000;
constexpr int64_t kDayMs = LogReporter::kWindowSeconds * 1000;

// What a mailer sees of one send.
struct Mail {
    std::string address;
    std::string packedPath;
    std::string log;         // the log file when the mail was asked for
    std::string unpacked;    // the packed file, decrypted and gunzipped
    bool writerOpen = true;  // the log file's writer was still registered
    bool lockFree = false;   // another thread could use the reporter meanwhile
};

bool hasWriter(const std::string& name) {
    auto names = log::writerNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The desktop subclass's shape: a folder of its own and a recording mailer
// that opens the packed file, as the receiver of the mail would, then
// restarts logging.
class TestReporter : public LogReporter {
  public:
    // Packs for `publicKey`; the mails open with `privatePem`.
    TestReporter(std::string dir, LogPublicKey publicKey, std::string privatePem)
        : dir_(std::move(dir)),
          publicKey_(std::move(publicKey)),
          privatePem_(std::move(privatePem)) {}

    std::vector<Mail> mails;
    bool mailResult = true;

  protected:
    std::string log_directory() override { return dir_; }
    bool scheduleEmail() override {
        Mail mail;
        mail.packedPath = getPackedFilePath();
        mail.address = getLogEMail();
        mail.log = readFile(getLogFilePath());
        mail.writerOpen = hasWriter(getLogFilePath());
        const std::string gz = dir_ + "mail.gz";
        if (decryptLogFile(mail.packedPath, gz, privatePem_)) {
            mail.unpacked = shellOutput("gzip -dc " + gz);
        }
        std::thread other([&] { mail.lockFree = !getLogFileURL().empty(); });
        other.join();
        mails.push_back(mail);
        std::error_code ignored;
        std::filesystem::remove(mail.packedPath, ignored);
        restartLogging();
        return mailResult;
    }

    const LogPublicKey& logPublicKey() override { return publicKey_; }

  private:
    std::string dir_;
    LogPublicKey publicKey_;
    std::string privatePem_;
};

class LogReporterTest : public account_test::AccountTest {
  protected:
    // One key pair for the test's process, as whoever receives logs makes it.
    static void SetUpTestSuite() {
        std::string dir = "/tmp/vemba_logkey_XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) return;
        if (!makeRsaKeyPair(dir + "/", publicKey_, privatePem_)) privatePem_.clear();
        std::filesystem::remove_all(dir);
    }
    TestReporter* makeReporter(const std::string& dir) {
        reporter_ = std::make_unique<TestReporter>(dir, publicKey_, privatePem_);
        return reporter_.get();
    }

    void SetUp() override {
        AccountTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(privatePem_.empty()) << "openssl made no key pair";
        logDir_ = root_ + "/logs/";
        std::filesystem::create_directories(logDir_);
        log::configFromString("logInternal=trace");
        xmpp::UserInfo::getInstance()->load();
        messaging::MessageJingleThread::initialize();
        clock_.install();
        processor_ =
            messaging::MessageJingleThread::create<RecordingJingleThread>("WorkingThread", inbox_);
        ASSERT_TRUE(processor_->startThread());
        StandIns::processor = processor_;
        makeReporter(logDir_);
    }
    void TearDown() override {
        reporter_.reset();
        StandIns::processor.reset();
        if (processor_) processor_->stopThread();
        processor_.reset();
        pr::set_clock_source(nullptr);
        messaging::MessageJingleThread::shutdown();
        AccountTest::TearDown();
    }

    // Moves the fake clock and lets the processor run what became due. The
    // processor schedules a timer when it gets to it, so it is drained first;
    // the last pass runs a timer that a first-pass item made due at once.
    void advance(int64_t ms) {
        drain(*processor_);
        clock_.advance(ms);
        drain(*processor_);
        drain(*processor_);
    }

    xmpp::UserInfo& info() { return *xmpp::UserInfo::getInstance(); }
    std::string logPath() const { return logDir_ + "vemba.log"; }
    bool logging() { return !info().getLogReportUrl().empty() && hasWriter(logPath()); }
    int32_t level(const char* module) { return log::getModuleLevel(log::parseModuleName(module)); }
    void storeWindow(const std::string& uri, int64_t start) {
        info().setLogReportUrl(uri);
        info().setLogReportFilePath(logPath());
        info().setLogReportTime(start);
    }
    // Expects the idle state: nothing stored, no writer, no file, defaults.
    void expectIdle() {
        EXPECT_EQ(info().getLogReportUrl(), "");
        EXPECT_EQ(info().getLogReportFilePath(), "");
        EXPECT_EQ(info().getLogReportTime(), 0);
        EXPECT_FALSE(hasWriter(logPath()));
        EXPECT_FALSE(exists(logPath()));
        EXPECT_EQ(level("network"), log::kMaskWarn);
        EXPECT_EQ(reporter_->timerIdForTest(), LogReporter::kNoTimer);
    }

    pr::fake_clock clock_{kStartWallMs};
    Inbox inbox_;
    std::shared_ptr<RecordingJingleThread> processor_;
    std::string logDir_;
    std::unique_ptr<TestReporter> reporter_;
    static inline LogPublicKey publicKey_;
    static inline std::string privatePem_;
};

TEST(TokenizerTest, SkipsRunsOfDelimiters) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"", {}},
        {":://", {}},
        {"vemba://logenable/q?all=debug", {"vemba", "logenable", "q", "all", "debug"}},
        {"//a::b//", {"a", "b"}},
        {"SendLog:x@y", {"SendLog", "x@y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Tokenizer t(c.text, ":/?&=");
        std::vector<std::string> got;
        while (const char* token = t.next()) got.push_back(token);
        EXPECT_EQ(got, c.tokens);
        EXPECT_EQ(t.next(), nullptr);
    }
}

// The URI grammar, its levels and its refusals; every case starts from the
// default levels.
TEST_F(LogReporterTest, UriEdgeCases) {
    struct Case {
        const char* uri;
        const char* command;
        int32_t network;  // the module's mask afterwards
    };
    const int32_t warn = log::kMaskWarn;
    const Case cases[] = {
        {"vemba://logenable/q", "", warn},
        {"vemba://logenable/q?all", "", warn},
        {"vemba://logenable/q?nosuchmodule=debug&all=info", "", warn},
        {"vemba://logenable/q?all=info&nosuchmodule=debug", "StartLogging", log::kMaskInfo},
        {"vemba://logenable/q?all=debug&network=trace", "StartLogging", log::kMaskTrace},
        {"VEMBA://LogEnable/Q?all=debug", "StartLogging", log::kMaskDebug},
        {"vemba://logenable/x?all=debug", "", warn},
        {"vemba://logenable", "", warn},
        {"vemba://logenable/q?writer=/tmp/vemba_stolen.log", "", warn},
        {"vemba://logenable/q?writer=127.0.0.1:9999&all=debug", "", warn},
        {"vemba://logenable/q?network=error&Writer=10.0.0.1:514", "StartLogging", log::kMaskError},
        {"other:logdisable", "FinishLogging", warn},
        {"vemba://logdisable/q?all=debug", "FinishLogging", warn},
        {"vemba://logsend/q?email=support@example.org", "SendLog:support@example.org", warn},
        {"vemba://LOGSEND/Q?EMAIL=a@b", "SendLog:a@b", warn},
        {"vemba://logsend/q?email=nobody", "", warn},
        {"vemba://logsend/q?mail=a@b", "", warn},
        {"vemba://logsend/q?email", "", warn},
        {"vemba://logsend", "", warn},
        {"vemba://nonsense/q?all=debug", "", warn},
        {"vemba://", "", warn},
        {"", "", warn},
    };
    const auto writers = log::writerNames();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        log::setAllLevels(log::kMaskWarn);
        EXPECT_EQ(LogReporter::parseLogUri(c.uri), c.command);
        EXPECT_EQ(level("network"), c.network);
        EXPECT_EQ(log::writerNames(), writers);
    }
    // "all" before a module: every module, then the one.
    log::setAllLevels(log::kMaskWarn);
    LogReporter::parseLogUri("vemba://logenable/q?all=debug&network=trace");
    EXPECT_EQ(level("jingle"), log::kMaskDebug);
}

// A URI without a command stores nothing and starts no writer.
TEST_F(LogReporterTest, UnusableUriChangesNothing) {
    for (const char* uri : {"vemba://logenable/q", "vemba://logenable/q?writer=/tmp/x.log",
                            "vemba://logsend/q?email=nobody", "vemba://what"}) {
        SCOPED_TRACE(uri);
        EXPECT_FALSE(reporter_->enableUri(uri, true));
        EXPECT_EQ(info().getLogReportUrl(), "");
        EXPECT_FALSE(exists(logPath()));
        EXPECT_EQ(reporter_->timerIdForTest(), LogReporter::kNoTimer);
    }
    EXPECT_TRUE(reporter_->mails.empty());
}

TEST_F(LogReporterTest, FreshEnableLogsIntoAPrivateFileForOneDay) {
    const std::string uri = "vemba://logenable/q?all=debug";
    ASSERT_TRUE(reporter_->enableUri(uri, true));
    EXPECT_EQ(info().getLogReportUrl(), uri);
    EXPECT_EQ(info().getLogReportFilePath(), logPath());
    EXPECT_EQ(info().getLogReportTime(), kStartSeconds);
    EXPECT_EQ(reporter_->getPackedFilePath(), logPath() + ".bin");
    EXPECT_EQ(reporter_->getGzFilePath(), logPath() + ".gz");
    EXPECT_NE(reporter_->timerIdForTest(), LogReporter::kNoTimer);
    EXPECT_TRUE(hasWriter(logPath()));
    EXPECT_EQ(modeOf(logPath()), 0600u);
    ZK_LOG_DEBUG(network, "a line for the file");
    EXPECT_NE(readFile(logPath()).find("a line for the file"), std::string::npos);

    advance(kDayMs - 1);
    EXPECT_TRUE(logging());
    advance(1);
    expectIdle();
}

// The file name carries the server configuration's name when there is one.
TEST_F(LogReporterTest, LogFileNameFollowsTheServerConfiguration) {
    installConfig()->set("server_config_name", "dev");
    ASSERT_TRUE(reporter_->enableUri("vemba://logenable/q?all=info", true));
    EXPECT_EQ(info().getLogReportFilePath(), logDir_ + "vemba_dev.log");
    EXPECT_TRUE(hasWriter(logDir_ + "vemba_dev.log"));
    reporter_->cleanUp();
    EXPECT_FALSE(exists(logDir_ + "vemba_dev.log"));
}

// Resuming a stored window: the timer runs for what is left of the day; a
// start in the future is capped at one day; an older window is cleaned up.
TEST_F(LogReporterTest, ResumeRunsTheRestOfTheWindow) {
    struct Case {
        const char* name;
        int64_t startOffset;  // seconds from now
        bool resumed;
        int64_t endsAfterMs;  // logging ends exactly then
    };
    const Case cases[] = {
        {"just started", 0, true, kDayMs},           {"an hour old", -3600, true, kDayMs - 3600000},
        {"exactly a day old", -86400, true, 0},      {"a day and a second old", -86401, false, 0},
        {"a week old", -7 * 86400, false, 0},        {"started in the future", 5000, true, kDayMs},
        {"never started", -kStartSeconds, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t now = pr::wall_ms() / 1000;
        storeWindow("vemba://logenable/q?network=trace", now + c.startOffset);
        writeFile(logPath() + ".bin", "old");
        EXPECT_EQ(reporter_->resume(), c.resumed);
        if (!c.resumed) {
            expectIdle();
            EXPECT_FALSE(exists(logPath() + ".bin"));
            continue;
        }
        if (c.endsAfterMs > 0) {
            EXPECT_EQ(info().getLogReportTime(), now + c.startOffset);  // the start stays
            EXPECT_EQ(level("network"), log::kMaskTrace);
            advance(c.endsAfterMs - 1);
            EXPECT_TRUE(logging());
            advance(1);
        } else {
            advance(0);  // a timer of 0 s ends it at once
        }
        expectIdle();
        EXPECT_FALSE(exists(logPath() + ".bin"));
    }
    EXPECT_FALSE(reporter_->resume());  // nothing stored

    // A damaged start: one far in the future still ends within a day, a
    // negative one has ended.
    storeWindow("vemba://logenable/q?all=info", std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(reporter_->resume());
    advance(kDayMs);
    expectIdle();
    storeWindow("vemba://logenable/q?all=info", std::numeric_limits<int64_t>::min());
    EXPECT_FALSE(reporter_->resume());
    expectIdle();
}

// A fresh enable while logging restarts the window and replaces the writer.
TEST_F(LogReporterTest, FreshEnableWhileLoggingRestartsTheWindow) {
    ASSERT_TRUE(reporter_->enableUri("vemba://logenable/q?all=info", true));
    ZK_LOG_INFO(network, "first part");
    advance(3600 * 1000);
    ASSERT_TRUE(reporter_->enableUri("vemba://logenable/q?network=trace", true));
    EXPECT_EQ(info().getLogReportUrl(), "vemba://logenable/q?network=trace");
    EXPECT_EQ(info().getLogReportTime(), kStartSeconds + 3600);
    ZK_LOG_INFO(network, "second part");
    EXPECT_NE(readFile(logPath()).find("second part"), std::string::npos);
    advance(kDayMs - 3600 * 1000);  // the first window's end passes
    EXPECT_TRUE(logging());
    advance(3600 * 1000);
    expectIdle();
}

TEST_F(LogReporterTest, CleanUpForgetsEverything) {
    ASSERT_TRUE(reporter_->enableUri("vemba://logenable/q?all=trace", true));
    writeFile(logPath() + ".gz", "gz");
    writeFile(logPath() + ".bin", "bin");
    reporter_->cleanUp();
    expectIdle();
    EXPECT_FALSE(exists(logPath() + ".gz"));
    EXPECT_FALSE(exists(logPath() + ".bin"));
    EXPECT_EQ(readFile(folder_ + "userinfo.xml").find("log_report"), std::string::npos);
    advance(kDayMs);  // the cancelled timer does nothing more

    // With nothing stored it only resets the levels and the timer.
    log::setAllLevels(log::kMaskTrace);
    reporter_->cleanUp();
    expectIdle();
    // "logdisable" does the same.
    ASSERT_TRUE(reporter_->enableUri("vemba://logenable/q?all=debug", true));
    EXPECT_TRUE(reporter_->enableUri("vemba://logdisable", true));
    expectIdle();
}

TEST_F(LogReporterTest, UnwritableLogFileStoresNothing) {
    std::filesystem::remove_all(logDir_);
    EXPECT_FALSE(reporter_->enableUri("vemba://logenable/q?network=debug", true));
    EXPECT_EQ(info().getLogReportUrl(), "");
    EXPECT_EQ(reporter_->timerIdForTest(), LogReporter::kNoTimer);
    EXPECT_EQ(level("network"), log::kMaskDebug);  // the levels stay
}

// A stored path that is not a file (a console or a UDP target) is refused.
TEST_F(LogReporterTest, StoredPathMustBeAFile) {
    const auto writers = log::writerNames();
    for (const char* path : {"127.0.0.1:9999", "stdout", "relative.log"}) {
        SCOPED_TRACE(path);
        info().setLogReportUrl("vemba://logenable/q?all=info");
        info().setLogReportFilePath(path);
        info().setLogReportTime(kStartSeconds);
        EXPECT_FALSE(reporter_->resume());
        EXPECT_FALSE(reporter_->enableUri("vemba://logsend/q?email=a@b", true));
        EXPECT_EQ(log::writerNames(), writers);
    }
    EXPECT_TRUE(reporter_->mails.empty());
}

// The stored path comes from a file that anything of the user's can write: a
// path that leaves the log folder (elsewhere, up through "..", or through a
// link) is refused and logged, and nothing there is moved, written or
// deleted, whether the window resumes, sends, restarts or ends.
TEST_F(LogReporterTest, StoredPathOutsideTheLogFolderTouchesNothingThere) {
    const std::string outside = root_ + "/outside/";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, logDir_ + "elsewhere");
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"elsewhere", outside + "victim.log"},
        {"up through ..", logDir_ + "../outside/victim.log"},
        {"through a link", logDir_ + "elsewhere/victim.log"},
    };
    const std::vector<std::string> victims = {"victim.log", "victim.log.bin", "victim.log.gz"};
    const auto victimsUntouched = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(outside)) {
            const std::string name = entry.path().filename();
            names.push_back(name);
            EXPECT_EQ(readFile(outside + name), name) << name;
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, victims);
    };
    const auto writers = log::writerNames();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : victims) writeFile(outside + name, name);
        const int64_t now = pr::wall_ms() / 1000;

        storeWindow("vemba://logenable/q?all=info", now);
        info().setLogReportFilePath(c.path);
        EXPECT_FALSE(reporter_->resume());
        EXPECT_EQ(log::writerNames(), writers);
        EXPECT_EQ(reporter_->getLogFilePath(), "");
        EXPECT_EQ(reporter_->getPackedFilePath(), "");
        EXPECT_EQ(reporter_->getGzFilePath(), "");
        EXPECT_FALSE(reporter_->enableUri("vemba://logsend/q?email=a@b", true));
        LogReporter::restartLogging();
        victimsUntouched();
        reporter_->cleanUp();  // what the window's end does
        victimsUntouched();

        // A window older than a day is cleaned up at start.
        storeWindow("vemba://logenable/q?all=info", now - 2 * LogReporter::kWindowSeconds);
        info().setLogReportFilePath(c.path);
        EXPECT_FALSE(reporter_->resume());
        victimsUntouched();
        expectIdle();
    }
    EXPECT_TRUE(reporter_->mails.empty());
    int refusals = 0;
    for (const auto& [level, line] : log::memoryEntries()) {
        if (level == log::kError && line.find("not in the log folder") != std::string::npos)
            ++refusals;
    }
    EXPECT_GE(refusals, static_cast<int>(std::size(cases)));
}

// Without a log folder no log file is started anywhere else.
TEST_F(LogReporterTest, NoLogFolderStartsNoLogFile) {
    makeReporter("");
    const auto writers = log::writerNames();
    EXPECT_FALSE(reporter_->enableUri("vemba://logenable/q?all=info", true));
    EXPECT_EQ(log::writerNames(), writers);
    EXPECT_EQ(info().getLogReportUrl(), "");
    EXPECT_FALSE(exists("/vemba.log"));
}

// "logsend" while logging: the writer closes, the packed file holds the log,
// the mailer reads the address, and logging goes on in a new file at the same
// path for the rest of the same window.
TEST_F(LogReporterTest, SendWhileLoggingPacksMailsAndRestarts) {
    ASSERT_TRUE(reporter_->enableUri("vemba://logenable/q?all=debug", true));
    ZK_LOG_DEBUG(network, "before the mail");
    advance(1000 * 1000);
    ASSERT_TRUE(reporter_->enableUri("vemba://logsend/q?email=support@example.org", true));

    ASSERT_EQ(reporter_->mails.size(), 1u);
    const Mail& mail = reporter_->mails[0];
    EXPECT_EQ(mail.address, "support@example.org");
    EXPECT_EQ(mail.packedPath, logPath() + ".bin");
    EXPECT_FALSE(mail.writerOpen);
    EXPECT_TRUE(mail.lockFree);
    EXPECT_NE(mail.log.find("before the mail"), std::string::npos);
    EXPECT_EQ(mail.unpacked, mail.log);

    // Logging again, into a new file, in the same window.
    EXPECT_TRUE(hasWriter(logPath()));
    EXPECT_EQ(modeOf(logPath()), 0600u);
    EXPECT_EQ(readFile(logPath()).find("before the mail"), std::string::npos);
    ZK_LOG_DEBUG(network, "after the mail");
    EXPECT_NE(readFile(logPath()).find("after the mail"), std::string::npos);
    EXPECT_EQ(info().getLogReportTime(), kStartSeconds);
    EXPECT_EQ(info().getLogReportUrl(), "vemba://logenable/q?all=debug");
    EXPECT_EQ(reporter_->getLogEMail(), "support@example.org");  // the command stays
    advance(kDayMs - 1000 * 1000 - 1);
    EXPECT_TRUE(logging());
    advance(1);
    expectIdle();
    EXPECT_EQ(reporter_->getLogEMail(), "");

    // The mailer's answer is the send's.
    ASSERT_TRUE(reporter_->enableUri("vemba://logenable/q?all=debug", true));
    reporter_->mailResult = false;
    EXPECT_FALSE(reporter_->enableUri("vemba://logsend/q?email=a@b", true));
    EXPECT_EQ(reporter_->mails.size(), 2u);
}

TEST_F(LogReporterTest, SendWithoutALogSendsNothing) {
    EXPECT_FALSE(reporter_->enableUri("vemba://logsend/q?email=a@b", true));
    EXPECT_TRUE(reporter_->mails.empty());
    EXPECT_EQ(reporter_->getLogEMail(), "");
}

// A failed pack returns false and puts the writer back.
TEST_F(LogReporterTest, FailedPackKeepsLogging) {
    ASSERT_TRUE(reporter_->enableUri("vemba://logenable/q?all=debug", true));
    std::filesystem::create_directories(logPath() + ".bin");  // cannot be written
    EXPECT_FALSE(reporter_->enableUri("vemba://logsend/q?email=a@b", true));
    EXPECT_TRUE(reporter_->mails.empty());
    EXPECT_TRUE(hasWriter(logPath()));
    ZK_LOG_DEBUG(network, "still logging");
    EXPECT_NE(readFile(logPath()).find("still logging"), std::string::npos);
    std::filesystem::remove(logPath() + ".bin");
}

// The window's end on the processor thread while the GUI thread works on the
// reporter: whichever comes first, the state ends consistent.
TEST_F(LogReporterTest, WindowEndRacesWithUris) {
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(reporter_->enableUri("vemba://logenable/q?all=debug", true));
        std::thread gui([&] {
            reporter_->enableUri("vemba://logsend/q?email=a@b", true);
            reporter_->getLogFilePath();
        });
        clock_.advance(kDayMs);
        gui.join();
        advance(kDayMs);  // a window the mailer restarted ends too
        expectIdle();
    }
}

TEST_F(LogReporterTest, OnlyTheLiveInstanceIsRestarted) {
    ASSERT_TRUE(reporter_->enableUri("vemba://logenable/q?all=debug", true));
    reporter_.reset();
    LogReporter::restartLogging();  // no instance: nothing happens
    EXPECT_TRUE(exists(logPath()));
    advance(kDayMs);  // the gone instance's timer does nothing
    EXPECT_FALSE(info().getLogReportUrl().empty());
    makeReporter(logDir_);
    EXPECT_TRUE(reporter_->resume());
    advance(0);
    expectIdle();  // the stored window was a day old: it ends at once
}

}  // namespace
}  // namespace zindrok::logreporter
