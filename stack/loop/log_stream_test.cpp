// The stack's log stream: which severities reach the installed stream, the
// line form, the replacement of a stream, and writers on several threads.
#include "stack/loop/log_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stack::loop {
namespace {

// Keeps every write; counts its own deletion.
class RecordingStream : public LogStream {
  public:
    explicit RecordingStream(std::atomic<int>* deleted = nullptr) : deleted_(deleted) {}
    ~RecordingStream() override {
        if (deleted_ != nullptr) ++*deleted_;
    }
    bool write(const void* data, size_t length, size_t* written, int* error) override {
        std::lock_guard<std::mutex> guard(lock_);
        writes_.emplace_back(static_cast<const char*>(data), length);
        *written = length;
        *error = 0;
        return true;
    }
    std::vector<std::string> writes() {
        std::lock_guard<std::mutex> guard(lock_);
        return writes_;
    }

  private:
    std::atomic<int>* deleted_;
    std::mutex lock_;
    std::vector<std::string> writes_;
};

class LogStreamTest : public ::testing::Test {
  protected:
    // Installs a new recording stream at `least`; the logger owns it.
    RecordingStream* install(int least) {
        auto stream = std::make_unique<RecordingStream>(&deleted_);
        RecordingStream* raw = stream.get();
        setLogStream(std::move(stream), least);
        return raw;
    }
    void TearDown() override { setLogStream(nullptr, kLogNone); }

    std::atomic<int> deleted_{0};
};

TEST_F(LogStreamTest, LinesAtOrAboveTheThresholdReachTheStreamEndingInALineFeed) {
    const struct {
        int least;
        std::vector<std::string> expected;
    } cases[] = {
        {kLogSensitive, {"s 0\n", "v 1\n", "i 2\n", "w 3\n", "e 4\n"}},
        {kLogInfo, {"i 2\n", "w 3\n", "e 4\n"}},
        {kLogError, {"e 4\n"}},
        {kLogNone, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.least);
        RecordingStream* stream = install(c.least);
        EXPECT_EQ(logThreshold(), c.least);
        const char* names = "sviwe";
        for (int severity = kLogSensitive; severity <= kLogNone; ++severity) {
            STACK_LOG(severity, "%c %d", names[std::min(severity, 4)], severity);
        }
        EXPECT_EQ(stream->writes(), c.expected) << "severity 5 is never a line's";
    }
}

TEST_F(LogStreamTest, WithoutAStreamNothingIsFormattedAndAReplacedStreamIsDeleted) {
    EXPECT_EQ(logThreshold(), kLogNone);
    bool formatted = false;
    auto mark = [&] {
        formatted = true;
        return "x";
    };
    STACK_LOG(kLogError, "%s", mark());
    EXPECT_FALSE(formatted);

    RecordingStream* first = install(kLogVerbose);
    STACK_LOG(kLogError, "to the first");
    EXPECT_EQ(first->writes(), std::vector<std::string>{"to the first\n"});
    RecordingStream* second = install(kLogVerbose);
    EXPECT_EQ(deleted_, 1);
    STACK_LOG(kLogError, "to the second");
    EXPECT_EQ(second->writes(), std::vector<std::string>{"to the second\n"});

    setLogStream(nullptr, kLogSensitive);
    EXPECT_EQ(deleted_, 2);
    EXPECT_EQ(logThreshold(), kLogNone) << "no stream, no threshold";
}

TEST_F(LogStreamTest, ALongLineIsCutAndKeepsItsLineFeed) {
    RecordingStream* stream = install(kLogVerbose);
    std::string text(10000, 'a');
    STACK_LOG(kLogError, "%s", text.c_str());
    auto writes = stream->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].size(), 4095u);
    EXPECT_EQ(writes[0], std::string(4094, 'a') + "\n");
}

TEST_F(LogStreamTest, ThreadsLogWhileTheStreamIsReplaced) {
    install(kLogVerbose);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
        writers.emplace_back([&stop, i] {
            while (!stop) STACK_LOG(kLogInfo, "writer %d", i);
        });
    }
    for (int round = 0; round < 50; ++round) install(round % 2 == 0 ? kLogError : kLogVerbose);
    RecordingStream* last = install(kLogVerbose);
    stop = true;
    for (auto& writer : writers) writer.join();
    for (const std::string& line : last->writes()) {
        EXPECT_EQ(line.rfind("writer ", 0), 0u);
        EXPECT_EQ(line.back(), '\n');
    }
    EXPECT_EQ(deleted_, 51);
}

}  // namespace
}  // namespace stack::loop
