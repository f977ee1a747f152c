// Macroblock-adaptive frames of an interlaced camera pan: the pairs take the
// field form where the fields differ, so that at the same target rate the
// picture is about as good as with every frame coded as two field pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/media_settings.h"

using namespace vcodec;

namespace {

constexpr int kWidth = 320, kHeight = 192, kPictures = 16;

// A noisy textured picture panned a little less than a line per field, the
// two fields of each frame taken one field period apart (top field first).
// The noise is a function of the position, so every encoding sees the same
// pictures.
uint8_t woven_pan(int x, int y, int n) {
    const int t = 2 * n + (y & 1);
    const double u = x + 1.5 * t, v = y + 0.75 * t;
    const uint32_t h =
        (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ (uint32_t(n) * 83492791u);
    const double luma = 120 + 40 * std::sin(u / 5.0) * std::cos(v / 6.0) +
                        25 * std::sin((u + v) / 11.0) + double(h % 9) - 4;
    return static_cast<uint8_t>(std::clamp(luma, 0.0, 255.0));
}

// The luma of every picture, made once for all the encodings.
const std::vector<uint8_t>& woven_pan_luma() {
    static const std::vector<uint8_t> luma = [] {
        std::vector<uint8_t> all(size_t(kPictures) * kWidth * kHeight);
        size_t i = 0;
        for (int n = 0; n < kPictures; ++n)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) all[i++] = woven_pan(x, y, n);
        return all;
    }();
    return luma;
}

struct coded {
    double kbps = 0, psnr_y = 0;
};

// interlace_mode 3 (macroblock-adaptive frames) or 1 (field pictures).
coded encode(int interlace_mode, bool high_compression) {
    orvh_enc_params p = enc_media_pipeline_params(kWidth, kHeight, 33, 500000, 300);
    p.profile_idc = 100;
    p.error_resilience_enable = 0;
    p.interlace_mode = interlace_mode;
    p.calc_snr = 1;
    if (high_compression) {
        p.sym_mode = 1;
        p.frext_transform8x8 = 1;
        p.high_compression_mode = 0x20;
        p.me_subdiv = 0x7F;
        p.rd_enable_i = p.rd_enable_p = p.rd_enable_b = 2;
        p.gop_bframes = 2;
        p.me_max_refs = 3;
    }
    coded out;
    codec_context* enc = nullptr;
    const int opened = orvh_enc_open(&enc, &p);
    EXPECT_TRUE(opened == 0 || opened == 3) << opened;
    if (!enc) return out;
    int64_t bytes = 0;
    for (int n = 0; n < kPictures; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        EXPECT_NE(pic, nullptr);
        if (!pic) break;
        const uint8_t* luma = woven_pan_luma().data() + size_t(n) * kWidth * kHeight;
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(pic->y + y * pic->luma_stride, luma + y * kWidth, kWidth);
        // Grey: only the luma is compared.
        for (int y = 0; y < kHeight / 2; ++y) {
            std::memset(pic->u + y * pic->chroma_stride, 128, kWidth / 2);
            std::memset(pic->v + y * pic->chroma_stride, 128, kWidth / 2);
        }
        EXPECT_EQ(orvh_enc_set_frame(enc, pic, nullptr), 0);
        orvh_coded_slice s{};
        while (orvh_enc_get_slice(enc, &s) == 0) bytes += s.length;
    }
    EXPECT_EQ(orvh_enc_set_frame(enc, nullptr, nullptr), 0);
    orvh_coded_slice s{};
    while (orvh_enc_get_slice(enc, &s) == 0) bytes += s.length;
    double psnr[3] = {};
    orvh_enc_get_psnr_average(enc, psnr);
    out.psnr_y = psnr[0];
    out.kbps = 8.0 * double(bytes) * 30 / kPictures / 1000;
    EXPECT_EQ(orvh_enc_close(enc), 0);
    return out;
}

TEST(EncoderMbaff, WovenPanCodesAboutAsWellAsFieldPictures) {
    struct {
        const char* name;
        bool high_compression;
    } cases[] = {{"P pictures, CAVLC", false}, {"B pictures, CABAC, RD", true}};
    for (const auto& t : cases) {
        const coded mbaff = encode(3, t.high_compression);
        const coded fields = encode(1, t.high_compression);
        std::printf("%s: adaptive %.0f kbit/s %.2f dB, field pictures %.0f kbit/s %.2f dB\n",
                    t.name, mbaff.kbps, mbaff.psnr_y, fields.kbps, fields.psnr_y);
        // Both at the target rate, so PSNR-Y alone compares them.
        EXPECT_LE(mbaff.kbps, 1.1 * fields.kbps) << t.name;
        EXPECT_GE(mbaff.psnr_y, fields.psnr_y - 0.5) << t.name;
    }
}

}  // namespace
