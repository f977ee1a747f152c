// h264enc as a user runs it: an I420 file in, a stream that ffmpeg and
// h264dec decode to the reconstruction it wrote; bad input named and refused.
#include <gtest/gtest.h>

#include <cstdlib>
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
    ASSERT_EQ(run(tool("H264ENC") + " --size 320x180 --fps 30 --kbps 500 --idr 5 --set "
                      "slice.mode=1 --set slice.param=50 --recon '" + recon + "' '" + in + "' '" +
                      out + "'",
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

TEST(H264encTool, BadInputIsNamedAndRefused) {
    codec_oracle::TempDir dir;
    const std::string in = dir.file("in.yuv"), out = dir.file("out.264"), err = dir.file("err");
    write_source(in, 176, 144, 3, 1000);
    struct bad_case {
        std::string args;
        std::string says;
    };
    const std::vector<bad_case> cases = {
        {"--size 175x144", "even"},
        {"--size 176x", "bad size"},
        {"", "--size"},
        {"--size 176x144 --set interlace_mode=1 --set error_resilience.enable=0 --set "
         "profile_idc=77",
         "refused the settings"},
        {"--size 32x32", "picture size"},
        {"--size 176x144", "picture 4 is short"},
    };
    for (const bad_case& c : cases) {
        std::string log;
        EXPECT_NE(run(tool("H264ENC") + " " + c.args + " '" + in + "' '" + out + "'", err, &log), 0)
            << c.args;
        EXPECT_NE(log.find(c.says), std::string::npos) << c.args << ": " << log;
    }
}

}  // namespace
