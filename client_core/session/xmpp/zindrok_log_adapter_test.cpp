// The stack's log lines in the system log: the severity chosen from the mask
// of "jingle" when the processor is made, a real line of the XMPP layer
// reaching the log through the adapter, and the adapter's handling of odd
// writes.
#include "client_core/session/xmpp/zindrok_log_adapter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/log/writer.h"
#include "client_core/session/xmpp/processor_test_support.h"
#include "stack/loop/loop.h"
#include "stack/xmpp/tcp_stream.h"
#include "stack/xmpp/tls_adapter.h"

namespace zindrok::xmpp_test {
namespace {

constexpr const char* kAdapterFunction = "zindrok::xmpp::ZindrokLogAdapter::Write";
constexpr const char* kMissingCaFile = "/nonexistent/vemba-ca.pem";

// "<level>|<function>|<text>" of every record, kept in memory (the logger's
// own memory writer keeps INFO and above only).
class FunctionWriter : public log::Writer {
  public:
    FunctionWriter() : log::Writer("functions") {}
    bool write(const log::Record& record) override {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(std::string(log::levelName(record.level)) + "|" + record.function + "|" +
                         record.text);
        return true;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }

  private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

class StackLogTest : public ProcessorTest {
  protected:
    void SetUp() override {
        ProcessorTest::SetUp();
        writer_ = new FunctionWriter();
        ASSERT_TRUE(log::addWriter_(writer_, "functions"));
    }
    void TearDown() override {
        ProcessorTest::TearDown();
        stack::loop::setLogStream(nullptr, stack::loop::kLogNone);
    }

    // A TLS start that the XMPP layer refuses with an error line of its own.
    void failTlsStart() {
        stack::loop::Loop loop("TlsProbe");
        stack::xmpp::TlsAdapter tls(std::make_unique<stack::xmpp::TcpStream>(loop), kMissingCaFile);
        EXPECT_NE(tls.StartSsl("localhost"), 0);
    }
    std::vector<std::string> adapterLines() {
        std::vector<std::string> found;
        for (const std::string& line : writer_->lines()) {
            if (line.find(std::string("|") + kAdapterFunction + "|") != std::string::npos)
                found.push_back(line);
        }
        return found;
    }
    int linesWith(const std::string& text) {
        int count = 0;
        for (const std::string& line : writer_->lines()) {
            if (line.find(text) != std::string::npos) ++count;
        }
        return count;
    }

    FunctionWriter* writer_ = nullptr;  // owned by the logger
};

TEST_F(StackLogTest, TheProcessorChoosesTheStackSeverityFromTheMaskOfJingle) {
    const struct {
        const char* config;
        int32_t mask;
        int severity;
    } cases[] = {
        {"jingle=trace", 63, stack::loop::kLogSensitive},
        {"jingle=debug", 62, stack::loop::kLogVerbose},
        {"jingle=info", 60, stack::loop::kLogInfo},
        {"jingle=warn", 56, stack::loop::kLogWarning},
        {"jingle=error", 48, stack::loop::kLogError},
        {"jingle=fatal", 32, stack::loop::kLogError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        EXPECT_EQ(xmpp::stackLogSeverityForMask(c.mask), c.severity);
        ASSERT_TRUE(log::configFromString(c.config));
        ASSERT_EQ(log::getModuleLevel(log::mod::jingle), c.mask);
        xmpp::installStackLogAdapter();
        EXPECT_EQ(stack::loop::logThreshold(), c.severity);
    }
    EXPECT_EQ(xmpp::stackLogSeverityForMask(0), stack::loop::kLogNone) << "mask 0: no lines";
    EXPECT_EQ(xmpp::stackLogSeverityForMask(255), stack::loop::kLogError);

    // The processor's construction installs the adapter at the current mask.
    ASSERT_TRUE(log::configFromString("jingle=info"));
    stack::loop::setLogStream(nullptr, stack::loop::kLogNone);
    startProcessor();
    EXPECT_EQ(stack::loop::logThreshold(), stack::loop::kLogInfo);
}

TEST_F(StackLogTest, WithTraceALineOfTheXmppLayerReachesTheLogOnceWithoutItsLineFeed) {
    startProcessor();  // the fixture's configuration has "jingle=trace"
    failTlsStart();
    const std::vector<std::string> lines = adapterLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string expected = std::string("TRACE|") + kAdapterFunction +
                                 "|TLS: cannot load trusted CAs from " + kMissingCaFile + ": ";
    EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];
    EXPECT_NE(lines[0].back(), '\n');
    EXPECT_EQ(linesWith("TLS: cannot load trusted CAs"), 1) << "the stack has no other way";
}

TEST_F(StackLogTest, WithJingleAtWarnNoLineOfTheXmppLayerIsLogged) {
    ASSERT_TRUE(log::configFromString("jingle=warn"));
    startProcessor();
    failTlsStart();
    EXPECT_EQ(adapterLines(), std::vector<std::string>{});
    EXPECT_EQ(linesWith("TLS: cannot load trusted CAs"), 0);
}

TEST_F(StackLogTest, OddWritesAreLoggedAsTheyAreAndFullyTaken) {
    const struct {
        std::string bytes;
        std::string logged;
    } cases[] = {
        {"", ""},   {"no line feed", "no line feed"}, {"one\n", "one"}, {"two\n\n", "two\n"},
        {"\n", ""},
    };
    xmpp::ZindrokLogAdapter adapter;
    for (const auto& c : cases) {
        size_t written = 99;
        int error = 99;
        // An exact-size copy: anything read past the end shows under ASan.
        std::vector<char> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_TRUE(adapter.write(bytes.data(), bytes.size(), &written, &error));
        EXPECT_EQ(written, c.bytes.size());
        EXPECT_EQ(error, 0);
    }
    EXPECT_TRUE(adapter.write(nullptr, 0, nullptr, nullptr));
    std::vector<std::string> expected;
    for (const auto& c : cases)
        expected.push_back(std::string("TRACE|") + kAdapterFunction + "|" + c.logged);
    expected.push_back(std::string("TRACE|") + kAdapterFunction + "|");
    EXPECT_EQ(adapterLines(), expected);
}

}  // namespace
}  // namespace zindrok::xmpp_test
