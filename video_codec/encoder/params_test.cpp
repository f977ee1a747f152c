#include "video_codec/encoder/params.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/encoder_test_support.h"
#include "video_codec/encoder/param_text.h"
#include "video_codec/encoder/status.h"

using namespace vcodec;

namespace {

using enc_test::LineList;
using enc_test::read_text;
using enc_test::TempFolder;
using enc_test::write_text;

orvh_enc_params parsed(const std::vector<std::string>& texts) {
    LineList lines(texts);
    orvh_enc_params p;
    EXPECT_EQ(orvh_enc_parse_params(&p, lines.get()), ENC_OK);
    return p;
}

bool same(const orvh_enc_params& a, const orvh_enc_params& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

TEST(EncParamsTest, Defaults) {
    orvh_enc_params p;
    std::memset(&p, 0x5A, sizeof(p));
    orvh_enc_default_params(&p);
    EXPECT_EQ(p.profile_idc, 66);
    EXPECT_EQ(p.level_idc, 32);
    EXPECT_EQ(p.gop_num_units, 10000);
    EXPECT_EQ(p.gop_time_scale, 300000);
    EXPECT_EQ(p.gop_keyframes, 30);
    EXPECT_EQ(p.gop_idr_period, 1);
    EXPECT_EQ(p.rc_kbps, 1000);
    EXPECT_EQ(p.rc_qp_intra, 30);
    EXPECT_EQ(p.rc_qp_modulation, 1);
    EXPECT_EQ(p.rc_scene_detect, 70);
    EXPECT_EQ(p.rc_auto_qp, 1);
    EXPECT_EQ(p.rc_qp_delta_p, 4);
    EXPECT_EQ(p.rc_qp_delta_b, 4);
    EXPECT_EQ(p.rc_mb_update, -1);
    EXPECT_STREQ(p.rc_log_file, "orvh-dualpass.log");
    EXPECT_EQ(p.me_max_refs, 1);
    EXPECT_EQ(p.me_range, 16);
    EXPECT_EQ(p.me_subdiv, 1);
    EXPECT_EQ(p.me_pel_resolution, 2);
    EXPECT_EQ(p.width, 0);
    EXPECT_EQ(p.height, 0);
    EXPECT_EQ(p.vui_video_format, 0) << "only the parser presets 5";
    EXPECT_EQ(p.dump_path[0], '\0');
    EXPECT_EQ(p.cqm_lists.list4x4[5][15], 16);
    EXPECT_EQ(p.cqm_lists.list8x8[1][63], 16);
    EXPECT_EQ(p.arib_flag, 0);
}

TEST(EncParamsTest, ParsingStartsFromTheDefaults) {
    orvh_enc_params p;
    orvh_enc_default_params(&p);
    p.width = 640;
    p.height = 480;
    p.rc_kbps = 77;
    LineList lines({"profile_idc = 77"});
    orvh_enc_parse_params(&p, lines.get());
    EXPECT_EQ(p.width, 0);
    EXPECT_EQ(p.height, 0);
    EXPECT_EQ(p.rc_kbps, 1000);
    EXPECT_EQ(p.profile_idc, 77);
    EXPECT_EQ(p.vui_video_format, 5);
    EXPECT_EQ(p.vui_colour_primaries, 2);
    EXPECT_EQ(p.vui_transfer_characteristics, 2);
    EXPECT_EQ(p.vui_matrix_coefficients, 2);
    EXPECT_EQ(parsed({"vui.video_format = 1", "vui.matrix_coefficients 6"}).vui_video_format, 1);
    EXPECT_EQ(parsed({"vui.matrix_coefficients 6"}).vui_matrix_coefficients, 6);
}

TEST(EncParamsTest, AliasesAndTheirOrder) {
    // The key that is looked up later wins, whatever the line order.
    EXPECT_EQ(parsed({"gop.bframes = 2", "rc.bframes = 3"}).gop_bframes, 2);
    EXPECT_EQ(parsed({"rc.bframes = 3"}).gop_bframes, 3);
    EXPECT_EQ(parsed({"gop.bframes = 2", "gop.bframes = 1"}).gop_bframes, 2);
    EXPECT_EQ(parsed({"rc.keyframes 12"}).gop_keyframes, 12);
    EXPECT_EQ(parsed({"rc.emulate_b_by_p 1"}).gop_emulate_b, 1);
    EXPECT_EQ(parsed({"rc.qp_min 9", "rc.vbr.qp_min 3"}).rc_qp_min, 9);
    EXPECT_EQ(parsed({"rc.vbr.qp_max 40"}).rc_qp_max, 40);
    EXPECT_EQ(parsed({"rc.vbr.auto_qp 0"}).rc_auto_qp, 0);
    EXPECT_EQ(parsed({"rc.cbr.delay_ms 700", "rc.cbr_delay_ms 900"}).rc_cbr_delay_ms, 900);
    EXPECT_STREQ(parsed({"rc.vbr.log_file a.log"}).rc_log_file, "a.log");
    EXPECT_STREQ(parsed({"rc.vbr.log_file a.log", "rc.log_file b.log"}).rc_log_file, "b.log");
}

// The integer keys as the parser reads them: each alias names the key the dump
// writes for its field and comes before it (the later one wins), and every
// key the dump writes is read back.
TEST(EncParamsTest, IntegerKeysNameTheirDumpedKey) {
    const std::vector<enc_param_int_key> keys = enc_param_int_keys();
    auto position = [&](const std::string& key) {
        for (size_t i = 0; i < keys.size(); ++i)
            if (key == keys[i].key) return static_cast<int>(i);
        return -1;
    };
    const std::pair<const char*, const char*> aliases[] = {{"rc.bframes", "gop.bframes"},
                                                           {"rc.keyframes", "gop.keyframes"},
                                                           {"rc.vbr.qp_min", "rc.qp_min"},
                                                           {"rc.vbr.auto_qp", "rc.auto_qp"},
                                                           {"rc.cbr.delay_ms", "rc.cbr_delay_ms"}};
    for (const auto& [alias, key] : aliases) {
        ASSERT_GE(position(alias), 0) << alias;
        EXPECT_STREQ(keys[static_cast<size_t>(position(alias))].dumped_as, key);
        EXPECT_LT(position(alias), position(key)) << alias;
    }
    EXPECT_STREQ(keys[static_cast<size_t>(position("rc.kbps"))].dumped_as, "rc.kbps");
    EXPECT_STREQ(keys[static_cast<size_t>(position("rc.framerate"))].dumped_as, "");
    // Every "key = value" line of a dump is an integer key of the parser.
    TempFolder folder;
    const std::string path = folder.path() + "/dump.txt";
    orvh_enc_params p;
    orvh_enc_default_params(&p);
    ASSERT_EQ(orvh_enc_write_param_file(&p, path.c_str()), ENC_OK);
    std::istringstream text(read_text(path));
    std::string line;
    int lines = 0;
    while (std::getline(text, line)) {
        if (line.empty()) continue;
        ++lines;
        const std::string key = line.substr(0, line.find(" = "));
        ASSERT_GE(position(key), 0) << key;
        EXPECT_EQ(key, keys[static_cast<size_t>(position(key))].dumped_as);
    }
    EXPECT_GT(lines, 50);
}

TEST(EncParamsTest, FrameRateKey) {
    orvh_enc_params p =
        parsed({"gop.num_units = 1001", "rc.framerate = 250000", "gop.time_scale = 30000"});
    EXPECT_EQ(p.gop_num_units, 10000);
    EXPECT_EQ(p.gop_time_scale, 250000);
    p = parsed({"gop.num_units = 1001", "rc.framerate = 0", "gop.time_scale = 30000"});
    EXPECT_EQ(p.gop_num_units, 1001);
    EXPECT_EQ(p.gop_time_scale, 30000);
}

TEST(EncParamsTest, ScalingListsOnlyWithFlags) {
    const std::string fifteen = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,0x20";
    orvh_enc_params p = parsed({"cqm.intra4x4y = " + fifteen});
    EXPECT_EQ(p.cqm_lists.list4x4[0][0], 16) << "cqm.flags absent";
    p = parsed({"cqm.flags = 0", "cqm.intra4x4y = " + fifteen});
    EXPECT_EQ(p.cqm_lists.list4x4[0][0], 16) << "cqm.flags 0";
    p = parsed({"cqm.flags = 0x01", "cqm.intra4x4y = " + fifteen, "cqm.inter8x8y 5 6"});
    EXPECT_EQ(p.cqm_flags, 1);
    EXPECT_EQ(p.cqm_lists.list4x4[0][0], 1);
    EXPECT_EQ(p.cqm_lists.list4x4[0][14], 32);
    EXPECT_EQ(p.cqm_lists.list4x4[0][15], 16) << "a short list keeps the rest";
    EXPECT_EQ(p.cqm_lists.list8x8[1][0], 5);
    EXPECT_EQ(p.cqm_lists.list8x8[1][1], 6);
    EXPECT_EQ(p.cqm_lists.list8x8[1][2], 16);
    EXPECT_EQ(p.cqm_lists.list4x4[1][0], 16);
}

TEST(EncParamsTest, NullArguments) {
    orvh_enc_default_params(nullptr);
    EXPECT_EQ(orvh_enc_preset_baseline(nullptr), ENC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(orvh_enc_read_param_file(nullptr, "x"), ENC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(orvh_enc_write_param_file(nullptr, "x"), ENC_ERR_BAD_ARGUMENT);
    orvh_enc_params p;
    EXPECT_EQ(orvh_enc_parse_params(&p, nullptr), ENC_OK);
    EXPECT_EQ(p.profile_idc, 66);
}

std::string dump_of(const orvh_enc_params& p) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(orvh_enc_write_param_file(&p, ""), ENC_OK);
    return testing::internal::GetCapturedStdout();
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

TEST(EncParamDumpTest, DefaultsAndBitSets) {
    orvh_enc_params p;
    orvh_enc_default_params(&p);
    const std::string text = dump_of(p);
    EXPECT_EQ(text.rfind("profile_idc = 66\nlevel_idc = 32\nsym_mode = 0\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nhigh_compression_mode = 0x0000\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    const std::vector<std::string> lines = split_lines(text);
    ASSERT_EQ(lines.size(), 71u + 25u + 4u + 1u);
    EXPECT_EQ(lines[70], "rtp.payload_size = 0");
    EXPECT_EQ(lines[71], "vui.aspect_ratio_idc = 0");
    EXPECT_EQ(lines[95], "vui.max_dec_frame_buffering = 0");
    EXPECT_EQ(lines[99], "cqm.flags = 0x0000");
    EXPECT_EQ(lines[100], "");
    for (const char* absent : {"rc.log_file", "sps_id", "me.scale", "auto_config", "output.",
                               "me_region_width", "cqm.intra", "rc.framerate"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;

    p.high_compression_mode = 0x12345;
    p.me_flags = 0x3;
    p.cpu_disable = -4;
    p.cqm_flags = 0xFFFF;
    p.rc_mb_update = -1;
    const std::string bits = dump_of(p);
    EXPECT_NE(bits.find("\nhigh_compression_mode = 0x00012345\n"), std::string::npos);
    EXPECT_NE(bits.find("\nme.flags = 0x0003\n"), std::string::npos);
    EXPECT_NE(bits.find("\ncpu_disable = 0xfffffffc\n"), std::string::npos);
    EXPECT_NE(bits.find("\ncqm.flags = 0xffff\n"), std::string::npos);
    EXPECT_NE(bits.find("\nrc.mb_update = -1\n"), std::string::npos);
}

TEST(EncParamDumpTest, NothingWithoutDumpEnabled) {
    orvh_enc_params p;
    orvh_enc_default_params(&p);
    testing::internal::CaptureStdout();
    enc_param_dump(&p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(EncParamDumpTest, AFolderAsDumpPathWritesToStandardOutput) {
    TempFolder dir;
    orvh_enc_params p;
    orvh_enc_default_params(&p);
    testing::internal::CaptureStdout();
    EXPECT_EQ(orvh_enc_write_param_file(&p, dir.path().c_str()), ENC_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("profile_idc = 66\n", 0), 0u);
}

TEST(EncParamDumpTest, WrittenAndReadBackKeepsEveryDumpedKey) {
    // Every dumped key gets a value of its own (negative, large, bit sets),
    // the record is written to a file and read back.
    orvh_enc_params base;
    orvh_enc_default_params(&base);
    std::vector<std::string> edited;
    int n = 0;
    for (const std::string& line : split_lines(dump_of(base))) {
        if (line.empty()) continue;
        const std::string key = line.substr(0, line.find(" = "));
        const int32_t v = n % 3 == 0 ? -(n + 1) : n % 3 == 1 ? 100000 * (n + 1) : n + 1;
        edited.push_back(key + " = " + std::to_string(v));
        ++n;
    }
    orvh_enc_params source = parsed(edited);
    // Fields that have no key and keys the dump leaves out.
    source.width = 640;
    source.height = 480;
    source.me_scale = 1;
    source.sps_id = 3;
    std::strcpy(source.rc_log_file, "other.log");

    TempFolder dir;
    const std::string path = dir.file("params.txt");
    ASSERT_EQ(orvh_enc_write_param_file(&source, path.c_str()), ENC_OK);
    EXPECT_EQ(source.dump_enabled, 0) << "the caller's record is not changed";
    const std::string written = read_text(path);

    orvh_enc_params back;
    ASSERT_EQ(orvh_enc_read_param_file(&back, path.c_str()), ENC_OK);
    testing::internal::CaptureStdout();
    orvh_enc_write_param_file(&back, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), written);
    EXPECT_EQ(split_lines(written).size(), edited.size() + 1);
    std::vector<std::string> written_lines = split_lines(written);
    for (size_t i = 0; i < edited.size(); ++i) {
        // Bit sets come back in hexadecimal, the others as they were given.
        const std::string& want = edited[i];
        const std::string key = want.substr(0, want.find(" = "));
        const std::string& got = written_lines[i];
        ASSERT_EQ(got.substr(0, key.size() + 3), key + " = ") << got;
        EXPECT_EQ(param_parse_int(got.c_str() + key.size() + 3),
                  param_parse_int(want.c_str() + key.size() + 3))
            << got;
    }
    EXPECT_EQ(back.rc_kbps, source.rc_kbps);
    EXPECT_EQ(back.high_compression_mode, source.high_compression_mode);
    EXPECT_EQ(back.cpu_disable, source.cpu_disable);
    EXPECT_EQ(back.vui_max_dec_frame_buffering, source.vui_max_dec_frame_buffering);
    EXPECT_EQ(back.width, 0);
    EXPECT_EQ(back.me_scale, 0);
    EXPECT_EQ(back.sps_id, 0);
    EXPECT_STREQ(back.rc_log_file, "orvh-dualpass.log");
}

class ParamFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        orvh_enc_default_params(&record_);
        record_.width = 352;
        record_.rc_kbps = 321;
        before_ = record_;
    }
    orvh_enc_params record_;
    orvh_enc_params before_;
    TempFolder dir_;
};

TEST_F(ParamFileTest, UnreadableFilesLeaveTheRecord) {
    EXPECT_EQ(orvh_enc_read_param_file(&record_, dir_.file("missing.txt").c_str()),
              ENC_ERR_PARAM_FILE);
    EXPECT_TRUE(same(record_, before_));
    EXPECT_EQ(orvh_enc_read_param_file(&record_, dir_.path().c_str()), ENC_ERR_PARAM_FILE);
    EXPECT_TRUE(same(record_, before_));

    const std::string locked = dir_.file("locked.txt");
    write_text(locked, "rc.kbps = 500\n");
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    EXPECT_EQ(enc_test::as_unprivileged_user(
                  [&] { return orvh_enc_read_param_file(&record_, locked.c_str()); }),
              ENC_ERR_PARAM_FILE);
    EXPECT_TRUE(same(record_, before_));

    std::string many;
    for (int i = 0; i < 1024; ++i) many += "rc.kbps = 500\n";
    write_text(dir_.file("many.txt"), many);
    EXPECT_EQ(orvh_enc_read_param_file(&record_, dir_.file("many.txt").c_str()),
              ENC_ERR_PARAM_FILE);
    EXPECT_TRUE(same(record_, before_));
}

TEST_F(ParamFileTest, EmptyFileGivesTheParserDefaults) {
    write_text(dir_.file("empty.txt"), "");
    EXPECT_EQ(orvh_enc_read_param_file(&record_, dir_.file("empty.txt").c_str()), ENC_OK);
    EXPECT_EQ(record_.width, 0);
    EXPECT_EQ(record_.rc_kbps, 1000);
    EXPECT_EQ(record_.vui_video_format, 5);
}

TEST_F(ParamFileTest, FileLinesGetADash) {
    // The reader puts "-" in front: a line that begins with a blank and a dash
    // then carries a second dash and no longer names its key.
    write_text(dir_.file("p.txt"),
               "rc.kbps = 300 // not 500\n"
               " -rc.qp_intra = 20\n"
               "-rc.qp_min = 7\n"
               "# rc.qp_max = 40\n"
               "rc.log_file = \"two  blanks.log\"\n");
    ASSERT_EQ(orvh_enc_read_param_file(&record_, dir_.file("p.txt").c_str()), ENC_OK);
    EXPECT_EQ(record_.rc_kbps, 300);
    EXPECT_EQ(record_.rc_qp_intra, 30);
    EXPECT_EQ(record_.rc_qp_min, 7);
    EXPECT_EQ(record_.rc_qp_max, 0);
    EXPECT_STREQ(record_.rc_log_file, "two blanks.log");
}

}  // namespace
