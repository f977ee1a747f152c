// The encoder's copy of H.264 Table A-1 against x264's: x264 warns about every
// limit that a picture exceeds and names the limit, so one oversized picture
// (4096x2320 at 1000 pictures per second, 16 references, a huge VBV) encoded
// at each level gives MaxFS, MaxDPB, MaxBR, MaxCPB and MaxMBPS of that level.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/encoder/tables.h"

using namespace vcodec;

namespace {

using codec_oracle::TempDir;

struct X264Limits {
    long max_fs = -1, max_dpb_mbs = -1, max_br = -1, max_cpb = -1, max_mbps = -1;
};

long match(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return -1;
    return std::stol(m[1].str());
}

X264Limits x264_limits(const std::string& source, const std::string& level,
                       const std::string& log) {
    // Baseline keeps x264's CPB factor at 1, so its bit-rate limits are Table A-1's.
    codec_oracle::run("x264 --threads 1 --preset ultrafast --profile baseline --level " + level +
                          " --ref 16 --fps 1000 --vbv-maxrate 1000000 --vbv-bufsize 1000000"
                          " --input-res 4096x2320 --frames 1 -o /dev/null '" +
                          source + "'",
                      log);
    const std::string text = codec_oracle::read_text(log);
    X264Limits l;
    l.max_fs = match(text, R"(frame MB size \(\d+x\d+\) > level limit \((\d+)\))");
    l.max_dpb_mbs = match(text, R"(DPB size \(.*\) > level limit \(\d+ frames, (\d+) mbs\))");
    l.max_br = match(text, R"(VBV bitrate \(\d+\) > level limit \((\d+)\))");
    l.max_cpb = match(text, R"(VBV buffer \(\d+\) > level limit \((\d+)\))");
    l.max_mbps = match(text, R"(MB rate \(\d+\) > level limit \((\d+)\))");
    return l;
}

TEST(LevelTableOracleTest, TableA1MatchesX264) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string source = dir.file("black.yuv");
    {
        std::ofstream out(source, std::ios::binary);
        const std::string frame(4096 * 2320 * 3 / 2, '\0');
        out << frame;
        ASSERT_TRUE(out.good());
    }
    // In the order of the encoder's level keys 1, 10 (1b), 11 ... 51.
    const char* const names[LEVEL_COUNT] = {"1", "1b",  "1.1", "1.2", "1.3", "2",   "2.1", "2.2",
                                            "3", "3.1", "3.2", "4",   "4.1", "4.2", "5",   "5.1"};
    for (int i = 0; i < LEVEL_COUNT; ++i) {
        SCOPED_TRACE(std::string("level ") + names[i]);
        const X264Limits x = x264_limits(source, names[i], dir.file("x264.log"));
        const level_limits_row& row = *level_limits(i);
        ASSERT_NE(x.max_fs, -1) << codec_oracle::read_text(dir.file("x264.log"));
        EXPECT_EQ(row.max_fs, x.max_fs);
        EXPECT_EQ(row.max_dpb_bytes / 384, x.max_dpb_mbs);
        EXPECT_EQ(row.max_dpb_bytes % 384, 0);
        EXPECT_EQ(row.max_br, x.max_br);
        EXPECT_EQ(row.max_cpb, x.max_cpb);
        EXPECT_EQ(row.max_mbps, x.max_mbps);
    }
}

}  // namespace
