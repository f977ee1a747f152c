// The analysis decisions on synthetic pictures, run inside the test coder so
// that neighbours, availability and reconstruction are those of real slices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "tests/codec_encode/mb_analysis_test_support.h"
#include "video_codec/common/enc_pixel/quant.h"
#include "video_codec/common/predict/mvpred.h"
#include "video_codec/encoder/mb_analysis_p_hc.h"
#include "video_codec/encoder/mb_rd.h"

using namespace vcodec;

namespace {

constexpr int kW = 64, kH = 48;  // 4 x 3 macroblocks

orvh_enc_params small_params(int subdiv = 1) {
    orvh_enc_params p = forced_coder_params(kW, kH);
    p.level_idc = 30;
    p.me_subdiv = subdiv;
    return p;
}

yuv_frame make_frame(const std::function<int(int, int)>& luma,
                     const std::function<int(int, int)>& chroma) {
    yuv_frame f;
    f.resize(kW, kH);
    for (int r = 0; r < kH; ++r)
        for (int c = 0; c < kW; ++c) f.y[r * kW + c] = static_cast<uint8_t>(luma(c, r));
    for (int r = 0; r < kH / 2; ++r)
        for (int c = 0; c < kW / 2; ++c)
            f.u[r * (kW / 2) + c] = f.v[r * (kW / 2) + c] = static_cast<uint8_t>(chroma(c, r));
    return f;
}

// Top-left, the rest of the top row, the rest of the left column, interior.
int position_kind(int addr) {
    const int col = addr % (kW / 16), row = addr / (kW / 16);
    return (row > 0 ? 2 : 0) + (col > 0 ? 1 : 0);
}

TEST(MbAnalysisIntra, SyntheticPicturesChooseTheExpectedModes) {
    const struct {
        const char* name;
        std::function<int(int, int)> luma, chroma;
        int luma_modes[4];  // by position kind (top-left, top row, left column, interior); -1 any
        int chroma_interior;
    } cases[] = {
        {"flat", [](int, int) { return 100; }, [](int, int) { return 128; }, {2, 1, 0, 0}, 0},
        {"columns",
         [](int c, int) { return (c * 37) % 200; },
         [](int c, int) { return 60 + 5 * c; },
         {2, -1, 0, 0},
         2},
        {"rows",
         [](int, int r) { return (r * 41) % 200; },
         [](int, int r) { return 50 + 7 * r; },
         {2, 1, -1, 1},
         1},
        {"shading",
         [](int c, int r) { return 40 + c + r; },
         [](int c, int r) { return 60 + c + 2 * r; },
         {2, -1, -1, 3},
         3},
    };
    for (const auto& c : cases) {
        analysis_encoder enc(small_params());
        std::map<int, std::pair<int, int>> chosen;
        enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
            uint8_t avail[4];
            ASSERT_NE(intra16x16_mode_search(&ctx, f.slice, f.mb, avail, ctx.pos_y),
                      ME_NO_CANDIDATE);
            intra_chroma_mode_search(&ctx, f.slice, f.mb, avail, ctx.pos_cb, ctx.pos_cr);
            chosen[f.addr] = {f.mb->i16_pred_mode, f.mb->chroma_pred_mode};
        };
        ASSERT_EQ(enc.code_picture(make_frame(c.luma, c.chroma), true, 20), 0);
        for (const auto& [addr, modes] : chosen) {
            const int expected = c.luma_modes[position_kind(addr)];
            if (expected >= 0) {
                EXPECT_EQ(modes.first, expected) << c.name << " mb " << addr;
            }
            if (position_kind(addr) == 3) {
                EXPECT_EQ(modes.second, c.chroma_interior) << c.name << " mb " << addr;
            }
            if (addr == 0) {
                EXPECT_EQ(modes.second, 0) << c.name;
            }
        }
    }
}

TEST(MbAnalysisIntra, GivesUpWhenDcIsHalfAgainWorseThanInter) {
    analysis_encoder enc(small_params());
    enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
        if (f.addr != 0) return;
        uint8_t avail[4];
        const int32_t dc = intra16x16_mode_search(&ctx, f.slice, f.mb, avail, ctx.pos_y);
        ASSERT_GT(dc, 3);
        ctx.saved_inter_cost = 2 * dc / 3;  // 2 dc >= 3 inter
        EXPECT_EQ(intra16x16_mode_search(&ctx, f.slice, f.mb, avail, ctx.pos_y), ME_NO_CANDIDATE);
        EXPECT_EQ(mb_analyse_intra(f.slice, &ctx), ME_NO_CANDIDATE);
        ctx.saved_inter_cost = (2 * dc) / 3 + 1;
        EXPECT_EQ(intra16x16_mode_search(&ctx, f.slice, f.mb, avail, ctx.pos_y), dc);
    };
    ASSERT_EQ(enc.code_picture(noise_frame(kW, kH, 3), true, 30), 0);
}

