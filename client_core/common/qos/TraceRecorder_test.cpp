#include "client_core/common/qos/TraceRecorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "client_base/sys/clock.h"

namespace zindrok::qos {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TraceRecorderTest : public ::testing::Test {
  protected:
    TraceRecorderTest() : clock_(5000) {
        clock_.install();
        char pattern[] = "/tmp/qos_trace_XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) ADD_FAILURE() << "no temporary folder";
        dir_ = made ? made : "/tmp";
    }
    ~TraceRecorderTest() override {
        std::remove((dir_ + "/a").c_str());
        std::remove((dir_ + "/b").c_str());
        rmdir(dir_.c_str());
    }

    pr::fake_clock clock_;
    std::string dir_;
};

TEST_F(TraceRecorderTest, WritesOneLinePerEventWhileOpen) {
    auto recorder = TraceRecorder::create();
    auto audio =
        MediaPacket::create(QC_STREAM_AUDIO, std::string(160, 'a').data(), 160, 17, 340, 0);
    auto empty = MediaPacket::create(QC_STREAM_VIDEO, "", 0, 18, 341, 2);
    recorder->record(TraceRecorder::TRACE_ENQUEUED, audio);  // closed: nothing

    ASSERT_EQ(recorder->open(dir_ + "/a"), QC_OK);
    recorder->record(TraceRecorder::TRACE_ENQUEUED, audio);
    EXPECT_EQ(read_file(dir_ + "/a"), "5000 0 1 160 17 340 0\n");  // flushed at once
    recorder->record(TraceRecorder::TRACE_SENT, empty);
    recorder->set_time_offset(-6000);
    recorder->record(TraceRecorder::TRACE_FEC_RECOVERED, audio);
    EXPECT_EQ(read_file(dir_ + "/a"),
              "5000 0 1 160 17 340 0\n5000 1 2 0 18 341 2\n-1000 7 1 160 17 340 0\n");

    ASSERT_EQ(recorder->open(dir_ + "/b"), QC_OK);  // the first file is closed
    recorder->record(TraceRecorder::TRACE_RECEIVED, audio);
    EXPECT_EQ(read_file(dir_ + "/b"), "-1000 3 1 160 17 340 0\n");
    recorder->close();
    recorder->record(TraceRecorder::TRACE_RECEIVED, audio);
    EXPECT_EQ(read_file(dir_ + "/b"), "-1000 3 1 160 17 340 0\n");

    EXPECT_EQ(recorder->open(dir_ + "/missing/c"), QC_ERROR);
    recorder->record(TraceRecorder::TRACE_RECEIVED, audio);  // stays closed
    ASSERT_EQ(recorder->open(dir_ + "/a"), QC_OK);           // truncates, error state cleared
    recorder->record(TraceRecorder::TRACE_DROPPED, audio);
    EXPECT_EQ(read_file(dir_ + "/a"), "-1000 2 1 160 17 340 0\n");
}

}  // namespace
}  // namespace zindrok::qos
