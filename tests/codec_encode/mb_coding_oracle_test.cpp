// Pictures coded from forced macroblock decisions must decode without error
// in ffmpeg and in our decoder, both byte-equal to the encoder's
// reconstruction.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/codec_encode/mb_coder_test_support.h"
#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/encoder/params.h"

namespace {

orvh_enc_params base_params(int width, int height) {
    orvh_enc_params p{};
    orvh_enc_default_params(&p);
    p.auto_config = 0;
    p.width = width;
    p.height = height;
    p.gop_time_scale = 150000;
    p.gop_num_units = 10000;
    p.error_resilience_enable = 0;
    p.me_max_refs = 1;
    p.profile_idc = 66;
    return p;
}

// Checks the stream against ffmpeg and our decoder.
void expect_decodes_to_recon(const forced_encoder& enc, const std::string& name) {
    codec_oracle::TempDir dir;
    const std::string in = dir.file(name + ".264"), out = dir.file(name + ".yuv");
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(enc.stream().data()),
                static_cast<std::streamsize>(enc.stream().size()));
    }
    const std::vector<uint8_t> recon = enc.recon_i420();
    std::string log;
    EXPECT_TRUE(ffmpeg_decode(in, out, &log)) << name << ": " << log;
    const std::vector<uint8_t> ff = codec_oracle::read_file(out);
    EXPECT_EQ(ff.size(), recon.size()) << name;
    if (ff.size() == recon.size()) {
        size_t first = 0;
        while (first < ff.size() && ff[first] == recon[first]) ++first;
        EXPECT_EQ(first, ff.size()) << name << ": ffmpeg differs first at byte " << first;
    }
    std::vector<uint8_t> ours;
    EXPECT_TRUE(h264dec_decode(enc.stream(), &ours)) << name;
    EXPECT_TRUE(ours == recon) << name << ": our decoder differs";
}

bool intra16_mode_ok(const forced_mb& f, int mode) {
    switch (mode) {
        case 0:
            return f.top;
        case 1:
            return f.left;
        case 3:
            return f.left && f.top && f.top_left;
        default:
            return true;
    }
}

// Chroma modes: 0 DC, 1 horizontal, 2 vertical, 3 plane.
bool chroma_mode_ok(const forced_mb& f, int mode) {
    switch (mode) {
        case 1:
            return f.left;
        case 2:
            return f.top;
        case 3:
            return f.left && f.top && f.top_left;
        default:
            return true;
    }
}

// Whether Intra 4x4 mode m may be used for raster block r of the MB.
bool intra4_mode_ok(const forced_mb& f, int r, int m) {
    const int x = r & 3, y = r >> 2;
    const bool left = x > 0 || f.left;
    const bool top = y > 0 || f.top;
    const bool top_left = (x > 0 && y > 0) || (x == 0 && y > 0 ? f.left
                                               : x > 0         ? f.top
                                                               : f.top_left);
    switch (m) {
        case 0:
        case 3:
        case 7:
            return top;
        case 1:
        case 8:
            return left;
        case 4:
        case 5:
        case 6:
            return left && top && top_left;
        default:
            return true;
    }
}

TEST(MbCodingOracle, Intra16x16ModesChromaModesAndPatterns) {
    forced_encoder enc(base_params(96, 64));
    int n = 0;
    for (int pic = 0; pic < 3; ++pic) {
        forced_picture fp;
        fp.idr = pic == 0;
        fp.slice_qps = {pic == 2 ? 40 : 22};
        const yuv_frame src = pic == 1 ? noise_frame(96, 64, 5) : pattern_frame(96, 64, pic);
        ASSERT_EQ(enc.code_picture(src, fp,
                                   [&](forced_mb& f) {
                                       const int mode = (n + pic) % 4;
                                       const int cmode = (n / 4 + pic) % 4;
                                       ++n;
                                       f.mb->mb_class = 2;
                                       f.mb->i16_pred_mode = intra16_mode_ok(f, mode) ? mode : 2;
                                       f.mb->chroma_pred_mode =
                                           chroma_mode_ok(f, cmode) ? cmode : 0;
                                   }),
                  0);
    }
    expect_decodes_to_recon(enc, "i16");
}

TEST(MbCodingOracle, Intra4x4EveryMode) {
    forced_encoder enc(base_params(80, 48));
    int n = 0;
    for (int pic = 0; pic < 2; ++pic) {
        forced_picture fp;
        fp.idr = pic == 0;
        fp.slice_qps = {pic == 0 ? 20 : 34};
        ASSERT_EQ(enc.code_picture(pattern_frame(80, 48, pic), fp,
                                   [&](forced_mb& f) {
                                       f.mb->mb_class = 3;
                                       for (int r = 0; r < 16; ++r) {
                                           // Runs of equal modes exercise the predicted-mode flag.
                                           const int m = ((n + r / 3) * 7) % 9;
                                           f.intra_modes[r] =
                                               static_cast<int8_t>(intra4_mode_ok(f, r, m) ? m : 2);
                                       }
                                       f.mb->chroma_pred_mode =
                                           (n % 4 == 3 && !chroma_mode_ok(f, 3)) ? 0
                                           : chroma_mode_ok(f, n % 4)            ? n % 4
                                                                                 : 0;
                                       ++n;
                                   }),
                  0);
    }
    expect_decodes_to_recon(enc, "i4");
}

}  // namespace