TEST(MbAnalysisIntra, ConstrainedIntraNeverPredictsFromInterNeighbours) {
    orvh_enc_params p = small_params();
    p.intra_pred = 1;
    analysis_encoder enc(p);
    const yuv_frame columns =
        make_frame([](int c, int) { return (c * 37) % 200; }, [](int c, int) { return 60 + c; });
    ASSERT_EQ(enc.code_picture(columns, true, 24), 0);
    int checked = 0;
    enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
        const int row = f.addr / (kW / 16);
        if (row != 1) return;  // row 0 stays inter (zero vector), row 2 intra DC
        uint8_t avail[4];
        intra16x16_mode_search(&ctx, f.slice, f.mb, avail, ctx.pos_y);
        EXPECT_EQ(avail[2], 1);
        EXPECT_EQ(avail[3], 1);
        EXPECT_NE(f.mb->i16_pred_mode, 0);
        EXPECT_NE(f.mb->i16_pred_mode, 3);
        intra_chroma_mode_search(&ctx, f.slice, f.mb, avail, ctx.pos_cb, ctx.pos_cr);
        EXPECT_NE(f.mb->chroma_pred_mode, 2);
        EXPECT_NE(f.mb->chroma_pred_mode, 3);
        ++checked;
    };
    // The forced driver's default decision is inter for rows left alone.
    enc.instead = [inner = enc.instead](forced_mb& f, mb_analysis_ctx& ctx) {
        if (f.addr / (kW / 16) == 0) {
            f.mb->mb_class = 0;
            f.mb->part_shape = 0;
            return;
        }
        inner(f, ctx);
    };
    ASSERT_EQ(enc.code_picture(columns, false, 24), 0);
    EXPECT_EQ(checked, kW / 16);
}

TEST(MbAnalysisIntra, Intra4x4SearchCostsModesAndLeavesTheSourceInPlace) {
    analysis_encoder enc(small_params());
    bool ran = false;
    enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
        for (uint32_t flags : {0u, 0x40u}) {
            // A flat picture at QP 28: every block DC at no distortion, so the
            // cost is the base of 24 x round(2^(16 / 6)) and nothing is coded.
            EXPECT_EQ(intra4x4_search(&ctx, f.slice, f.mb, flags), 24 * 6);
            EXPECT_EQ(f.mb->coded_bits, 0u);
            EXPECT_EQ(f.mb->mb_class, 3);
            for (int r = 0; r < 16; ++r) EXPECT_EQ(f.intra_modes[r], 2) << r;
        }
        ran = true;
    };
    const yuv_frame flat = make_frame([](int, int) { return 128; }, [](int, int) { return 128; });
    ASSERT_EQ(enc.code_picture(flat, true, 28), 0);
    EXPECT_TRUE(ran);

    int checked = 0;
    enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
        ctx.flags = 0x20;
        const int32_t cost = mb_analyse_intra(f.slice, &ctx);
        EXPECT_LT(cost, ME_NO_CANDIDATE);
        EXPECT_NE(f.mb->coded_bits, 0u);  // noise leaves residual
        for (int y = 0; y < 16; ++y)
            ASSERT_EQ(
                std::memcmp(ctx.pos_y + y * ctx.luma_stride, f.slice->mb_src_buf + 16 * y, 16), 0);
        ctx.flags = 0;
        ++checked;
    };
    ASSERT_EQ(enc.code_picture(noise_frame(kW, kH, 9), true, 28), 0);
    EXPECT_EQ(checked, 12);
}

// The test coder at High profile with the 8x8 transform, its analysis given
// a coding context of its own to work in, as the RD searches need.
struct high_analysis {
    static orvh_enc_params params() {
        orvh_enc_params p = small_params();
        p.profile_idc = 100;
        p.frext_transform8x8 = 1;
        return p;
    }
    high_analysis() : enc(params()) {
        mbenc_ctx_init(&work);
        enc.context().coder = &work;
    }
    analysis_encoder enc;
    enc_mb_coder work{};
};

// Intra 8x8 by trial coding: on a flat picture every block keeps DC, the
// predicted mode, at no distortion, pays 1 mode bit and one bit for each
// empty 4x4 list, and reports the search scale's base of 6 lambda; on noise
// it codes residual, and its cost is never below the squared error of the
// reconstruction it chose, even where every candidate's cost is high (QP 51
// along the top row). Either way the macroblock's area holds the source
// again.
TEST(MbAnalysisIntra, Intra8x8TrialCodingCostsAndLeavesTheSourceInPlace) {
    high_analysis high;
    analysis_encoder& enc = high.enc;
    const struct {
        const char* name;
        yuv_frame source;
        int qp;
        bool flat;
    } cases[] = {
        {"flat", make_frame([](int, int) { return 128; }, [](int, int) { return 128; }), 28, true},
        {"noise", noise_frame(kW, kH, 5), 28, false},
        {"noise_qp51", noise_frame(kW, kH, 6), 51, false},
    };
    for (const auto& c : cases) {
        const int32_t lambda128 = rd_lambda128(c.qp);
        std::map<int, int32_t> costs;
        enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
            int32_t reported = -1;
            const int32_t cost = intra8x8_mb_search_rd(&ctx, f.slice, f.mb, lambda128, &reported);
            costs[f.addr] = cost;
            for (int y = 0; y < 16; ++y)
                ASSERT_EQ(
                    std::memcmp(ctx.pos_y + y * ctx.luma_stride, f.slice->mb_src_buf + 16 * y, 16),
                    0)
                    << c.name;
            const intra8x8_neighbours top_left = intra8x8_neighbours_of(f.slice, 0);
            for (int r = 0; r < 16; ++r) {
                EXPECT_GE(f.intra_modes[r], 0) << c.name;
                EXPECT_LE(f.intra_modes[r], 8) << c.name;
                EXPECT_EQ(f.intra_modes[r], f.intra_modes[r & ~5]) << c.name << " " << r;
            }
            if (!top_left.left && !top_left.above) {
                EXPECT_EQ(f.intra_modes[0], 2) << c.name;  // DC alone
            }
            if (c.flat) {
                EXPECT_EQ(reported, 6 * mb_mode_lambda(c.qp));
                EXPECT_EQ(cost, 4 * ((5 * lambda128 + 64) >> 7));
                EXPECT_EQ(f.mb->coded_bits, 0u);
                for (int r = 0; r < 16; ++r) EXPECT_EQ(f.intra_modes[r], 2) << r;
            } else {
                EXPECT_GT(reported, 6 * mb_mode_lambda(c.qp));
            }
            f.mb->mb_class = 3;
            f.mb->transform_8x8 = 1;
        };
        ASSERT_EQ(enc.code_picture(c.source, true, c.qp), 0) << c.name;
        ASSERT_EQ(costs.size(), 12u) << c.name;
        // The coder codes the chosen modes as the trial did.
        const yuv_frame& rec = enc.coder().recon().back();
        for (const auto& [addr, cost] : costs) {
            const int x0 = 16 * (addr % (kW / 16)), y0 = 16 * (addr / (kW / 16));
            int64_t ssd = 0;
            for (int y = y0; y < y0 + 16; ++y)
                for (int x = x0; x < x0 + 16; ++x) {
                    const int d = c.source.y[size_t(y * kW + x)] - rec.y[size_t(y * kW + x)];
                    ssd += d * d;
                }
            EXPECT_GE(cost, ssd) << c.name << " mb " << addr;
        }
    }
}

