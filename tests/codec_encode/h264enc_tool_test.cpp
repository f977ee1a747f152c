// h264enc as a user runs it: an I420 file in, a stream that ffmpeg and
// h264dec decode to the reconstruction it wrote, the same at every worker
// count; bad input named and refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/codec_oracle/oracle_util.h"

namespace {

std::string tool(const char* name) {
    const char* path = std::getenv(name);
    if (!path) ADD_FAILURE() << name << " is not set";
    return path ? path : "";
}

// Runs a command; its exit status, with standard error in *err.
int run(const std::string& command, const std::string& err_file, std::string* err) {
    const int rc = std::system((command + " 2>'" + err_file + "'").c_str());
    std::ifstream f(err_file);
    err->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void write_source(const std::string& path, int w, int h, int pictures, int extra_bytes = 0) {
    std::ofstream f(path, std::ios::binary);
    std::vector<char> frame(size_t(w) * h * 3 / 2);
    for (int n = 0; n < pictures; ++n) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) frame[size_t(y) * w + x] = char((x * 3 + y + 5 * n) & 0xff);
        for (size_t i = size_t(w) * h; i < frame.size(); ++i) frame[i] = char(100 + (i + n) % 50);
        f.write(frame.data(), std::streamsize(frame.size()));
    }
    f.write(frame.data(), extra_bytes);
}

TEST(H264encTool, StreamDecodesToTheReconstruction) {
    codec_oracle::TempDir dir;
    const std::string in = dir.file("in.yuv"), out = dir.file("out.264"),
                      recon = dir.file("recon.yuv"), err = dir.file("err");
    write_source(in, 320, 180, 12);
    std::string log;
    ASSERT_EQ(run(tool("H264ENC") +
                      " --size 320x180 --fps 30 --kbps 500 --idr 5 --set "
                      "slice.mode=1 --set slice.param=50 --recon '" +
                      recon + "' '" + in + "' '" + out + "'",
                  err, &log),
              0)
        << log;
    // --set slice.param=50: 240 / 50 = 4 slices of whole rows per picture.
    const std::vector<uint8_t> stream = codec_oracle::read_file(out);
    int slices = 0;
    for (size_t i = 0; i + 3 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            const int type = stream[i + 3] & 0x1F;
            slices += type == 1 || type == 5 ? 1 : 0;
        }
    EXPECT_EQ(slices, 4 * 12);
    const std::vector<uint8_t> expected = codec_oracle::read_file(recon);
    ASSERT_EQ(expected.size(), size_t(320) * 180 * 3 / 2 * 12);
    const std::string ff = dir.file("ff.yuv");
    ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -xerror -err_detect explode -f h264 -i '" + out +
                      "' -f rawvideo -pix_fmt yuv420p -y '" + ff + "'",
                  err, &log),
              0)
        << log;
    EXPECT_TRUE(codec_oracle::read_file(ff) == expected);
    const std::string ours = dir.file("ours.yuv");
    ASSERT_EQ(run(tool("H264DEC") + " '" + out + "' '" + ours + "'", err, &log), 0) << log;
    EXPECT_TRUE(codec_oracle::read_file(ours) == expected);
}

