#include "video_codec/encoder/param_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "video_codec/encoder/encoder_test_support.h"
#include "video_codec/encoder/tables.h"

using namespace vcodec;

namespace {

using enc_test::LineList;
using enc_test::TempFolder;
using enc_test::write_text;

struct IntCase {
    std::vector<std::string> lines;
    const char* key;
    int found;
    int32_t value;  // expected when found; the untouched 12345 otherwise
};

class ParamIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(ParamIntTest, LookUp) {
    const IntCase& c = GetParam();
    LineList lines(c.lines);
    int32_t value = 12345;
    EXPECT_EQ(param_get_int(lines.get(), c.key, &value), c.found);
    EXPECT_EQ(value, c.found ? c.value : 12345);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, ParamIntTest,
    ::testing::Values(
        IntCase{{"rc.kbps = 500"}, "rc.kbps", 1, 500}, IntCase{{"rc.kbps=500"}, "rc.kbps", 1, 500},
        IntCase{{"-rc.kbps 500"}, "rc.kbps", 1, 500},
        IntCase{{"rc.kbps \"500\""}, "rc.kbps", 1, 500},
        IntCase{{"\trc.kbps\t=\t500\r\n"}, "rc.kbps", 1, 500},
        IntCase{{"rc.kbps = 300 // was 500"}, "rc.kbps", 1, 300},
        IntCase{{"rc.kbps = // 500"}, "rc.kbps", 1, 0},
        IntCase{{"#rc.kbps = 300"}, "rc.kbps", 0, 0},
        IntCase{{"  ;rc.kbps = 300"}, "rc.kbps", 0, 0},
        IntCase{{"-#rc.kbps = 300"}, "rc.kbps", 0, 0},
        IntCase{{"--rc.kbps = 300"}, "rc.kbps", 0, 0}, IntCase{{"RC.KBPS = 300"}, "rc.kbps", 0, 0},
        IntCase{{"rc.qp_min = 3"}, "rc.qp", 0, 0}, IntCase{{"rc.qp = 3"}, "rc.qp_min", 0, 0},
        IntCase{{"", "   ", "rc.kbps = 1", "rc.kbps = 2"}, "rc.kbps", 1, 1},
        IntCase{{"rc.kbps = 0x1F"}, "rc.kbps", 1, 31},
        IntCase{{"rc.kbps = 0x10"}, "rc.kbps", 1, 16}, IntCase{{"rc.kbps = 0X10"}, "rc.kbps", 1, 0},
        IntCase{{"rc.kbps = 512k"}, "rc.kbps", 1, 512}, IntCase{{"rc.kbps = -7"}, "rc.kbps", 1, -7},
        IntCase{{"rc.kbps = +7"}, "rc.kbps", 1, 7}, IntCase{{"rc.kbps = fast"}, "rc.kbps", 1, 0},
        IntCase{{"rc.kbps = 0xffffffff"}, "rc.kbps", 1, -1},
        IntCase{{"rc.kbps = 0x80000000"}, "rc.kbps", 1, INT32_MIN},
        // Only 19 characters are read: the hexadecimal tail beyond them is cut.
        IntCase{{"rc.kbps = 0x"
                 "0000000000000000"
                 "1234"},
                "rc.kbps",
                1,
                1},
        IntCase{{"rc.kbps = 99999999999999999999999"}, "rc.kbps", 1, INT32_MAX},
        IntCase{{"rc.kbps = -2147483648"}, "rc.kbps", 1, INT32_MIN},
        IntCase{{"rc.kbps = -99999999999"}, "rc.kbps", 1, INT32_MIN},
        IntCase{{"rc.kbps"}, "rc.kbps", 1, 0}));

TEST(ParamTextTest, StringValuesJoinTokensWithSingleBlanks) {
    LineList lines({"rc.log_file = \"my   pass  log.txt\" // comment"});
    char buffer[64];
    ASSERT_EQ(param_get_string(lines.get(), "rc.log_file", buffer, sizeof(buffer)), 1);
    EXPECT_STREQ(buffer, "my pass log.txt");
    // A value longer than the buffer is cut to it.
    char small[6];
    std::memset(small, 'x', sizeof(small));
    ASSERT_EQ(param_get_string(lines.get(), "rc.log_file", small, sizeof(small)), 1);
    EXPECT_STREQ(small, "my pa");
    EXPECT_EQ(param_get_string(lines.get(), "rc.other", buffer, sizeof(buffer)), 0);
}

TEST(ParamTextTest, MatchingWritesIntoTheLine) {
    LineList lines({"rc.kbps\t= 300 // 500"});
    int32_t v = 0;
    ASSERT_EQ(param_get_int(lines.get(), "rc.kbps", &v), 1);
    EXPECT_STREQ(lines.get()[0], "rc.kbps = 300 ");
}

TEST(ParamTextTest, IntegerLists) {
    uint8_t values[4] = {9, 9, 9, 9};
    LineList short_list({"cqm.intra4x4y = 1, 2"});
    EXPECT_EQ(param_get_int_list(short_list.get(), "cqm.intra4x4y", values, 3), -1);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    EXPECT_EQ(values[2], 9) << "entries beyond the text keep their values";

    LineList mixed({"cqm.intra4x4y 0x20,300  7,,-1 99"});
    EXPECT_EQ(param_get_int_list(mixed.get(), "cqm.intra4x4y", values, 4), 1);
    EXPECT_EQ(values[0], 32);
    EXPECT_EQ(values[1], 300 & 0xFF);
    EXPECT_EQ(values[2], 7);
    EXPECT_EQ(values[3], 255);
    EXPECT_EQ(param_get_int_list(mixed.get(), "cqm.inter4x4y", values, 4), 0);
}

TEST(ParamTextTest, NextToken) {
    size_t length = 0;
    const char* t = param_next_token(" ,ab, c", ", ", &length);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, length), "ab");
    t = param_next_token(t + length, ", ", &length);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, length), "c");
    EXPECT_EQ(param_next_token(t + length, ", ", &length), nullptr);
}

