// The rate-distortion decision does its job: at equal QP it spends fewer bits
// than the searching decision for no lower PSNR-Y, on three kinds of content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/mb_coder.h"
#include "video_codec/encoder/mb_rd.h"
#include "video_codec/encoder/media_settings.h"

using namespace vcodec;

namespace {

constexpr int kWidth = 176, kHeight = 144, kPictures = 10;

using luma_fn = std::function<double(int x, int y, int n)>;

struct source_case {
    std::string name;
    luma_fn luma;
};

// A smooth textured pan, a noisy detailed pan, and blocks moving over a
// gradient (sharp edges, uncovered background).
std::vector<source_case> sources() {
    return {
        {"smooth_pan",
         [](int x, int y, int n) {
             const double u = x + 2.5 * n, v = y + 0.5 * n;
             return 128 + 50 * std::sin(u / 9.0) + 40 * std::cos(v / 7.0);
         }},
        {"noisy_detail",
         [](int x, int y, int n) {
             // The noise is a function of the position, so that every
             // encoding of the source sees the same pictures.
             const uint32_t h =
                 (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ (uint32_t(n) * 83492791u);
             const double u = x + 3.0 * n, v = y + 1.0 * n;
             return 120 + 45 * std::sin(u / 3.0) * std::cos(v / 4.0) +
                    20 * std::sin((u + 2 * v) / 2.0) + double(h % 9) - 4;
         }},
        {"moving_blocks",
         [](int x, int y, int n) {
             const bool a = (x - 4 * n) % 64 < 24 && y % 48 < 20;
             const bool b = (x + 3 * n) % 80 < 16 && (y + 2 * n) % 56 > 30;
             return a ? 220.0 : b ? 35.0 : 60 + 0.6 * x + 0.3 * y;
         }},
    };
}

struct coded {
    int64_t bytes = 0;
    double psnr_y = 0;
    double psnr_cb = 0, psnr_cr = 0;
};

// subdiv: me.subdiv when not 0. rd_b >= 0: two B pictures between references, the I and P pictures
// at RD level 2 and the B pictures at rd_b.
coded encode(const luma_fn& luma, int rd_level, int cabac, int qp, int rd_b = -1, int subdiv = 0) {
    orvh_enc_params p = enc_media_pipeline_params(kWidth, kHeight, 66, 384000, 300);
    p.profile_idc = 100;
    p.sym_mode = cabac;
    p.frext_transform8x8 = 1;
    p.high_compression_mode = 0x20;
    p.error_resilience_enable = 0;
    p.rc_type = 0;
    p.calc_snr = 1;
    p.rd_enable_i = p.rd_enable_p = rd_level;
    if (subdiv) p.me_subdiv = subdiv;
    if (rd_b >= 0) {
        p.gop_bframes = 2;
        p.me_subdiv = 0x7F;
        p.rd_enable_i = p.rd_enable_p = 2;
        p.rd_enable_b = rd_b;
    }
    coded out;
    codec_context* enc = nullptr;
    const int opened = orvh_enc_open(&enc, &p);
    EXPECT_TRUE(opened == 0 || opened == 3) << opened;
    if (!enc) return out;
    const orvh_enc_frame_opts fixed{-1, -1, qp};
    for (int n = 0; n < kPictures; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        EXPECT_NE(pic, nullptr);
        if (!pic) break;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                pic->y[y * pic->luma_stride + x] =
                    static_cast<uint8_t>(std::clamp(luma(x, y, n), 0.0, 255.0));
        for (int y = 0; y < kHeight / 2; ++y)
            for (int x = 0; x < kWidth / 2; ++x) {
                pic->u[y * pic->chroma_stride + x] = static_cast<uint8_t>(118 + (x + n) % 20);
                pic->v[y * pic->chroma_stride + x] = static_cast<uint8_t>(136 - (y + n) % 24);
            }
        EXPECT_EQ(orvh_enc_set_frame(enc, pic, &fixed), 0);
        orvh_coded_slice s{};
        while (orvh_enc_get_slice(enc, &s) == 0) out.bytes += s.length;
    }
    EXPECT_EQ(orvh_enc_set_frame(enc, nullptr, nullptr), 0);
    orvh_coded_slice s{};
    while (orvh_enc_get_slice(enc, &s) == 0) out.bytes += s.length;
    double psnr[3] = {};
    orvh_enc_get_psnr_average(enc, psnr);
    out.psnr_y = psnr[0];
    out.psnr_cb = psnr[1];
    out.psnr_cr = psnr[2];
    EXPECT_EQ(orvh_enc_close(enc), 0);
    return out;
}

// The summed squared error of the pictures, from their PSNR averages.
double squared_error(const coded& c) {
    auto mse = [](double psnr) { return 255.0 * 255.0 / std::pow(10.0, psnr / 10.0); };
    const double luma = kWidth * kHeight, chroma = luma / 4;
    return kPictures * (luma * mse(c.psnr_y) + chroma * (mse(c.psnr_cb) + mse(c.psnr_cr)));
}

double rd_lambda(int qp) { return 0.85 * std::pow(2.0, (qp - 12) / 3.0); }

// Every level, every case: fewer bits and a lower squared error plus
// lambda x bits. Per source and level, over its cases (both entropy coders,
// two QPs, the default partition shapes and every shape): no lower PSNR-Y on
// average. Level 2 leaves out the trials of splits whose search cost is not
// close to the best, so its single cases may trade a little distortion.
TEST(EncoderRd, FewerBitsForNoLowerPsnrAtEqualQp) {
    for (const source_case& src : sources()) {
        double psnr_gain[4] = {};
        int cases = 0;
        for (int cabac : {0, 1})
            for (int qp : {24, 32})
                for (int subdiv : {0, 0x7F}) {
                    const coded plain = encode(src.luma, 0, cabac, qp, -1, subdiv);
                    const double plain_cost =
                        squared_error(plain) + rd_lambda(qp) * 8.0 * plain.bytes;
                    ++cases;
                    for (int level : {1, 2, 3}) {
                        const coded rd = encode(src.luma, level, cabac, qp, -1, subdiv);
                        const std::string at =
                            src.name + (cabac ? " cabac" : " cavlc") + " qp " + std::to_string(qp) +
                            " subdiv " + std::to_string(subdiv) + " rd " + std::to_string(level) +
                            ": " + std::to_string(plain.bytes) + " -> " + std::to_string(rd.bytes) +
                            " bytes, PSNR-Y " + std::to_string(plain.psnr_y) + " -> " +
                            std::to_string(rd.psnr_y);
                        EXPECT_LT(rd.bytes, plain.bytes) << at;
                        EXPECT_LT(squared_error(rd) + rd_lambda(qp) * 8.0 * rd.bytes, plain_cost)
                            << at;
                        psnr_gain[level] += rd.psnr_y - plain.psnr_y;
                    }
                }
        for (int level : {1, 2, 3})
            EXPECT_GE(psnr_gain[level] / cases, 0.0)
                << src.name << " rd " << level << ": mean PSNR-Y change "
                << psnr_gain[level] / cases;
    }
}

// B pictures: their decision trades distortion for bits at the decision's
// lambda, so at equal QP the bits fall and the squared error plus lambda x
// bits of the whole stream falls with them.
TEST(EncoderRd, BPicturesFewerBitsAndLowerCostAtEqualQp) {
    const int qp = 28;
    const double lambda = rd_lambda(qp);
    for (const source_case& src : sources())
        for (int cabac : {0, 1}) {
            const coded plain = encode(src.luma, 2, cabac, qp, 0);
            const double plain_cost = squared_error(plain) + lambda * 8.0 * plain.bytes;
            for (int level : {1, 2}) {
                const coded rd = encode(src.luma, 2, cabac, qp, level);
                const std::string at = src.name + (cabac ? " cabac" : " cavlc") + " rd_b " +
                                       std::to_string(level) + ": " + std::to_string(plain.bytes) +
                                       " -> " + std::to_string(rd.bytes) + " bytes, PSNR-Y " +
                                       std::to_string(plain.psnr_y) + " -> " +
                                       std::to_string(rd.psnr_y);
                EXPECT_LT(rd.bytes, plain.bytes) << at;
                EXPECT_LT(squared_error(rd) + lambda * 8.0 * rd.bytes, plain_cost) << at;
            }
        }
}

// The chroma residual kept by cost: all of it, none, or the DC alone. Ties
// keep the richer coding against each alternative and go to none between
// none and the DC alone; without AC levels the DC-alone trial is not made.
TEST(EncoderRd, ChromaResidualByCost) {
    constexpr int64_t kNotTried = INT64_MAX;
    struct choice_case {
        int64_t full, none, dc_only;
        int32_t dropped;
    };
    static const choice_case kCases[] = {
        {100, 120, 110, 0},
        {100, 100, 100, 0},
        {100, 100, 99, MB_DROP_CHROMA_AC},
        {100, 99, 100, MB_DROP_CHROMA},
        {100, 90, 90, MB_DROP_CHROMA},
        {100, 95, 90, MB_DROP_CHROMA_AC},
        {100, 90, 95, MB_DROP_CHROMA},
        {100, 99, kNotTried, MB_DROP_CHROMA},
        {100, 100, kNotTried, 0},
    };
    for (const choice_case& c : kCases)
        EXPECT_EQ(rd_chroma_drop(c.full, c.none, c.dc_only), c.dropped)
            << c.full << " " << c.none << " " << c.dc_only;
}

}  // namespace
