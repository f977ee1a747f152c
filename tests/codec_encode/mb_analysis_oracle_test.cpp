// Clips coded with every macroblock decided by the encoder's analysis,
// decoded by ffmpeg and by our decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "tests/codec_encode/mb_analysis_test_support.h"
#include "tests/codec_encode/stream_oracle.h"
#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/encoder/mb_rd.h"

using namespace vcodec;

namespace {

orvh_enc_params clip_params(int width, int height, int subdiv, int hcm) {
    orvh_enc_params p = forced_coder_params(width, height);
    p.level_idc = 30;
    p.me_subdiv = subdiv;
    p.high_compression_mode = hcm;
    return p;
}

enum class clip { still, pan, cut };

// Smooth shading: what intra prediction codes well and the textured pictures
// before the cut cannot predict.
yuv_frame shaded_frame(int w, int h) {
    yuv_frame f;
    f.resize(w, h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) f.y[r * w + c] = static_cast<uint8_t>(40 + c + r);
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) {
            f.u[r * (w / 2) + c] = static_cast<uint8_t>(90 + c);
            f.v[r * (w / 2) + c] = static_cast<uint8_t>(160 - r);
        }
    return f;
}

yuv_frame clip_frame(clip kind, int w, int h, int n) {
    switch (kind) {
        case clip::still:
            return pattern_frame(w, h, 0);
        case clip::pan:
            return pattern_frame(w, h, n);
        case clip::cut:
            return n < 15 ? pattern_frame(w, h, n) : shaded_frame(w, h);
    }
    return {};
}

struct clip_case {
    clip kind;
    int qp, subdiv, hcm;
    bool coarse;  // 16x16 searches start from the pre-analysis motion
};

class AnalysedClips : public ::testing::TestWithParam<clip_case> {};

TEST_P(AnalysedClips, DecodeToReconstruction) {
    const clip_case c = GetParam();
    const int w = 96, h = 64;
    analysis_encoder enc(clip_params(w, h, c.subdiv, c.hcm));
    if (c.coarse) {
        ASSERT_EQ(enc.use_coarse_start(), 0);
    }
    for (int n = 0; n < 30; ++n)
        ASSERT_EQ(enc.code_picture(clip_frame(c.kind, w, h, n), n == 0, c.qp), 0) << n;
    const std::string name = "clip" + std::to_string(static_cast<int>(c.kind)) + "_" +
                             std::to_string(c.qp) + "_" + std::to_string(c.subdiv) + "_" +
                             std::to_string(c.hcm) + (c.coarse ? "_coarse" : "");
    expect_decoders_show(enc.coder(), name);
    if (c.kind == clip::pan) {
        EXPECT_GT(enc.moving_mbs(), 0);
    }
    if (c.kind == clip::still) {
        // Only where a sub-sample shift fits the reconstruction better.
        EXPECT_LT(enc.moving_mbs(), 29 * (w / 16) * (h / 16) / 10);
    }
    if (c.hcm & 0x20) {
        EXPECT_GT(enc.intra4x4_mbs(), 0);
    }
    if (c.kind == clip::cut) {
        EXPECT_GT(enc.intra_in_p(), 0);
    }
    if (c.subdiv == 1) {
        EXPECT_EQ(enc.split_mbs(), 0);
    }
}