// Quantisation tables of flat lists (weight 16) but for the 8x8 luma lists:
// intra and inter, each a constant weight.
std::unique_ptr<enc_quant_tables> tables_8x8(uint8_t intra, uint8_t inter) {
    static const uint8_t flat4[16] = {16, 16, 16, 16, 16, 16, 16, 16,
                                      16, 16, 16, 16, 16, 16, 16, 16};
    uint8_t l8[2][64];
    std::memset(l8[0], intra, 64);
    std::memset(l8[1], inter, 64);
    const uint8_t* const lists[8] = {flat4, flat4, flat4, flat4, flat4, flat4, l8[0], l8[1]};
    auto t = std::make_unique<enc_quant_tables>();
    build_quant_tables_4x4(t.get(), lists);
    build_quant_tables_8x8(t.get(), lists);
    return t;
}

// An intra block is dequantised with the intra lists in every slice kind, so
// the Intra 8x8 trial quantises with the intra multipliers there too: levels
// sized for the inter steps would come back scaled by the ratio of the two
// weights. The inter list leaves every trial cost of I and P pictures as the
// flat tables give it; a different intra list does change them.
TEST(MbAnalysisIntra, Intra8x8TrialQuantisesWithTheIntraListsInEverySlice) {
    high_analysis high;
    analysis_encoder& enc = high.enc;
    const auto flat = tables_8x8(16, 16);
    const struct {
        const char* name;
        uint8_t intra, inter;
        bool same_as_flat;
    } cases[] = {
        {"coarse_inter", 16, 64, true},
        {"fine_inter", 16, 6, true},
        {"coarse_intra", 40, 16, false},
    };
    const int qp = 20;
    const int32_t lambda128 = rd_lambda128(qp);
    int calls[2] = {};  // by slice kind: 0 I, 1 P
    enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
        enc_slice_state* st = f.slice->enc;
        const enc_quant_tables* own = st->quant;
        auto trial = [&](const enc_quant_tables* t) {
            st->quant = t;
            int32_t reported = 0;
            const int32_t cost = intra8x8_mb_search_rd(&ctx, f.slice, f.mb, lambda128, &reported);
            st->quant = own;
            return cost;
        };
        const int32_t flat_cost = trial(flat.get());
        for (const auto& c : cases) {
            const auto t = tables_8x8(c.intra, c.inter);
            const int32_t cost = trial(t.get());
            if (c.same_as_flat)
                EXPECT_EQ(cost, flat_cost)
                    << c.name << " slice " << int(f.slice->slice_type) << " mb " << f.addr;
            else
                EXPECT_NE(cost, flat_cost)
                    << c.name << " slice " << int(f.slice->slice_type) << " mb " << f.addr;
        }
        // The coder codes the flat trial's modes with the encoder's tables.
        trial(flat.get());
        f.mb->mb_class = 3;
        f.mb->transform_8x8 = 1;
        ++calls[f.slice->slice_type];
    };
    ASSERT_EQ(enc.code_picture(noise_frame(kW, kH, 11), true, qp), 0);
    ASSERT_EQ(enc.code_picture(noise_frame(kW, kH, 12), false, qp), 0);
    EXPECT_EQ(calls[0], 12);
    EXPECT_EQ(calls[1], 12);
}

// Error resilience that refreshes every macroblock row of P pictures.
struct refresh_everything {
    er_state er{};
    refresh_everything() {
        er_init(&er, 1, kW, kH, 2, 8, 4, 1, 10);
        er.expected_loss = 10;
        er.intra_picture = 0;
        er.picture_skipped = 0;
        er.method = 2;
        er.row_period = 16;
        er.row_phase = 0;
    }
    ~refresh_everything() { er_free(&er); }
};