std::vector<std::string> lines_of(char** lines) {
    std::vector<std::string> out;
    for (char** at = lines; *at != nullptr; ++at) out.emplace_back(*at);
    return out;
}

TEST(ParamReadLinesTest, DashesLongLinesAndEmptyFiles) {
    TempFolder dir;
    write_text(dir.file("a.txt"), "rc.kbps = 1\n-sym_mode 1\n\nlast");
    char** lines = param_read_lines(dir.file("a.txt").c_str());
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines_of(lines),
              (std::vector<std::string>{"-rc.kbps = 1\n", "-sym_mode 1\n", "-\n", "-last"}));
    param_free_lines(lines);

    // A line of 2500 characters arrives as pieces of 1023.
    write_text(dir.file("long.txt"), std::string(2500, 'k') + "\n");
    lines = param_read_lines(dir.file("long.txt").c_str());
    ASSERT_NE(lines, nullptr);
    const std::vector<std::string> pieces = lines_of(lines);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "-" + std::string(1023, 'k'));
    EXPECT_EQ(pieces[1], "-" + std::string(1023, 'k'));
    EXPECT_EQ(pieces[2], "-" + std::string(454, 'k') + "\n");
    param_free_lines(lines);

    write_text(dir.file("empty.txt"), "");
    lines = param_read_lines(dir.file("empty.txt").c_str());
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines[0], nullptr);
    param_free_lines(lines);
}

TEST(ParamReadLinesTest, AtMost1023Lines) {
    TempFolder dir;
    std::string text;
    for (int i = 0; i < 1023; ++i) text += "x = 1\n";
    write_text(dir.file("full.txt"), text);
    char** lines = param_read_lines(dir.file("full.txt").c_str());
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines_of(lines).size(), 1023u);
    param_free_lines(lines);
    write_text(dir.file("over.txt"), text + "rc.kbps = 5\n");
    EXPECT_EQ(param_read_lines(dir.file("over.txt").c_str()), nullptr);
}

TEST(ParamReadLinesTest, UnreadablePathsGiveNoList) {
    TempFolder dir;
    EXPECT_EQ(param_read_lines(dir.file("missing.txt").c_str()), nullptr);
    EXPECT_EQ(param_read_lines(dir.path().c_str()), nullptr) << "a directory";
    EXPECT_EQ(param_read_lines(nullptr), nullptr);
    write_text(dir.file("locked.txt"), "rc.kbps = 5\n");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.file("locked.txt").c_str(), 0), 0);
    const std::string path = dir.file("locked.txt");
    EXPECT_EQ(enc_test::as_unprivileged_user(
                  [&] { return param_read_lines(path.c_str()) == nullptr ? 1 : 0; }),
              1);
}