std::vector<clip_case> all_cases() {
    std::vector<clip_case> cases;
    for (clip kind : {clip::still, clip::pan, clip::cut})
        for (int qp : {24, 36})
            for (int subdiv : {1, 0x7F})
                for (int hcm : {0, 0x20}) cases.push_back({kind, qp, subdiv, hcm, false});
    for (int qp : {24, 36}) cases.push_back({clip::pan, qp, 0x7F, 0x20, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(MbAnalysisOracle, AnalysedClips, ::testing::ValuesIn(all_cases()));

// Intra 8x8 pictures whose modes come from ranking the predictions by
// distortion and mode penalty, or from trial-coding every mode.
struct intra8x8_coding {
    size_t bytes = 0;
    double psnr_y = 0;
};

intra8x8_coding code_intra8x8(const std::function<yuv_frame(int n)>& source, int cabac, int qp,
                              bool by_trial, const std::string& name) {
    const int w = 176, h = 144, pictures = 1;
    orvh_enc_params p = clip_params(w, h, 1, 0x20);
    p.profile_idc = 100;
    p.frext_transform8x8 = 1;
    p.sym_mode = cabac;
    analysis_encoder enc(p);
    enc_mb_coder work{};
    mbenc_ctx_init(&work);
    enc.context().coder = &work;
    int trial_mbs = 0;
    enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
        uint8_t avail[4];
        intra16x16_mode_search(&ctx, f.slice, f.mb, avail, ctx.pos_y);
        intra_chroma_mode_search(&ctx, f.slice, f.mb, avail, ctx.pos_cb, ctx.pos_cr);
        if (by_trial) {
            int32_t reported = 0;
            intra8x8_mb_search_rd(&ctx, f.slice, f.mb, rd_lambda128(f.mb->mb_qp), &reported);
            ++trial_mbs;
        } else {
            intra8x8_mb_search(&ctx, f.slice, f.mb);
        }
        f.mb->mb_class = 3;
        f.mb->transform_8x8 = 1;
    };
    intra8x8_coding out;
    double mse = 0;
    for (int n = 0; n < pictures; ++n) {
        const yuv_frame src = source(n);
        EXPECT_EQ(enc.code_picture(src, true, qp), 0) << name;
        const yuv_frame& rec = enc.coder().recon().back();
        double sum = 0;
        for (size_t i = 0; i < src.y.size(); ++i) {
            const double d = double(src.y[i]) - rec.y[i];
            sum += d * d;
        }
        mse += sum / double(src.y.size()) / pictures;
    }
    if (by_trial) {
        EXPECT_EQ(trial_mbs, pictures * (w / 16) * (h / 16)) << name;
    }
    out.bytes = enc.coder().stream().size();
    out.psnr_y = 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
    // The ranking's streams are the fast analysis' own, decoded elsewhere.
    if (by_trial) expect_decoders_show(enc.coder(), name);
    return out;
}

// At equal QP, trial coding spends no more bits than ranking and gives no
// lower PSNR-Y, on three kinds of content and with both entropy coders
// (the trial counts CAVLC bits either way); the trial's streams decode to
// their reconstruction.
TEST(Intra8x8ModeDecision, TrialCodingBeatsRankingAtEqualQp) {
    const struct {
        const char* name;
        std::function<yuv_frame(int n)> source;
    } sources[] = {
        {"pattern", [](int n) { return pattern_frame(176, 144, n); }},
        {"detail",
         [](int n) {
             yuv_frame f = pattern_frame(176, 144, n);
             for (int y = 0; y < 144; ++y)
                 for (int x = 0; x < 176; ++x) {
                     const uint32_t hash = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u);
                     const double u = x + 3.0 * n, v = y;
                     f.y[size_t(y * 176 + x)] = static_cast<uint8_t>(
                         120 + 45 * std::sin(u / 3.0) * std::cos(v / 4.0) +
                         20 * std::sin((u + 2 * v) / 2.0) + double(hash % 9) - 4);
                 }
             return f;
         }},
        {"edges",
         [](int n) {
             yuv_frame f = pattern_frame(176, 144, n);
             for (int y = 0; y < 144; ++y)
                 for (int x = 0; x < 176; ++x) {
                     const bool a = (x + 4 * n) % 64 < 24 && y % 48 < 20;
                     const bool b = (x + 3 * n) % 80 < 16 && (y + 2 * n) % 56 > 30;
                     f.y[size_t(y * 176 + x)] = static_cast<uint8_t>(a   ? 220
                                                                     : b ? 35
                                                                         : 60 + x / 2 + y / 3);
                 }
             return f;
         }},
    };
    for (const auto& src : sources)
        for (int cabac : {0, 1})
            for (int qp : {24, 36}) {
                const std::string name =
                    std::string(src.name) + "_" + std::to_string(cabac) + "_" + std::to_string(qp);
                const intra8x8_coding ranked =
                    code_intra8x8(src.source, cabac, qp, false, name + "_ranked");
                const intra8x8_coding trial =
                    code_intra8x8(src.source, cabac, qp, true, name + "_trial");
                EXPECT_LE(trial.bytes, ranked.bytes) << name;
                EXPECT_GE(trial.psnr_y, ranked.psnr_y) << name;
            }
}

}  // namespace