TEST(MbAnalysisWrapper, RefreshChoosesIntraAndSkippedMacroblocksStayOut) {
    analysis_encoder enc(small_params());
    const yuv_frame still = pattern_frame(kW, kH, 0);
    ASSERT_EQ(enc.code_picture(still, true, 26), 0);
    refresh_everything refresh;
    int intra = 0, inter = 0;
    enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
        ctx.er = nullptr;
        ctx.entry1(f.slice, &ctx);
        inter += f.mb->mb_class == 0 ? 1 : 0;
        ctx.saved_inter_cost = ME_NO_CANDIDATE;
        ctx.er = &refresh.er;
        ctx.entry1(f.slice, &ctx);
        intra += f.mb->mb_class == 2 ? 1 : 0;
        ctx.er = nullptr;
    };
    ASSERT_EQ(enc.code_picture(still, false, 26), 0);
    EXPECT_EQ(inter, 12);
    EXPECT_EQ(intra, 12);

    // An inter analysis that skips: no intra analysis, no refresh decision.
    int skipped = 0;
    enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
        const mb_analysis_fn saved = ctx.entry2;
        ctx.entry2 = [](slice_context* slice, mb_analysis_ctx*) {
            slice->cur_mb->skip = 1;
            slice->cur_mb->mb_class = 0;
            return 0;
        };
        ctx.er = &refresh.er;
        f.mb->i16_pred_mode = 3;
        EXPECT_EQ(ctx.entry1(f.slice, &ctx), 0);
        skipped += f.mb->mb_class == 0 && f.mb->skip && f.mb->i16_pred_mode == 3 ? 1 : 0;
        ctx.entry2 = saved;
        ctx.er = nullptr;
        f.mb->skip = 0;  // coded normally
    };
    ASSERT_EQ(enc.code_picture(still, false, 26), 0);
    EXPECT_EQ(skipped, 12);
}

TEST(MbAnalysisInter, RefreshBandBoundsTheSearchWindow) {
    analysis_encoder enc(small_params());
    ASSERT_EQ(enc.code_picture(pattern_frame(kW, kH, 0), true, 26), 0);
    er_state er{};
    ASSERT_EQ(er_init(&er, 1, kW, kH, 2, 8, 4, 2, 10), 0);
    er.expected_loss = 10;
    er.band_enabled = 1;
    er.band_height = 32;
    std::map<int, std::pair<int, int>> windows;
    enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
        ctx.er = &er;
        mb_analyse_p_search(f.slice, &ctx);
        const me_search_record& rec = ctx.me->banks[0][0][SHAPE_16x16];
        windows[f.mb->pos_y] = {rec.win_top, rec.win_bottom};
        EXPECT_EQ(ctx.region_x, 0);
        EXPECT_EQ(ctx.region_y, 0);
        ctx.er = nullptr;
    };
    ASSERT_EQ(enc.code_picture(pattern_frame(kW, kH, 1), false, 26), 0);
    er_free(&er);
    EXPECT_EQ(windows[0], std::make_pair(-8, 32));
    EXPECT_EQ(windows[16], std::make_pair(-8, 32));
    EXPECT_EQ(windows[32], std::make_pair(32, kH + 8));
}

TEST(MbAnalysisInter, NoSearchSetFallsBackToTheSkipVector) {
    analysis_encoder enc(small_params());
    ASSERT_EQ(enc.code_picture(pattern_frame(kW, kH, 0), true, 26), 0);
    enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
        me_set* me = ctx.me;
        ctx.me = nullptr;
        f.mb->mv_l0[5] = mv_pack(99, 99);  // stale
        f.mb->part_shape = 2;
        EXPECT_EQ(mb_analyse_p_search(f.slice, &ctx), ME_NO_CANDIDATE);
        ctx.me = me;
        EXPECT_EQ(f.mb->mb_class, 0);
        EXPECT_EQ(f.mb->part_shape, 0);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(f.mb->ref_idx_l0[k], 0);
        const packed_mv skip = f.mb->mv_l0[0];
        for (int b = 0; b < 16; ++b) EXPECT_EQ(f.mb->mv_l0[b], skip);
    };
    ASSERT_EQ(enc.code_picture(pattern_frame(kW, kH, 1), false, 26), 0);
}

TEST(MbAnalysisInter, SubdivisionOneAlwaysGivesOnePartition) {
    analysis_encoder enc(small_params(1));
    for (int n = 0; n < 4; ++n) ASSERT_EQ(enc.code_picture(noise_frame(kW, kH, n), n == 0, 30), 0);
    EXPECT_EQ(enc.split_mbs(), 0);
    analysis_encoder all(small_params(0x7F));
    for (int n = 0; n < 4; ++n)
        ASSERT_EQ(all.code_picture(pattern_frame(kW, kH, 3 * n), n == 0, 30), 0);
    EXPECT_GT(all.split_mbs(), 0);
}

template <int32_t kCost>
int32_t constant_cost(const uint8_t*, int32_t, const uint8_t*, const uint8_t*, int32_t) {
    return kCost;
}

// Constant distortions per shape keep every vector at (0, 0), so the totals
// are known: 16x16 1001 + 2 x 7 - 128 (the zero-vector bonus at QP 30) = 887;
// 8x8 4 x (d + 2 x 15), which must undercut 887 by more than 7.
TEST(MbAnalysisInter, EightByEightNeedsToWinByMoreThanSeven) {
    for (const bool eight_wins : {false, true}) {
        analysis_encoder enc(small_params(0x7F));
        ASSERT_EQ(enc.code_picture(pattern_frame(kW, kH, 0), true, 30), 0);
        int decided = 0, split = 0;
        enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
            me_search_record* recs = ctx.me->banks[0][0];
            const pixel_cost2_fn by_shape[SHAPE_COUNT] = {
                constant_cost<1001>, constant_cost<5000>,
                constant_cost<5000>, eight_wins ? constant_cost<189> : constant_cost<190>,
                constant_cost<5000>, constant_cost<5000>,
                constant_cost<5000>};
            for (int j = 0; j < SHAPE_COUNT; ++j) recs[j].plain = recs[j].averaging = by_shape[j];
            const int32_t cost = mb_analyse_p_search(f.slice, &ctx);
            EXPECT_EQ(cost, eight_wins ? 4 * (189 + 30) : 887) << f.addr;
            for (int b = 0; b < 16; ++b) EXPECT_EQ(f.mb->mv_l0[b], 0u);
            split += f.mb->mb_class == 1 && f.mb->part_shape == 3 ? 1 : 0;
            ++decided;
        };
        ASSERT_EQ(enc.code_picture(pattern_frame(kW, kH, 1), false, 30), 0);
        EXPECT_EQ(decided, 12);
        EXPECT_EQ(split, eight_wins ? 12 : 0);
    }
}

