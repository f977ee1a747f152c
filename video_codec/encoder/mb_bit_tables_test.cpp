#include "video_codec/encoder/mb_bit_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "video_codec/encoder/cavlc_writer.h"
#include "video_codec/encoder/mb_analysis.h"
#include "video_codec/encoder/mb_coder.h"
#include "video_codec/encoder/mb_rd.h"

using namespace vcodec;

namespace {

// Bits the CAVLC writers spend on one element.
template <typename Write>
int64_t bits_of(int slice_type, Write write) {
    std::vector<uint8_t> buffer(64);
    enc_cavlc_writer w{};
    bw_init(&w.bw, buffer.data(), static_cast<int32_t>(buffer.size()));
    cavlc_writer_start(&w, slice_type);
    write(&w);
    return bw_bits_written(&w.bw);
}

TEST(EncMbBitTablesTest, LengthsEqualTheBitsWritten) {
    enc_mb_bit_tables t{};
    mb_bit_tables_init(&t);
    EXPECT_EQ(t.cbp_bits_inter[0], 1);
    EXPECT_EQ(t.cbp_bits_inter[47], 7);
    EXPECT_EQ(t.cbp_bits_intra[47], 1);
    EXPECT_EQ(t.cbp_bits_intra[0], 5);
    for (int cbp = 0; cbp < 48; ++cbp)
        for (int intra = 0; intra < 2; ++intra)
            EXPECT_EQ(bits_of(1,
                              [&](enc_cavlc_writer* w) {
                                  w->intra = intra;
                                  cavlc_write_cbp(w, cbp);
                              }),
                      intra ? t.cbp_bits_intra[cbp] : t.cbp_bits_inter[cbp])
                << cbp;
    const uint8_t k16x16[3] = {3, 3, 5};
    const uint8_t k16x8[9] = {5, 7, 9, 7, 5, 9, 7, 7, 9};
    const uint8_t k8x16[9] = {5, 7, 9, 7, 7, 9, 7, 9, 9};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.mb_type_bits_16x16[i], k16x16[i]);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(t.mb_type_bits_16x8[i], k16x8[i]) << i;
        EXPECT_EQ(t.mb_type_bits_8x16[i], k8x16[i]) << i;
    }
    // The B mb_type lengths are the writer's (mb_skip_run 0 costs one more bit).
    for (int mb_type = 1; mb_type <= 3; ++mb_type)
        EXPECT_EQ(bits_of(2, [&](enc_cavlc_writer* w) { cavlc_write_mb_type(w, mb_type); }),
                  1 + t.mb_type_bits_16x16[mb_type - 1]);
    EXPECT_EQ(bits_of(2, [](enc_cavlc_writer* w) { cavlc_write_mb_type(w, 22); }),
              1 + t.mb_type_bits_8x8[0]);
    EXPECT_EQ(bits_of(1, [](enc_cavlc_writer* w) { cavlc_write_mb_type(w, 1); }),
              1 + t.mb_type_bits_8x8[1]);
    // mb_qp_delta of every QP change, as wrapped by the writer.
    for (int v = -51; v <= 51; ++v) {
        const int wrapped = v < -26 ? v + 52 : v > 25 ? v - 52 : v;
        EXPECT_EQ(bits_of(1, [&](enc_cavlc_writer* w) { cavlc_write_mb_qp_delta(w, v); }),
                  t.se_length_by_value[wrapped])
            << v;
    }
    for (int k = 0; k < 256; ++k) {
        const int16_t mvd[2] = {static_cast<int16_t>(k), 0};
        EXPECT_EQ(bits_of(1, [&](enc_cavlc_writer* w) { cavlc_write_mvd(w, mvd); }),
                  t.se_len[k] + 1);
        if (k <= 128) {
            EXPECT_EQ(t.se_length_by_value[k], t.se_len[k]);
        }
        if (k <= 127) {
            EXPECT_EQ(t.se_length_by_value[-k], bw_se_length(-k));
        }
        EXPECT_EQ(bits_of(0, [&](enc_cavlc_writer* w) { cavlc_write_ue(w, k); }), t.ue_length[k]);
    }
    EXPECT_EQ(t.qp_delta_bits, 1);
    EXPECT_EQ(t.b_sub_mb_type[3][2], 12);

    // A copy initialised again designates its own tables.
    enc_mb_bit_tables copy = t;
    mb_bit_tables_init(&copy);
    EXPECT_EQ(copy.mb_type_bits_table[1], copy.mb_type_bits_16x8);
    EXPECT_NE(copy.mb_type_bits_table[1], t.mb_type_bits_table[1]);
}