// --threads N: the same stream at every worker count, for the call settings
// and for High-profile tables (frames, field pairs, the rate-distortion
// decision) with slices coded in runs beside each other; ffmpeg and h264dec
// decode it to the reconstruction h264enc wrote.
TEST(H264encTool, TheStreamIsTheSameAtEveryWorkerCount) {
    struct {
        const char* name;
        int width, height, pictures;
        const char* options;
    } cases[] = {
        {"call_settings", 320, 180, 20, ""},
        {"call_settings_sliced", 640, 360, 10, "--set slice.mode=3 --set slice.param=4"},
        {"high_table", 640, 360, 12,
         "--set profile_idc=100 --set error_resilience.enable=0 --set me.max_refs=3 "
         "--set slice.mode=3 --set slice.param=8 --set mt.num_groups=4 --set gop.bframes=2 "
         "--set gop.emulate_b=1 --set rc.mb_update=4 --set cqm.method=1 --set cqm.flags=63"},
        {"fields_bottom_first_sliced_runs", 352, 288, 12,
         "--set profile_idc=100 --set error_resilience.enable=0 --set interlace_mode=2 "
         "--set sym_mode=1 --set slice.mode=3 --set slice.param=3 --set mt.num_groups=3 "
         "--set gop.bframes=2"},
        {"mbaff_b_sliced", 352, 288, 12,
         "--set profile_idc=77 --set error_resilience.enable=0 --set interlace_mode=3 "
         "--set slice.mode=3 --set slice.param=3 --set mt.num_groups=3 --set gop.bframes=2"},
        // Intra 8x8 decided by trial coding in every worker's context.
        {"rd_intra8x8_sliced", 352, 288, 10,
         "--set profile_idc=100 --set error_resilience.enable=0 --set frext.transform8x8=1 "
         "--set high_compression_mode=32 --set rd.enable_i=1 --set rd.enable_p=2 "
         "--set me.subdiv=127 --set slice.mode=3 --set slice.param=4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        codec_oracle::TempDir dir;
        const std::string in = dir.file("in.yuv"), err = dir.file("err");
        std::string log;
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=" + size +
                          ":rate=15 -frames:v " + std::to_string(c.pictures) +
                          " -pix_fmt yuv420p -f rawvideo -y '" + in + "'",
                      err, &log),
                  0)
            << log;
        std::vector<uint8_t> streams[3], recons[3];
        const int threads[3] = {1, 2, 4};
        for (int k = 0; k < 3; ++k) {
            const std::string out = dir.file("out" + std::to_string(k) + ".264"),
                              recon = dir.file("recon" + std::to_string(k) + ".yuv");
            ASSERT_EQ(run(tool("H264ENC") + " --size " + size + " --fps 15 --kbps 800 --idr 8 " +
                              "--threads " + std::to_string(threads[k]) + " " + c.options +
                              " --recon '" + recon + "' '" + in + "' '" + out + "'",
                          err, &log),
                      0)
                << log;
            streams[k] = codec_oracle::read_file(out);
            recons[k] = codec_oracle::read_file(recon);
        }
        ASSERT_FALSE(streams[0].empty());
        EXPECT_TRUE(streams[1] == streams[0]) << "2 workers";
        EXPECT_TRUE(streams[2] == streams[0]) << "4 workers";
        EXPECT_TRUE(recons[2] == recons[0]);
        EXPECT_EQ(recons[0].size(), size_t(c.width) * c.height * 3 / 2 * c.pictures);
        const std::string ff = dir.file("ff.yuv");
        ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -xerror -err_detect explode -f h264 -i '" +
                          dir.file("out2.264") + "' -f rawvideo -pix_fmt yuv420p -y '" + ff + "'",
                      err, &log),
                  0)
            << log;
        EXPECT_TRUE(codec_oracle::read_file(ff) == recons[2]);
        const std::string ours = dir.file("ours.yuv");
        ASSERT_EQ(
            run(tool("H264DEC") + " '" + dir.file("out2.264") + "' '" + ours + "'", err, &log), 0)
            << log;
        EXPECT_TRUE(codec_oracle::read_file(ours) == recons[2]);
    }
}