// Block-motion fields of the test picture's size for the shapes asked.
struct stored_fields {
    block_motion_field fields[2][SHAPE_COUNT]{};
    block_motion_field* slots[2][SHAPE_COUNT]{};
    void add(int ref, int shape) {
        block_motion_field& f = fields[ref][shape];
        f.log2_block_width = block_shape_width[shape] == 16  ? 4
                             : block_shape_width[shape] == 8 ? 3
                                                             : 2;
        f.log2_block_height = block_shape_height[shape] == 16  ? 4
                              : block_shape_height[shape] == 8 ? 3
                                                               : 2;
        f.blocks_across = kW >> f.log2_block_width;
        f.blocks_down = kH >> f.log2_block_height;
        f.rows = bm_field_alloc(f.blocks_across, f.blocks_down);
        slots[ref][shape] = &f;
    }
    // Every block of the shape: cost and vector.
    void fill(int ref, int shape, int32_t cost, int16_t x, int16_t y, int32_t mv_cost = 0) {
        block_motion_field& f = fields[ref][shape];
        for (int r = 0; r < f.blocks_down; ++r)
            for (int c = 0; c < f.blocks_across; ++c) f.rows[r][c] = bm_entry{x, y, cost, mv_cost};
    }
    ~stored_fields() {
        for (auto& ref : fields)
            for (auto& f : ref)
                if (f.rows) bm_field_free(f.rows);
    }
};

TEST(MbAnalysisBlockMotion, DecidesFromStoredResults) {
    struct expectation {
        int mb_class, part_shape, ref;
        packed_mv mv0;
        int32_t cost;
    };
    const struct {
        const char* name;
        int refs;
        std::function<void(stored_fields&)> setup;
        expectation want;
    } cases[] = {
        {"only 16x16",
         1,
         [](stored_fields& s) { s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 300, 5, -2); },
         {0, 0, 0, mv_pack(5, -2), 300}},
        {"16x16 equal to the 8x8 sum wins",
         1,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 400, 1, 1);
             s.add(0, SHAPE_8x8), s.fill(0, SHAPE_8x8, 100, 2, 2);
         },
         {0, 0, 0, mv_pack(1, 1), 400}},
        {"8x8 sum below 16x16",
         1,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 401, 1, 1);
             s.add(0, SHAPE_8x8), s.fill(0, SHAPE_8x8, 100, 2, 2);
             s.add(0, SHAPE_4x4), s.fill(0, SHAPE_4x4, 24, 3, 3);
         },
         {1, 3, 0, mv_pack(3, 3), 4 * 96}},
        {"16x8 equal to the best does not replace it",
         1,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 400, 1, 1);
             s.add(0, SHAPE_16x8), s.fill(0, SHAPE_16x8, 200, 7, 7);
         },
         {0, 0, 0, mv_pack(1, 1), 400}},
        {"8x16 below the best",
         1,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 400, 1, 1);
             s.add(0, SHAPE_8x16), s.fill(0, SHAPE_8x16, 199, 7, 7);
         },
         {0, 2, 0, mv_pack(7, 7), 398}},
        {"equal 16x16 costs go to the later reference",
         2,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 116, 1, 0);
             s.add(1, SHAPE_16x16), s.fill(1, SHAPE_16x16, 100, 2, 0);
         },
         {0, 0, 1, mv_pack(2, 0), 124}},
        {"equal 16x8 costs go to the earlier reference",
         2,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 900, 1, 0);
             s.add(0, SHAPE_16x8), s.fill(0, SHAPE_16x8, 116, 3, 0);
             s.add(1, SHAPE_16x8), s.fill(1, SHAPE_16x8, 100, 4, 0);
         },
         {0, 1, 0, mv_pack(3, 0), 248}},
        {"a reference without an 8x8 field is skipped",
         2,
         [](stored_fields& s) {
             s.add(0, SHAPE_8x8), s.fill(0, SHAPE_8x8, 100, 2, 2);
             s.add(1, SHAPE_4x4), s.fill(1, SHAPE_4x4, 1, 9, 9);
         },
         {1, 3, 0, mv_pack(2, 2), 4 * 108}},
    };
    for (const auto& c : cases) {
        analysis_encoder enc(small_params());
        ASSERT_EQ(enc.code_picture(pattern_frame(kW, kH, 0), true, 30), 0);
        stored_fields fields;
        c.setup(fields);
        enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
            if (f.addr != 5) return;
            const int8_t saved = f.slice->num_ref_l0;
            f.slice->num_ref_l0 = static_cast<int8_t>(c.refs);  // read only by the analysis
            ctx.bm_results = fields.slots;
            const int32_t cost = mb_analyse_p(f.slice, &ctx);
            f.slice->num_ref_l0 = saved;
            ctx.bm_results = nullptr;
            EXPECT_EQ(cost, c.want.cost) << c.name;
            EXPECT_EQ(f.mb->mb_class, c.want.mb_class) << c.name;
            EXPECT_EQ(f.mb->part_shape, c.want.part_shape) << c.name;
            EXPECT_EQ(f.mb->ref_idx_l0[0], c.want.ref) << c.name;
            EXPECT_EQ(f.mb->mv_l0[0], c.want.mv0) << c.name;
            // Decided motion stays in the record, but the coder codes reference 0 only.
            std::memset(f.mb->ref_idx_l0, 0, 4);
        };
        ASSERT_EQ(enc.code_picture(pattern_frame(kW, kH, 1), false, 30), 0);
    }
}