// The work buffers lie inside the context they were prepared for, each on
// its alignment, none overlapping another, in the roles of the slots; a
// copy prepared again uses its own storage and tables.
void expect_work_buffers_of(const enc_mb_coder& c) {
    const auto* begin = c.work_storage;
    const auto* end = c.work_storage + sizeof c.work_storage;
    struct area {
        const uint8_t* at;
        int bytes, alignment;
    };
    std::vector<area> areas;
    for (int set = 0; set < 2; ++set)
        for (int d = 0; d < 3; ++d) {
            areas.push_back({c.luma_pred[set][d], MB_WORK_LUMA_BYTES, 16});
            areas.push_back({c.chroma_pred[set][d], MB_WORK_CHROMA_BYTES, 16});
        }
    areas.push_back({c.luma_pred_active[3], MB_WORK_LUMA_BYTES, 16});
    areas.push_back({c.chroma_pred_active[3], MB_WORK_CHROMA_BYTES, 16});
    areas.push_back({c.chroma_pred_active[4], MB_WORK_CHROMA_BYTES, 16});
    for (int k = 0; k < 4; ++k)
        areas.push_back(
            {reinterpret_cast<const uint8_t*>(c.residual[k]), MB_WORK_RESIDUAL_BYTES, 32});
    ASSERT_EQ(areas.size(), 19u);
    std::sort(areas.begin(), areas.end(), [](const area& a, const area& b) { return a.at < b.at; });
    for (size_t i = 0; i < areas.size(); ++i) {
        EXPECT_GE(areas[i].at, begin);
        EXPECT_LE(areas[i].at + areas[i].bytes, end);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(areas[i].at) % uintptr_t(areas[i].alignment), 0u);
        if (i > 0) {
            EXPECT_LE(areas[i - 1].at + areas[i - 1].bytes, areas[i].at) << i;
        }
    }
    for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(c.luma_pred_active[d], c.luma_pred[0][d]);
        EXPECT_EQ(c.luma_pred_other[d], c.luma_pred[1][d]);
        EXPECT_EQ(c.chroma_pred_active[d], c.chroma_pred[0][d]);
        EXPECT_EQ(c.chroma_pred_other[d], c.chroma_pred[1][d]);
    }
    EXPECT_EQ(c.luma_pred_other[3], c.luma_pred_active[3]);
    EXPECT_EQ(c.chroma_pred_other[3], c.chroma_pred_active[3]);
    EXPECT_EQ(c.chroma_pred_other[4], c.chroma_pred_active[4]);
    // The buffers of one kind follow each other at their room.
    EXPECT_EQ(c.luma_pred[1][0] - c.luma_pred[0][0], 3 * MB_WORK_LUMA_BYTES);
    EXPECT_EQ(c.chroma_pred_active[4] - c.chroma_pred[0][0], 7 * MB_WORK_CHROMA_BYTES);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(c.residual[3]) -
                  reinterpret_cast<const uint8_t*>(c.residual[0]),
              3 * MB_WORK_RESIDUAL_BYTES);
    EXPECT_EQ(c.bits.mb_type_bits_table[2], c.bits.mb_type_bits_8x16);
    EXPECT_EQ(c.bits.mode_bits_table[3], c.bits.mode_bits_8x8);
    EXPECT_EQ(c.bits.ref_bits_l0, c.bits.ref_bits_l0_entries + 1);
    EXPECT_EQ(c.bits.ref_bits_l1, c.bits.ref_bits_l1_entries + 1);
    EXPECT_EQ(c.bits.cbp_bits_intra[47], 1);
}

TEST(EncMbWorkBuffers, PreparedInTheirOwnContextAndAgainAfterACopy) {
    auto master = std::make_unique<enc_mb_coder>();
    mbenc_ctx_init(master.get());
    expect_work_buffers_of(*master);
    auto copy = std::make_unique<enc_mb_coder>(*master);
    EXPECT_EQ(copy->residual[0], master->residual[0]);  // still the master's
    mbenc_ctx_init(copy.get());
    expect_work_buffers_of(*copy);

    // The rate-distortion set-up prepares them whenever a level is on.
    const struct {
        int i, p, b;
        bool prepared;
    } cases[] = {{0, 0, 0, false}, {1, 0, 0, true}, {0, 2, 0, true}, {0, 0, 3, true}};
    for (const auto& c : cases) {
        auto coder = std::make_unique<enc_mb_coder>();
        mb_analysis_ctx ctx{};
        mb_rd_configure(&ctx, coder.get(), c.i, c.p, c.b);
        EXPECT_EQ(coder->residual[0] != nullptr, c.prepared) << c.i << c.p << c.b;
        if (c.prepared) expect_work_buffers_of(*coder);
    }
}

}  // namespace
