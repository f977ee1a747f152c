#include "tests/codec_encode/stream_oracle.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/codec_encode/mb_coder_test_support.h"
#include "tests/codec_oracle/oracle_util.h"

void expect_decoders_show(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& recon,
                          const std::string& name) {
    codec_oracle::TempDir dir;
    const std::string in = dir.file(name + ".264"), out = dir.file(name + ".yuv");
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stream.data()),
                static_cast<std::streamsize>(stream.size()));
    }
    std::string log;
    EXPECT_TRUE(ffmpeg_decode(in, out, &log)) << name << ": " << log;
    const std::vector<uint8_t> ff = codec_oracle::read_file(out);
    ASSERT_EQ(ff.size(), recon.size()) << name;
    size_t first = 0;
    while (first < ff.size() && ff[first] == recon[first]) ++first;
    EXPECT_EQ(first, ff.size()) << name << ": ffmpeg differs first at byte " << first;
    std::vector<uint8_t> ours;
    EXPECT_TRUE(h264dec_decode(stream, &ours)) << name;
    EXPECT_TRUE(ours == recon) << name << ": our decoder differs";
}

void expect_decoders_show(const forced_encoder& enc, const std::string& name) {
    expect_decoders_show(enc.stream(), enc.recon_i420(), name);
}