TEST(MbAnalysisBlockMotion, WithoutFieldsFallsBackToTheSkipVector) {
    analysis_encoder enc(small_params());
    ASSERT_EQ(enc.code_picture(pattern_frame(kW, kH, 0), true, 30), 0);
    stored_fields none;
    enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
        ctx.bm_results = none.slots;
        f.mb->mv_l0[9] = mv_pack(-40, 40);
        f.mb->part_shape = 1;
        EXPECT_EQ(mb_analyse_p(f.slice, &ctx), ME_NO_CANDIDATE);
        ctx.bm_results = nullptr;
        EXPECT_EQ(f.mb->part_shape, 0);
        for (int b = 0; b < 16; ++b) EXPECT_EQ(f.mb->mv_l0[b], f.mb->mv_l0[0]);
    };
    ASSERT_EQ(enc.code_picture(pattern_frame(kW, kH, 1), false, 30), 0);
}

// The high-compression P analysis re-costs stored vectors against the
// partition predictors. Every other macroblock is a 16x16 zero vector of
// reference 0, so every predictor from outside is (0, 0); at QP 30 the
// sub-shape base is 7, the reference factor 8 (two references) and the zero
// vector bonus 128. The P_Skip candidate of the panned picture costs more
// than any stored candidate below; the flat picture's costs nothing.
TEST(MbAnalysisHighCompressionP, DecidesFromStoredResults) {
    struct expectation {
        int mb_class, part_shape, sub_shape, ref;
        packed_mv mv0;
        int32_t cost;
    };
    constexpr int32_t kSkipCandidate = INT32_MIN;  // the P_Skip candidate, above 1000
    const struct {
        const char* name;
        bool flat;
        int refs;
        std::function<void(stored_fields&)> setup;
        expectation want;
    } cases[] = {
        {"without stored results the P_Skip vector",
         false,
         1,
         [](stored_fields&) {},
         {0, 0, 0, 0, 0, kSkipCandidate}},
        {"a cheap P_Skip vector ends the partition search",
         true,
         1,
         [](stored_fields& s) { s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 0, 0, 0); },
         {0, 0, 0, 0, 0, 1}},
        {"a zero vector of reference 0 earns the bonus",
         false,
         1,
         [](stored_fields& s) { s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 130, 0, 0, 30); },
         {0, 0, 0, 0, 0, 100 + 7 + 7 - 128}},
        {"equal 16x16 costs go to the later reference",
         false,
         2,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 200, 4, 0);
             s.add(1, SHAPE_16x16), s.fill(1, SHAPE_16x16, 184, 4, 0);
         },
         {0, 0, 0, 1, mv_pack(4, 0), 200 + 45 + 7 + 8}},
        {"16x8 below 16x16",
         false,
         1,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 400, 4, 0);
             s.add(0, SHAPE_16x8), s.fill(0, SHAPE_16x8, 150, 0, 4);
         },
         {0, 1, 0, 0, mv_pack(0, 4), 2 * (150 + 9 + 55)}},
        {"8x16 equal to 16x16 does not replace it",
         false,
         1,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 400, 4, 0);
             s.add(0, SHAPE_8x16), s.fill(0, SHAPE_8x16, 208, 0, 0);
         },
         {0, 0, 0, 0, mv_pack(4, 0), 452}},
        {"8x8 equal to the partitions wins",
         false,
         1,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 400, 4, 0);
             s.add(0, SHAPE_8x8), s.fill(0, SHAPE_8x8, 84, 0, 0);
         },
         {1, 3, 0, 0, 0, 4 * (7 + 84 + 22)}},
        {"8x4 below 8x8 after its penalty",
         false,
         1,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 2000, 4, 0);
             s.add(0, SHAPE_8x8), s.fill(0, SHAPE_8x8, 100, 0, 0);
             s.add(0, SHAPE_8x4), s.fill(0, SHAPE_8x4, 28, 0, 0);
         },
         {1, 3, 1, 0, 0, 4 * (23 + 2 * 28 + 4 * 12)}},
        {"8x4 equal to 8x8 keeps 8x8",
         false,
         1,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 2000, 4, 0);
             s.add(0, SHAPE_8x8), s.fill(0, SHAPE_8x8, 100, 0, 0);
             s.add(0, SHAPE_8x4), s.fill(0, SHAPE_8x4, 29, 0, 0);
         },
         {1, 3, 0, 0, 0, 4 * (7 + 100 + 22)}},
        {"equal 8x8 costs keep the earlier reference",
         false,
         2,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 5000, 4, 0);
             s.add(0, SHAPE_8x8), s.fill(0, SHAPE_8x8, 100, 0, 0);
             s.add(1, SHAPE_8x8), s.fill(1, SHAPE_8x8, 84, 0, 0);
         },
         {1, 3, 0, 0, 0, 4 * (7 + 100 + 22 + 8)}},
        {"only 4x4 fields",
         false,
         1,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 2000, 4, 0);
             s.add(0, SHAPE_4x4), s.fill(0, SHAPE_4x4, 5, 0, 0);
         },
         {1, 3, 3, 0, 0, 4 * (39 + 4 * 5 + 4 * 28)}},
        {"without reference 0's sub-macroblock fields 8x8 is left out",
         false,
         2,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 300, 4, 0);
             s.add(1, SHAPE_8x8), s.fill(1, SHAPE_8x8, 0, 0, 0);
         },
         {0, 0, 0, 0, mv_pack(4, 0), 360}},
        {"16x8 stops at a reference without the shape",
         false,
         2,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 300, 4, 0);
             s.add(1, SHAPE_16x8), s.fill(1, SHAPE_16x8, 0, 0, 0);
         },
         {0, 0, 0, 0, mv_pack(4, 0), 360}},
        {"unsearched entries never win",
         false,
         1,
         [](stored_fields& s) {
             s.add(0, SHAPE_16x16), s.fill(0, SHAPE_16x16, 300, 4, 0);
             s.add(0, SHAPE_4x4), s.fill(0, SHAPE_4x4, kBmUnsearchedCost, 0, 0);
         },
         {0, 0, 0, 0, mv_pack(4, 0), 352}},
    };
    const auto flat = make_frame([](int, int) { return 90; }, [](int, int) { return 128; });
    for (const auto& c : cases) {
        analysis_encoder enc(small_params(0x7F));
        ASSERT_EQ(enc.code_picture(c.flat ? flat : pattern_frame(kW, kH, 0), true, 30), 0);
        stored_fields fields;
        c.setup(fields);
        enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
            mb_info* mb = f.mb;
            if (f.addr != 5) {
                mb->mb_class = 0;
                mb->part_shape = 0;
                std::memset(mb->sub_shape, 0, 4);
                std::memset(mb->ref_idx_l0, 0, 4);
                std::memset(mb->ref_idx_l1, -1, 4);
                std::fill(mb->mv_l0, mb->mv_l0 + 16, 0);
                return;
            }
            const int8_t saved = f.slice->num_ref_l0;
            f.slice->num_ref_l0 = static_cast<int8_t>(c.refs);  // read only by the analysis
            ctx.bm_results = fields.slots;
            const int32_t cost = p_mb_decide_hc(f.slice, &ctx);
            f.slice->num_ref_l0 = saved;
            ctx.bm_results = nullptr;
            if (c.want.cost == kSkipCandidate)
                EXPECT_GT(cost, 1000) << c.name;
            else
                EXPECT_EQ(cost, c.want.cost) << c.name;
            EXPECT_EQ(mb->mb_class, c.want.mb_class) << c.name;
            EXPECT_EQ(mb->part_shape, c.want.part_shape) << c.name;
            EXPECT_EQ(mb->skip, 0) << c.name;
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(mb->sub_shape[k], c.want.mb_class == 1 ? c.want.sub_shape : 0) << c.name;
                EXPECT_EQ(mb->ref_idx_l0[k], c.want.ref) << c.name;
            }
            for (int b = 0; b < 16; ++b) EXPECT_EQ(mb->mv_l0[b], c.want.mv0) << c.name << " " << b;
            // Decided motion stays in the record, but the coder codes reference 0 only.
            std::memset(mb->ref_idx_l0, 0, 4);
        };
        ASSERT_EQ(enc.code_picture(c.flat ? flat : pattern_frame(kW, kH, 1), false, 30), 0);
    }
}

