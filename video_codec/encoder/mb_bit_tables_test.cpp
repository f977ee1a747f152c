#include "video_codec/encoder/mb_bit_tables.h"

#include <gtest/gtest.h>

#include <vector>

#include "video_codec/encoder/cavlc_writer.h"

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

}  // namespace