// Names of the files in `dir` that begin with `prefix` (a stream and its
// temporary siblings).
std::vector<std::string> files_named(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

// Every refusal or repair of a bad argument is said on standard error; a
// refused run exits non-zero and leaves no file behind, not even a partial
// one, and an older file of the name stays as it was.
TEST(H264encTool, BadInputIsNamedAndRefused) {
    codec_oracle::TempDir dir;
    const std::string in = dir.file("in.yuv"), vga = dir.file("vga.yuv"),
                      empty = dir.file("empty.yuv"), tiny = dir.file("tiny.yuv"),
                      out = dir.file("out.264"), recon = dir.file("recon.yuv"),
                      err = dir.file("err");
    write_source(in, 176, 144, 3, 1000);
    write_source(vga, 640, 480, 2);
    write_source(empty, 176, 144, 0);
    write_source(tiny, 176, 144, 0, 1000);
    const std::string missing = dir.file("missing.yuv");
    // A parameter file is held to what --set takes, each value named by file
    // and line.
    const std::string bad_params = dir.file("bad.params");
    std::ofstream(bad_params) << "rc.type = 4\nvui.sar_width = 70000\n";
    auto params_file = [&dir](const std::string& name, const std::string& text) {
        std::ofstream(dir.file(name)) << text;
        return dir.file(name);
    };
    const std::string no_number = params_file("kbps.params", "# rates\n\nrc.kbps = abc\n"),
                      wide =
                          params_file("wide.params", "me.range = 16\nrc.qp_intra = 99999999999\n"),
                      alias = params_file("alias.params", "rc.bframes = -1 // B pictures\n"),
                      unit = params_file("unit.params", "me.range 16px\n"),
                      empty_value = params_file("empty.params", "; none\n-rc.kbps =\n"),
                      repaired = params_file("qp.params", "rc.qp_max = 60\nrc.vbr.qp_min = 70\n"),
                      overridden = params_file("set.params", "rc.qp_max = 60\n");
    enum outcome { kRefused, kRepaired };
    struct bad_case {
        std::string args;
        std::string input;
        outcome result;
        std::string says;
        bool piped = false;  // the input through a pipe, whose length is not known
    };
    const std::vector<bad_case> cases = {
        {"--size 175x144", in, kRefused, "even"},
        {"--size 176x", in, kRefused, "bad size"},
        {"", in, kRefused, "--size"},
        {"--size 176x144 --set interlace_mode=4 --set error_resilience.enable=0 --set "
         "profile_idc=77",
         vga, kRefused, "refused the settings"},
        {"--size 176x144 --set rd.enable_q=1", in, kRefused, "unknown setting \"rd.enable_q=1\""},
        {"--size 176x144 --set rd.enable_p", in, kRefused, "unknown setting"},
        {"--size 32x32", in, kRefused, "picture size"},
        {"--size 176x144 --recon '" + recon + "'", in, kRefused,
         "holds 115048 bytes: 3 pictures of 176x144 (38016 bytes each) and 1000 bytes over"},
        {"--size 176x144 --recon '" + recon + "'", in, kRefused, "picture 4 is short", true},
        {"--size 176x144", tiny, kRefused, "holds 1000 bytes, less than one 176x144 picture"},
        {"--size 176x144", tiny, kRefused, "picture 1 is short", true},
        {"--size 176x144 --frames 0", vga, kRefused, "no picture to code"},
        {"--size 176x144", empty, kRefused, "no picture to code"},
        {"--size 176x144", empty, kRefused, "no picture to code", true},
        {"--size 176x144", missing, kRefused, "cannot open " + missing},
        {"--size 176x142 --set interlace_mode=3 --set error_resilience.enable=0 --set "
         "profile_idc=77",
         in, kRefused, "multiple of 4"},
        {"--size 640x480 --set level_idc=9", vga, kRefused, "level_idc 9 is not an H.264 level"},
        {"--size 640x480 --set level_idc=11", vga, kRefused, "level_idc 11 allows 396 macroblocks"},
        // Values that are no number, and out-of-range values the encoder
        // would keep as they are.
        {"--size 640x480 --set gop.bframes=two", vga, kRefused, "\"two\" is not a number"},
        {"--size 640x480 --set rc.kbps=", vga, kRefused, "is not a number"},
        {"--size 640x480 --set me.range=16px", vga, kRefused, "\"16px\" is not a number"},
        {"--size 640x480 --set rc.kbps=99999999999", vga, kRefused,
         "rc.kbps=99999999999 is out of range (32 bits)"},
        {"--size 640x480 --set rc.type=4", vga, kRefused, "rc.type=4 is out of range (0 to 3)"},
        {"--size 640x480 --params '" + bad_params + "'", vga, kRefused,
         bad_params + ":1: rc.type=4 is out of range (0 to 3)"},
        {"--size 640x480 --params '" + bad_params + "'", vga, kRefused,
         bad_params + ":2: vui.sar_width=70000 is out of range (0 to 65535)"},
        {"--size 640x480 --params '" + no_number + "'", vga, kRefused,
         no_number + ":3: rc.kbps=abc: \"abc\" is not a number"},
        {"--size 640x480 --params '" + wide + "'", vga, kRefused,
         wide + ":2: rc.qp_intra=99999999999 is out of range (32 bits)"},
        {"--size 640x480 --params '" + alias + "'", vga, kRefused,
         alias + ":1: rc.bframes=-1 is out of range (0 or more)"},
        {"--size 640x480 --params '" + unit + "'", vga, kRefused,
         unit + ":1: me.range=16px: \"16px\" is not a number"},
        {"--size 640x480 --params '" + empty_value + "'", vga, kRefused,
         empty_value + ":2: rc.kbps=: \"\" is not a number"},
        {"--size 640x480 --params '" + repaired + "'", vga, kRepaired,
         "h264enc: " + repaired +
             ":1: rc.qp_max=60 is out of range or does not fit; rc.qp_max = 51 used\n"
             "h264enc: " +
             repaired +
             ":2: rc.vbr.qp_min=70 is out of range or does not fit; rc.qp_min = 51 used\n"},
        // A --set of the key wins over the file, and is the one named.
        {"--size 640x480 --params '" + overridden + "' --set rc.qp_max=70", vga, kRepaired,
         "h264enc: rc.qp_max=70 is out of range"},
        {"--size 640x480 --set gop.bframes=-1", vga, kRefused,
         "gop.bframes=-1 is out of range (0 or more)"},
        {"--size 640x480 --set gop.keyframes=-2", vga, kRefused, "gop.keyframes=-2 is out"},
        {"--size 640x480 --set rd.enable_b=4", vga, kRefused, "rd.enable_b=4 is out of range"},
        {"--size 640x480 --set rc.qp_modulation=3", vga, kRefused, "rc.qp_modulation=3 is out"},
        {"--size 640x480 --set vui.video_format=8", vga, kRefused, "vui.video_format=8 is out"},
        {"--size 640x480 --set rd.enable_i=3", vga, kRefused, "rd.enable_i=3 is out of range"},
        {"--size 640x480 --set me.flags=0x3", vga, kRepaired, ""},
        {"--size 640x480 --set error_resilience.intra_update_method=7", vga, kRepaired,
         "error_resilience.intra_update_method=7 is out of range"},
        {"--size 640x480 --set rc.qp_max=60", vga, kRepaired, "rc.qp_max=60 is out of range"},
        {"--size 640x480 --kbps 1", vga, kRepaired, "rc.kbps=1 is out of range"},
        {"--size 640x480 --set rc.kbps=2 --kbps 500", vga, kRepaired, "rc.kbps=2 is out of range"},
        // The last --set of a key is the one used.
        {"--size 640x480 --set rc.qp_max=40 --set rc.qp_max=60", vga, kRepaired,
         "rc.qp_max=60 is out of range"},
        {"--size 640x480 --set level_idc=30 --set level_idc=9", vga, kRefused,
         "level_idc 9 is not an H.264 level"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.args + (c.piped ? " (piped)" : ""));
        std::remove(out.c_str());
        std::remove(recon.c_str());
        std::string log;
        const std::string command =
            c.piped ? "cat '" + c.input + "' | " + tool("H264ENC") + " " + c.args +
                          " /dev/stdin '" + out + "'"
                    : tool("H264ENC") + " " + c.args + " '" + c.input + "' '" + out + "'";
        const int status = run(command, err, &log);
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
        EXPECT_EQ(status == 0, c.result == kRepaired) << log;
        if (c.result == kRepaired) {
            EXPECT_FALSE(codec_oracle::read_file(out).empty());
            continue;
        }
        EXPECT_TRUE(files_named(dir.file(""), "out.264").empty());
        EXPECT_TRUE(files_named(dir.file(""), "recon.yuv").empty());
    }
    // A run that fails after it began writing leaves the older files alone.
    for (const std::string& path : {out, recon}) std::ofstream(path) << "older";
    std::string log;
    EXPECT_NE(run("cat '" + in + "' | " + tool("H264ENC") + " --size 176x144 --recon '" + recon +
                      "' /dev/stdin '" + out + "'",
                  err, &log),
              0);
    EXPECT_NE(log.find("picture 4 is short"), std::string::npos) << log;
    for (const std::string& path : {out, recon}) {
        const std::vector<uint8_t> kept = codec_oracle::read_file(path);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "older") << path;
    }
    EXPECT_EQ(files_named(dir.file(""), "out.264").size(), 1u);
}