// The bottom half of 16x8 is priced against a predictor that reads the top
// half's choice: with both halves on reference 1, where no neighbour outside
// refers, the bottom's predictor is the top's vector.
TEST(MbAnalysisHighCompressionP, SecondPartitionSeesTheFirstChoice) {
    analysis_encoder enc(small_params(0x7F));
    ASSERT_EQ(enc.code_picture(pattern_frame(kW, kH, 0), true, 30), 0);
    stored_fields fields;
    fields.add(0, SHAPE_16x16), fields.fill(0, SHAPE_16x16, 3000, 0, 0);
    fields.add(0, SHAPE_16x8), fields.fill(0, SHAPE_16x8, 1000, 0, 0);
    fields.add(1, SHAPE_16x8), fields.fill(1, SHAPE_16x8, 100, 8, 0);
    enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
        mb_info* mb = f.mb;
        if (f.addr != 5) {
            mb->mb_class = 0;
            mb->part_shape = 0;
            std::memset(mb->ref_idx_l0, 0, 4);
            std::memset(mb->ref_idx_l1, -1, 4);
            std::fill(mb->mv_l0, mb->mv_l0 + 16, 0);
            return;
        }
        const int8_t saved = f.slice->num_ref_l0;
        f.slice->num_ref_l0 = 2;
        ctx.bm_results = fields.slots;
        const int32_t cost = p_mb_decide_hc(f.slice, &ctx);
        f.slice->num_ref_l0 = saved;
        ctx.bm_results = nullptr;
        // Top: predictor (0, 0), 100 + 76 + 9 + 24. Bottom: predictor (8, 0),
        // 100 + 9 + 9 + 24.
        EXPECT_EQ(cost, 209 + 142);
        EXPECT_EQ(mb->part_shape, 1);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(mb->ref_idx_l0[k], 1) << k;
        for (int b = 0; b < 16; ++b) EXPECT_EQ(mb->mv_l0[b], mv_pack(8, 0)) << b;
        std::memset(mb->ref_idx_l0, 0, 4);
    };
    ASSERT_EQ(enc.code_picture(pattern_frame(kW, kH, 1), false, 30), 0);
}

