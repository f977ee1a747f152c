// Pictures coded from forced macroblock decisions must decode without error
// in ffmpeg and in our decoder, both byte-equal to the encoder's
// reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "tests/codec_encode/mb_coder_test_support.h"
#include "tests/codec_encode/stream_oracle.h"
#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/common/predict/mvpred.h"
#include "video_codec/encoder/params.h"

using namespace vcodec;

namespace {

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
    forced_encoder enc(forced_coder_params(96, 64));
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
    expect_decoders_show(enc, "i16");
}

TEST(MbCodingOracle, Intra4x4EveryMode) {
    forced_encoder enc(forced_coder_params(80, 48));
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
    expect_decoders_show(enc, "i4");
}

// A small deterministic hash of the macroblock and picture.
uint32_t mix(uint32_t a, uint32_t b) {
    uint32_t h = a * 2654435761u ^ (b + 0x9E3779B9u) * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

void set_vector(mb_info* mb, std::initializer_list<int> blocks, int x, int y) {
    for (int b : blocks) mb->mv_l0[b] = mv_pack(x, y);
}

// Inter decisions of every shape; intra macroblocks now and then.
void decide_inter(forced_mb& f, uint32_t seed) {
    mb_info* mb = f.mb;
    const uint32_t h = mix(static_cast<uint32_t>(f.addr), seed);
    const int kind = static_cast<int>(h % 9);
    auto vx = [&](int i) { return static_cast<int>(mix(h, i) % 81) - 40; };
    auto ref = [&](int i) { return static_cast<int>(mix(h, 100 + i) % f.num_refs); };
    mb->mb_class = 0;
    mb->part_shape = 0;
    switch (kind) {
        case 0:
            mb->skip = 1;
            return;
        case 1:
            std::memset(mb->ref_idx_l0, ref(0), 4);
            set_vector(mb, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, vx(0), vx(1));
            return;
        case 2:
            mb->part_shape = 1;
            mb->ref_idx_l0[0] = mb->ref_idx_l0[1] = static_cast<int8_t>(ref(0));
            mb->ref_idx_l0[2] = mb->ref_idx_l0[3] = static_cast<int8_t>(ref(1));
            set_vector(mb, {0, 1, 2, 3, 4, 5, 6, 7}, vx(0), vx(1));
            set_vector(mb, {8, 9, 10, 11, 12, 13, 14, 15}, vx(2), vx(3));
            return;
        case 3:
            mb->part_shape = 2;
            mb->ref_idx_l0[0] = mb->ref_idx_l0[2] = static_cast<int8_t>(ref(0));
            mb->ref_idx_l0[1] = mb->ref_idx_l0[3] = static_cast<int8_t>(ref(1));
            set_vector(mb, {0, 1, 4, 5, 8, 9, 12, 13}, vx(0), vx(1));
            set_vector(mb, {2, 3, 6, 7, 10, 11, 14, 15}, vx(2), vx(3));
            return;
        case 4:
        case 5: {
            mb->mb_class = 1;
            mb->part_shape = 3;
            for (int k = 0; k < 4; ++k) {
                mb->sub_shape[k] = static_cast<uint8_t>(mix(h, 200 + k) % 4);
                mb->ref_idx_l0[k] = static_cast<int8_t>(kind == 5 ? 0 : ref(k));
            }
            for (int b = 0; b < 16; ++b) mb->mv_l0[b] = mv_pack(vx(10 + b), vx(30 + b));
            // Each sub-partition carries one vector.
            static const uint8_t kFirst[4] = {0, 2, 8, 10};
            for (int k = 0; k < 4; ++k) {
                const int r = kFirst[k];
                packed_mv* v = mb->mv_l0;
                switch (mb->sub_shape[k]) {
                    case 0:
                        v[r + 1] = v[r + 4] = v[r + 5] = v[r];
                        break;
                    case 1:
                        v[r + 1] = v[r];
                        v[r + 5] = v[r + 4];
                        break;
                    case 2:
                        v[r + 4] = v[r];
                        v[r + 5] = v[r + 1];
                        break;
                    default:
                        break;
                }
            }
            return;
        }
        case 6:
            mb->mb_class = 2;
            mb->i16_pred_mode = intra16_mode_ok(f, static_cast<int>(h >> 8) % 4)
                                    ? static_cast<uint8_t>((h >> 8) % 4)
                                    : 2;
            mb->chroma_pred_mode = chroma_mode_ok(f, static_cast<int>(h >> 12) % 4)
                                       ? static_cast<uint8_t>((h >> 12) % 4)
                                       : 0;
            return;
        case 7:
            mb->mb_class = 3;
            for (int r = 0; r < 16; ++r) {
                const int m = static_cast<int>(mix(h, 300 + r) % 9);
                f.intra_modes[r] = static_cast<int8_t>(intra4_mode_ok(f, r, m) ? m : 2);
            }
            return;
        default: {
            // 16x16 on reference 0 with the P_Skip vector: a P_Skip candidate.
            std::memset(mb->ref_idx_l0, 0, 4);
            const packed_mv v = mv_pred_pskip(mb, f.slice);
            for (int b = 0; b < 16; ++b) mb->mv_l0[b] = v;
            return;
        }
    }
}

struct inter_case {
    const char* name;
    int width, height;
    int max_refs;
    int qp;
    bool constrained_intra;
    bool two_slices;
    bool still;  // every picture the same: residuals vanish and P_Skip conversions happen
    int high_compression_mode = 0;  // 0x200 drops cheap blocks
};

class InterCases : public ::testing::TestWithParam<inter_case> {};

TEST_P(InterCases, DecodesToReconstruction) {
    const inter_case& c = GetParam();
    orvh_enc_params params = forced_coder_params(c.width, c.height);
    params.me_max_refs = c.max_refs;
    params.intra_pred = c.constrained_intra ? 1 : 0;
    params.high_compression_mode = c.high_compression_mode;
    forced_encoder enc(params);
    const int w = 16 * enc.width_mbs(), h = 16 * enc.height_mbs();
    const int total = enc.width_mbs() * enc.height_mbs();
    for (int pic = 0; pic < 5; ++pic) {
        forced_picture fp;
        fp.idr = pic == 0;
        fp.slice_type = pic == 0 ? 2 : 0;
        fp.slice_qps = {c.qp};
        if (c.two_slices) {
            fp.slice_starts = {0, total / 2 + 1};
            fp.slice_qps = {c.qp, c.qp + 6};
        }
        const yuv_frame src = pattern_frame(w, h, c.still ? 0 : pic);
        ASSERT_EQ(enc.code_picture(src, fp,
                                   [&](forced_mb& f) {
                                       if (pic == 0) return;  // Intra 16x16 DC
                                       decide_inter(f, static_cast<uint32_t>(pic * 977 + c.qp));
                                   }),
                  0);
    }
    if (c.still) {
        EXPECT_GT(enc.skip_conversions(), 0);
    }
    expect_decoders_show(enc, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    MbCodingOracle, InterCases,
    ::testing::Values(inter_case{"one_ref", 96, 80, 1, 26, false, false, false},
                      inter_case{"three_refs", 96, 80, 3, 30, false, false, false},
                      inter_case{"constrained_intra", 80, 64, 2, 28, true, false, false},
                      inter_case{"odd_size", 90, 70, 2, 24, false, false, false},
                      inter_case{"two_slices", 96, 64, 3, 26, false, true, false},
                      inter_case{"still_high_qp", 64, 48, 1, 44, false, false, true},
                      inter_case{"drop_cheap_blocks", 96, 64, 2, 30, false, false, false, 0x300}),
    [](const ::testing::TestParamInfo<inter_case>& info) { return std::string(info.param.name); });

// Residual left out by the rate-distortion decision: luma quadrants, the
// chroma, or all of it, on every macroblock (intra ones code theirs anyway).
// The stream shrinks and still decodes to the reconstruction.
TEST(MbCodingOracle, DroppedResidualDecodesToTheReconstruction) {
    auto code = [](int32_t drop, forced_encoder* enc) {
        const int w = 16 * enc->width_mbs(), h = 16 * enc->height_mbs();
        for (int pic = 0; pic < 4; ++pic) {
            forced_picture fp;
            fp.idr = pic == 0;
            fp.slice_type = pic == 0 ? 2 : 0;
            fp.slice_qps = {24};
            ASSERT_EQ(enc->code_picture(pattern_frame(w, h, pic), fp,
                                        [&](forced_mb& f) {
                                            if (pic == 0) return;
                                            decide_inter(f, static_cast<uint32_t>(pic * 977));
                                            f.drop_residual = drop;
                                        }),
                      0);
        }
    };
    forced_encoder plain(forced_coder_params(96, 80));
    code(0, &plain);
    for (const auto& [name, drop] :
         std::vector<std::pair<const char*, int32_t>>{{"quadrants_0_2", 0x5},
                                                      {"luma", 0xF},
                                                      {"chroma", MB_DROP_CHROMA},
                                                      {"chroma_ac", MB_DROP_CHROMA_AC},
                                                      {"all", MB_DROP_ALL}}) {
        forced_encoder enc(forced_coder_params(96, 80));
        code(drop, &enc);
        EXPECT_LT(enc.stream().size(), plain.stream().size()) << name;
        expect_decoders_show(enc, std::string("drop_") + name);
    }
}

// Chroma coded with its DC alone: a flat grey intra picture, then a P
// picture predicting every macroblock from it without motion, its chroma
// the grey plus a flat offset (DC only) and/or a pattern of zero mean in
// every 4x4 block (AC only). Each is coded with all its chroma, without the
// chroma AC and without any chroma; each stream decodes to the
// reconstruction.
TEST(MbCodingOracle, ChromaWithItsDcAlone) {
    struct chroma_case {
        const char* name;
        int cb_dc, cb_ac, cr_dc, cr_ac;  // offset and pattern amplitude per plane
        bool dc_as_full;                 // nothing to leave out: the full stream
        bool dc_as_none;                 // no DC to keep: the stream without chroma
    };
    static const chroma_case kCases[] = {
        {"only_cr_dc", 0, 0, 12, 0, true, false},
        {"cb_ac_without_cb_dc", 0, 20, 0, 0, false, true},
        {"cb_ac_beside_cr_dc", 0, 20, -14, 0, false, false},
        {"dc_and_ac_in_both", 10, 20, -12, 16, false, false},
    };
    constexpr int kW = 48, kH = 32;
    for (const chroma_case& c : kCases) {
        yuv_frame grey, source;
        grey.resize(kW, kH);
        std::fill(grey.y.begin(), grey.y.end(), 128);
        std::fill(grey.u.begin(), grey.u.end(), 128);
        std::fill(grey.v.begin(), grey.v.end(), 128);
        source = grey;
        for (int y = 0; y < kH / 2; ++y)
            for (int x = 0; x < kW / 2; ++x) {
                // Cb alternates by column pair, Cr by row pair: zero mean per block.
                const int i = y * (kW / 2) + x;
                source.u[i] =
                    static_cast<uint8_t>(128 + c.cb_dc + ((x & 3) < 2 ? c.cb_ac : -c.cb_ac));
                source.v[i] =
                    static_cast<uint8_t>(128 + c.cr_dc + ((y & 3) < 2 ? c.cr_ac : -c.cr_ac));
            }
        auto code = [&](int32_t drop) {
            auto enc = std::make_unique<forced_encoder>(forced_coder_params(kW, kH));
            forced_picture first;
            first.idr = true;
            first.slice_qps = {24};
            EXPECT_EQ(enc->code_picture(grey, first, [](forced_mb&) {}), 0);
            forced_picture second;
            second.slice_type = 0;
            second.slice_qps = {24};
            EXPECT_EQ(enc->code_picture(source, second,
                                        [&](forced_mb& f) {
                                            f.mb->mb_class = 0;
                                            f.drop_residual = drop;
                                        }),
                      0);
            return enc;
        };
        const auto full = code(0), dc = code(MB_DROP_CHROMA_AC), none = code(MB_DROP_CHROMA);
        SCOPED_TRACE(c.name);
        ASSERT_EQ(grey.u, none->recon().back().u);
        if (c.dc_as_full) {
            EXPECT_EQ(dc->stream(), full->stream());
        }
        if (c.dc_as_none) {
            EXPECT_EQ(dc->stream(), none->stream());
        }
        if (!c.dc_as_full && !c.dc_as_none) {
            EXPECT_LT(dc->stream().size(), full->stream().size());
            EXPECT_GT(dc->stream().size(), none->stream().size());
        }
        // Without AC levels each 4x4 block of a flat prediction stays flat; a
        // plane without any offset keeps the prediction.
        const yuv_frame& r = dc->recon().back();
        for (int plane = 0; plane < 2; ++plane) {
            const std::vector<uint8_t>& p = plane == 0 ? r.u : r.v;
            const int offset = plane == 0 ? c.cb_dc : c.cr_dc;
            for (int y = 0; y < kH / 2; ++y)
                for (int x = 0; x < kW / 2; ++x) {
                    const uint8_t v = p[size_t(y * (kW / 2) + x)];
                    EXPECT_EQ(v, p[size_t((y & ~3) * (kW / 2) + (x & ~3))])
                        << "plane " << plane << " at " << x << "," << y;
                    if (offset == 0) {
                        EXPECT_EQ(v, 128) << "plane " << plane;
                    }
                }
        }
        expect_decoders_show(*dc, std::string("dc_alone_") + c.name);
    }
}

// Large QP steps between coded macroblocks: +26, -26, +27, -27 (the writer
// wraps the last two), and a macroblock without mb_qp_delta between them.
TEST(MbCodingOracle, QpJumpsAndBack) {
    forced_encoder enc(forced_coder_params(96, 48));
    static const int kQps[] = {50, 24, 51, 24, 10, 36, 9, 36};
    for (int pic = 0; pic < 3; ++pic) {
        forced_picture fp;
        fp.idr = pic == 0;
        fp.slice_type = pic == 0 ? 2 : 0;
        fp.slice_qps = {24};
        int n = 0;
        ASSERT_EQ(enc.code_picture(pattern_frame(96, 48, pic), fp,
                                   [&](forced_mb& f) {
                                       f.mb->mb_qp = static_cast<uint8_t>(kQps[n % 8]);
                                       if (pic > 0 && n % 3 == 1) {
                                           // Inter without residual at high QP: no delta.
                                           f.mb->mb_class = 0;
                                           std::memset(f.mb->ref_idx_l0, 0, 4);
                                           f.mb->mb_qp = 51;
                                       }
                                       ++n;
                                   }),
                  0);
    }
    expect_decoders_show(enc, "qp_jumps");
}

// Noise at QP 12 under High profile with every scaling weight 1: levels far
// beyond the Baseline escape range.
TEST(MbCodingOracle, NoiseWithUnitScalingWeights) {
    orvh_enc_params params = forced_coder_params(64, 48);
    params.profile_idc = 100;
    params.cqm_method = 1;
    params.cqm_flags = 0x3F;
    std::memset(&params.cqm_lists, 1, sizeof params.cqm_lists);
    forced_encoder enc(params);
    for (int pic = 0; pic < 3; ++pic) {
        forced_picture fp;
        fp.idr = pic == 0;
        fp.slice_type = pic == 0 ? 2 : 0;
        fp.slice_qps = {12};
        int n = 0;
        ASSERT_EQ(enc.code_picture(noise_frame(64, 48, 11 + pic), fp,
                                   [&](forced_mb& f) {
                                       if (pic == 0) {
                                           f.mb->mb_class = 3;
                                       } else {
                                           decide_inter(f, 31 * pic + n);
                                       }
                                       ++n;
                                   }),
                  0);
    }
    EXPECT_EQ(enc.codec()->active_sps->seq_scaling_matrix_present_flag, 1);
    expect_decoders_show(enc, "noise_high");
}

// A 16x16 macroblock whose vector equals the P_Skip vector only because the
// above neighbour is missing keeps its type: its stored difference is not
// zero. The next one, with a zero difference, becomes P_Skip.
TEST(MbCodingOracle, PSkipConversionNeedsAZeroDifference) {
    forced_encoder enc(forced_coder_params(64, 48));
    yuv_frame flat;
    flat.resize(64, 48);
    std::memset(flat.y.data(), 128, flat.y.size());
    std::memset(flat.u.data(), 128, flat.u.size());
    std::memset(flat.v.data(), 128, flat.v.size());
    forced_picture idr;
    idr.idr = true;
    ASSERT_EQ(enc.code_picture(flat, idr, [](forced_mb&) {}), 0);
    forced_picture p;
    p.slice_type = 0;
    ASSERT_EQ(
        enc.code_picture(
            flat, p,
            [](forced_mb& f) {
                if (f.addr > 2) return;
                f.mb->mb_class = 0;
                std::memset(f.mb->ref_idx_l0, 0, 4);
                if (f.addr == 0)
                    set_vector(f.mb, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 8, 4);
            }),
        0);
    EXPECT_EQ(enc.skip_conversions(), 1);
    expect_decoders_show(enc, "pskip_rule");
}

// Scaling lists computed from every IDR picture go into the PPS that comes
// before it.
TEST(MbCodingOracle, AdaptiveScalingListsAtEveryIdr) {
    orvh_enc_params params = forced_coder_params(64, 48);
    params.profile_idc = 100;
    params.cqm_method = 2;
    params.cqm_flags = 0x3F;
    forced_encoder enc(params);
    for (int pic = 0; pic < 4; ++pic) {
        forced_picture fp;
        fp.idr = pic % 2 == 0;
        fp.slice_type = fp.idr ? 2 : 0;
        fp.slice_qps = {20};
        const yuv_frame src = pic < 2 ? pattern_frame(64, 48, pic) : noise_frame(64, 48, pic);
        ASSERT_EQ(enc.code_picture(src, fp,
                                   [&](forced_mb& f) {
                                       if (!fp.idr) decide_inter(f, 7 * pic);
                                   }),
                  0);
    }
    EXPECT_EQ(enc.codec()->active_pps->pic_scaling_matrix_present_flag, 1);
    expect_decoders_show(enc, "adaptive_lists");
}

}  // namespace
