#include "video_codec/encoder/mb_bit_tables.h"

#include "video_codec/decoder/tables.h"
#include "video_codec/encoder/bit_writer.h"

namespace vcodec {

namespace {

struct length_tables {
    uint8_t se_by_value[256];  // values -127..128 at index value + 127
    uint8_t ue[256];
    uint8_t se_by_magnitude[256];
};

length_tables build_lengths() {
    length_tables t{};
    for (int k = 0; k < 256; ++k) {
        t.ue[k] = static_cast<uint8_t>(bw_ue_length(static_cast<uint32_t>(k)));
        t.se_by_magnitude[k] = static_cast<uint8_t>(bw_se_length(k));
        t.se_by_value[k] = static_cast<uint8_t>(bw_se_length(k - 127));
    }
    return t;
}

const length_tables& lengths() {
    static const length_tables tables = build_lengths();
    return tables;
}

}  // namespace

int b_two_partition_type(int base, int first, int second) {
    static const int kPair[3][3] = {{0, 2, 4}, {3, 1, 5}, {6, 7, 8}};  // [first][second] -> k
    return base + 2 * kPair[first][second];
}

void mb_bit_tables_init(enc_mb_bit_tables* t) {
    const length_tables& l = lengths();
    t->se_length_by_value = l.se_by_value + 127;
    t->ue_length = l.ue;
    t->se_len = l.se_by_magnitude;
    for (int d = 0; d < 3; ++d) t->mb_type_bits_16x16[d] = l.ue[1 + d];
    for (int second = 0; second < 3; ++second)
        for (int first = 0; first < 3; ++first) {
            t->mb_type_bits_16x8[3 * second + first] = l.ue[b_two_partition_type(4, first, second)];
            t->mb_type_bits_8x16[3 * second + first] = l.ue[b_two_partition_type(5, first, second)];
        }
    t->mb_type_bits_8x8[0] = l.ue[22];
    t->mb_type_bits_8x8[1] = l.ue[0];
    t->mb_type_bits_8x8[2] = 1;
    static const uint8_t kSub[4][3] = {{1, 2, 3}, {4, 6, 8}, {5, 7, 9}, {10, 11, 12}};
    for (int s = 0; s < 4; ++s)
        for (int d = 0; d < 3; ++d) t->b_sub_mb_type[s][d] = kSub[s][d];
    for (int code = 0; code < 48; ++code) {
        t->cbp_bits_intra[cbp_map_chroma[code][0]] = l.ue[code];
        t->cbp_bits_inter[cbp_map_chroma[code][1]] = l.ue[code];
    }
    t->qp_delta_bits = 1;
    t->mb_type_bits_table[0] = t->mb_type_bits_16x16;
    t->mb_type_bits_table[1] = t->mb_type_bits_16x8;
    t->mb_type_bits_table[2] = t->mb_type_bits_8x16;
    t->mb_type_bits_table[3] = t->mb_type_bits_8x8;
    t->ref_bits_l0 = t->ref_bits_l0_entries + 1;
    t->ref_bits_l1 = t->ref_bits_l1_entries + 1;
    t->mode_bits_table[0] = t->mode_bits_16x16;
    t->mode_bits_table[1] = t->mode_bits_16x8;
    t->mode_bits_table[2] = t->mode_bits_8x16;
    t->mode_bits_table[3] = t->mode_bits_8x8;
}

}  // namespace vcodec