TEST(MbAnalysisHighCompressionP, CostTables) {
    // The known rows, then the shape of every table.
    const struct {
        int d;
        int32_t cost[HC_MV_TABLES];
    } rows[] = {{0, {7, 9, 11, 12, 14}},          {1, {21, 26, 34, 38, 43}},
                {2, {31, 38, 50, 55, 63}},        {3, {39, 48, 63, 69, 78}},
                {4, {45, 55, 73, 79, 90}},        {8, {63, 76, 101, 109, 124}},
                {16, {83, 99, 133, 143, 162}},    {32, {105, 125, 168, 179, 202}},
                {64, {128, 151, 204, 217, 244}},  {127, {151, 178, 241, 255, 287}},
                {128, {152, 178, 241, 255, 287}}, {5000, {152, 178, 241, 255, 287}}};
    for (const auto& r : rows)
        for (int t = 0; t < HC_MV_TABLES; ++t) {
            EXPECT_EQ(hc_mv_cost(t, r.d), r.cost[t]) << t << " " << r.d;
            EXPECT_EQ(hc_mv_cost(t, -r.d), r.cost[t]) << t << " " << -r.d;
        }
    for (int t = 0; t < HC_MV_TABLES; ++t)
        for (int d = 1; d <= 128; ++d) EXPECT_LE(hc_mv_cost(t, d - 1), hc_mv_cost(t, d)) << t;
    for (int d = 0; d < 128; ++d)
        EXPECT_NEAR(hc_mv_cost(HC_MV_16x16, d), 24 * std::log2(d + 2.0) - 17, 1.0) << d;
    // Sub-shape bases: none below QP 16, then round(2^((QP - 12) / 6)) - 1.
    for (const auto& [qp, t] :
         {std::pair{0, 0}, {11, 0}, {15, 0}, {16, 1}, {20, 2}, {30, 7}, {45, 44}, {51, 90}})
        EXPECT_EQ(hc_subshape_base(qp), t) << qp;
}

// The analysis a P slice installs without the rate-distortion decision: the
// searching one whenever me.flags asks for it (the checks at open always
// set both bits), else the high-compression flags choose.
TEST(MbAnalysisHighCompressionP, Selection) {
    const struct {
        uint32_t hc;
        int32_t me_flags;
        bool reference;
        mb_analysis_fn want;
    } cases[] = {
        {0x1, 3, true, mb_analyse_p_search}, {0x5, 3, false, mb_analyse_p_search},
        {0x1, 2, true, p_mb_decide_hc},      {0x1, 1, false, mb_analyse_p},
        {0x4, 1, false, p_mb_decide_hc},     {0x4, 2, true, mb_analyse_p},
        {0x0, 0, true, mb_analyse_p},        {0x4, 2, false, mb_analyse_p_search},
    };
    for (const auto& c : cases)
        EXPECT_EQ(enc_select_p_analysis(c.hc, c.me_flags, c.reference), c.want)
            << c.hc << " " << c.me_flags << " " << c.reference;
}

int32_t recorded_column = -1, recorded_row = -1;
int32_t rate_control_qp(rc_state*, int32_t column, int32_t row, rc_segment*) {
    recorded_column = column;
    recorded_row = row;
    return 33;
}
int32_t adapted_qp(int32_t x, int32_t y, void*) { return 10 + x / 16 + y / 16; }

TEST(MbAnalysisQp, ComesFromRateControlOrTheAdaptation) {
    auto slice = std::make_unique<slice_context>();
    mb_info mb{};
    mb.pos_x = 48;
    mb.pos_y = 32;
    slice->cur_mb = &mb;
    mb_analysis_ctx ctx{};
    ctx.rc_mb_qp = rate_control_qp;
    EXPECT_EQ(mb_get_qp(slice.get(), &ctx), 33);
    EXPECT_EQ(recorded_column, 3);  // macroblock coordinates, not samples
    EXPECT_EQ(recorded_row, 2);
    int handle = 0;
    ctx.aq_handles[0] = &handle;
    ctx.aq_mb_qp = adapted_qp;
    EXPECT_EQ(mb_get_qp(slice.get(), &ctx), 15);
}

}  // namespace

namespace {

// Features larger than a macroblock, panning right by `step` samples per
// picture.
yuv_frame panned_frame(int w, int h, int n, int step) {
    yuv_frame f;
    f.resize(w, h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const double x = c - step * n + 200;
            f.y[r * w + c] = static_cast<uint8_t>(128 + 60 * std::sin(x / 23.0 + r / 31.0) +
                                                  50 * std::cos(r / 19.0 - x / 47.0));
        }
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) f.u[r * (w / 2) + c] = f.v[r * (w / 2) + c] = 128;
    return f;
}

// Macroblocks of the P pictures whose vector is the pan.
int pan_found(bool coarse) {
    const int w = 320, h = 192, step = 32;
    orvh_enc_params p = small_params(1);
    p.width = w;
    p.height = h;
    analysis_encoder enc(p);
    if (coarse) {
        EXPECT_EQ(enc.use_coarse_start(), 0);
    }
    int found = 0;
    enc.instead = [&](forced_mb& f, mb_analysis_ctx& ctx) {
        if (f.slice_type == 0) {
            mb_analyse_intra(f.slice, &ctx);
            return;
        }
        mb_analyse_p_search(f.slice, &ctx);
        if (f.mb->mv_l0[0] == mv_pack(-4 * step, 0)) ++found;
    };
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(enc.code_picture(panned_frame(w, h, n, step), n == 0, 26), 0);
    return found;
}

}  // namespace

// A pan of 32 samples per picture is mostly beyond what a search from (0, 0)
// finds on this content; started from the pre-analysis motion it is found
// wherever the pre-analysis saw it.
TEST(MbAnalysisInter, CoarseStartFollowsTheInputMotion) {
    const int without = pan_found(false), with = pan_found(true);
    EXPECT_GT(with, without);
    EXPECT_GT(with, 2 * without) << without;
}