// The level_idc of a stream's first sequence parameter set; -1 without one.
int stream_level(const std::vector<uint8_t>& stream) {
    for (size_t i = 0; i + 6 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 &&
            (stream[i + 3] & 0x1F) == 7)
            return stream[i + 6];
    return -1;
}

// The level a stream claims holds its pictures (Table A-1): an automatic one
// is raised to the lowest that does, and named; one that cannot is refused
// before anything is written.
TEST(H264encTool, TheLevelHoldsThePictures) {
    struct level_case {
        const char* name;
        int width, height;
        std::string options;
        int want_level;  // -1: refused
        std::string says;
    };
    const std::vector<level_case> cases = {
        {"vga keeps the default", 640, 480, "", 32, ""},
        {"1922x1082", 1922, 1082, "", 42, "1922x1082 has 8228 (121 x 68); level_idc 42 used"},
        {"4096x2048", 4096, 2048, "", 51, "level_idc 51 used"},
        {"4096x2048 at 60", 4096, 2048, "--fps 60", -1,
         "no H.264 level holds the stream: level_idc 51 allows 983040 macroblocks a second"},
        {"rate", 640, 480, "--kbps 30000", 41, "level_idc 32 allows 20000 kbit/s"},
        {"an explicit level that holds", 640, 480, "--set level_idc=30", 30, ""},
        {"an explicit level too small", 1922, 1082, "--set level_idc=40", -1,
         "level_idc 40 allows 8192 macroblocks a picture"},
        // A level of a parameter file: 5.2 holds what 5.1 does; 60 is none.
        {"level 5.2 from a file", 640, 480, "--params '$DIR/52.params'", 52, ""},
        {"level 60 from a file", 640, 480, "--params '$DIR/60.params'", -1,
         "h264enc: level_idc 60 is not an H.264 level for profile_idc"},
        {"references", 1920, 1080,
         "--set error_resilience.enable=0 --set me.max_refs=5 --set level_idc=40", -1,
         "level_idc 40 holds 4 reference pictures of 1920x1080; the stream needs 5"},
    };
    for (const level_case& c : cases) {
        SCOPED_TRACE(c.name);
        codec_oracle::TempDir dir;
        const std::string in = dir.file("in.yuv"), out = dir.file("out.264"), err = dir.file("err");
        write_source(in, c.width, c.height, 1);
        std::ofstream(dir.file("52.params")) << "level_idc = 52\n";
        std::ofstream(dir.file("60.params")) << "level_idc = 60\n";
        std::string options = c.options;
        if (options.find("$DIR") != std::string::npos)
            options.replace(options.find("$DIR"), 4, dir.path());
        std::string log;
        const int status =
            run(tool("H264ENC") + " --size " + std::to_string(c.width) + "x" +
                    std::to_string(c.height) + " " + options + " '" + in + "' '" + out + "'",
                err, &log);
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
        // A refusal always says why.
        EXPECT_EQ(log.find(": \n"), std::string::npos) << log;
        if (c.says.empty()) {
            EXPECT_EQ(log, "");
        }
        const std::vector<uint8_t> stream = codec_oracle::read_file(out);
        if (c.want_level < 0) {
            EXPECT_NE(status, 0);
            EXPECT_TRUE(stream.empty());
            continue;
        }
        EXPECT_EQ(status, 0) << log;
        EXPECT_EQ(stream_level(stream), c.want_level);
    }
}

TEST(H264encTool, HelpNamesEveryOption) {
    codec_oracle::TempDir dir;
    const std::string help = dir.file("help"), err = dir.file("err");
    std::string log;
    ASSERT_EQ(run(tool("H264ENC") + " --help >'" + help + "'", err, &log), 0) << log;
    const std::vector<uint8_t> text = codec_oracle::read_file(help);
    const std::string usage(text.begin(), text.end());
    for (const char* option : {"--size", "--fps", "--kbps", "--idr", "--frames", "--set",
                               "--params", "--recon", "--threads", "--help"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