// Level tables.

TEST(LevelTableTest, LevelIndex) {
    const std::pair<int32_t, int> cases[] = {{1, 0},   {10, 1},  {11, 2},  {13, 4}, {30, 8},
                                             {32, 10}, {42, 13}, {51, 15}, {9, -1}, {0, -1},
                                             {52, -1}, {33, -1}, {-1, -1}};
    for (const auto& [key, index] : cases) EXPECT_EQ(level_index(key), index) << key;
}

TEST(LevelTableTest, RowsAndTheirBounds) {
    ASSERT_NE(level_limits(0), nullptr);
    EXPECT_EQ(level_limits(0)->max_br, 64);
    EXPECT_EQ(level_limits(0)->max_cpb, 175);
    EXPECT_EQ(level_limits(1)->max_br, 128);
    EXPECT_EQ(level_limits(1)->max_cpb, 350);
    EXPECT_EQ(level_limits(level_index(30))->max_dpb_bytes, 3110400);
    EXPECT_EQ(level_limits(level_index(30))->max_mvs_per_2mb, 32);
    EXPECT_EQ(level_limits(level_index(22))->max_mvs_per_2mb, -1);
    EXPECT_EQ(level_limits(level_index(31))->min_cr, 4);
    EXPECT_EQ(level_limits(level_index(41))->min_cr, 2);
    EXPECT_EQ(level_limits(level_index(21))->max_vmv_range, 256);
    EXPECT_EQ(level_limits(-1), nullptr);
    EXPECT_EQ(level_limits(16), nullptr);
    // Frame sizes and rates grow with the level; buffers never shrink.
    for (int i = 1; i < LEVEL_COUNT; ++i) {
        EXPECT_GE(level_limits(i)->max_mbps, level_limits(i - 1)->max_mbps) << i;
        EXPECT_GE(level_limits(i)->max_fs, level_limits(i - 1)->max_fs) << i;
        EXPECT_GE(level_limits(i)->max_dpb_bytes, level_limits(i - 1)->max_dpb_bytes) << i;
    }
}

TEST(LevelTableTest, ProfileRowsAndHighFactors) {
    const level_profile_limits* row = level_profile_row(66, level_index(30));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->max_sub_mb_rect_size, 576);
    EXPECT_EQ(level_profile_row(66, level_index(31))->max_sub_mb_rect_size, -1);
    row = level_profile_row(100, level_index(30));
    EXPECT_EQ(row->slice_rate, 22);
    EXPECT_EQ(row->direct_8x8_inference_flag, 1);
    EXPECT_EQ(level_profile_row(77, level_index(41))->slice_rate, 24);
    EXPECT_EQ(level_profile_row(77, level_index(41))->frame_mbs_only_flag, -1);
    EXPECT_EQ(level_profile_row(77, level_index(42))->frame_mbs_only_flag, 1);
    EXPECT_EQ(level_profile_row(77, level_index(21))->frame_mbs_only_flag, -1);
    EXPECT_EQ(level_profile_row(88, level_index(20))->frame_mbs_only_flag, 1);
    EXPECT_EQ(level_profile_row(88, level_index(40))->min_luma_bi_pred_size, 8);
    EXPECT_EQ(level_profile_row(144, 15)->min_luma_bi_pred_size, 8);
    EXPECT_EQ(level_profile_row(65, 0), nullptr);
    EXPECT_EQ(level_profile_row(66, 16), nullptr);
    ASSERT_NE(level_high_factors(110), nullptr);
    EXPECT_EQ(level_high_factors(110)->cpb_br_vcl_factor, 3000);
    EXPECT_EQ(level_high_factors(100)->cpb_br_nal_factor, 1500);
    EXPECT_EQ(level_high_factors(144)->cpb_br_nal_factor, 4800);
    EXPECT_EQ(level_high_factors(77), nullptr);
}

}  // namespace
