#include "client_base/log/record.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "client_base/log/vemba_log.h"

namespace zindrok::log {
namespace {

class RecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    static Record record(int level, const char* module, const char* text) {
        Record r;
        r.time = pr::time_val(1330938247, 45);  // 2012-03-05 09:04:07.045 UTC
        r.thread_id = 1234;
        r.level = static_cast<uint8_t>(level);
        r.module = module;
        r.text = text;
        return r;
    }
};

TEST_F(RecordTest, GoldenLines) {
    std::string tag = "tagX";
    std::string empty;
    const struct {
        int level;
        const char* module;
        const std::string* tag;
        const char* line;
    } cases[] = {
        {kError, "pr", nullptr,
         "2012 03 05 09:04:07.045 [0.1234]                <pr.ERROR> hello\n"},
        {kInfo, "messaging", &empty,
         "2012 03 05 09:04:07.045 [0.1234]          <messaging.INFO> hello\n"},
        {kDebug, "jingle", &tag,
         "2012 03 05 09:04:07.045 [tagX.1234]            <jingle.DEBUG> hello\n"},
        {3, "pj", nullptr, "2012 03 05 09:04:07.045 [0.1234]              <pj.Unknown> hello\n"},
        // 26 characters: wider than the field, nothing is cut.
        {kInfo, "VideoRateController", nullptr,
         "2012 03 05 09:04:07.045 [0.1234] <VideoRateController.INFO> hello\n"},
        // Exactly 25 characters: no padding.
        {kTrace, "video_pipeline_rend", nullptr,
         "2012 03 05 09:04:07.045 [0.1234] <video_pipeline_rend.TRACE> hello\n"},
    };
    for (const auto& c : cases) {
        Record r = record(c.level, c.module, "hello");
        r.tag = c.tag;
        EXPECT_EQ(r.toString(), c.line);
    }
}

TEST_F(RecordTest, TimeStampPadsEveryField) {
    Record r = record(kWarn, "pr", "x");
    struct tm tm {};
    tm.tm_year = 999 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    r.time = pr::time_val(timegm(&tm), 7);
    EXPECT_EQ(r.toString().substr(0, 23), " 999 01 02 03:04:05.007");
}

TEST_F(RecordTest, MemoryFormAndItsCut) {
    Record r = record(kWarn, "pr", "hello");
    EXPECT_EQ(r.toMemoryString(), "1330938247:45 [1234] <pr> hello");
    std::string big(1500, 'x');
    r.text = big.c_str();
    std::string entry = r.toMemoryString();
    EXPECT_EQ(entry.size(), 1024u);
    EXPECT_EQ(entry.substr(1021), "...");
    EXPECT_EQ(entry.substr(0, 27), "1330938247:45 [1234] <pr> x");
}

}  // namespace
}  // namespace zindrok::log
