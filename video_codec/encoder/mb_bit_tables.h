// Code lengths of macroblock-header syntax that the rate-distortion decision
// reads instead of writing: the constant part of the MB coding context's bit
// tables. Every length equals what the CAVLC writers spend.
#pragma once

#include <cstdint>

namespace vcodec {

struct enc_mb_bit_tables {
    const uint8_t* se_length_by_value;  // index -127..128 (pointer to entry 0)
    const uint8_t* ue_length;           // 0..255
    const uint8_t* se_len;              // by magnitude 0..255 (the length of +k)
    const uint8_t* mb_type_bits_table[4];
    uint8_t mb_type_bits_16x16[3];  // B: list 0, list 1, bi
    uint8_t mb_type_bits_16x8[9];   // [3 x second direction + first direction]
    uint8_t mb_type_bits_8x16[9];
    uint8_t mb_type_bits_8x8[3];  // B_8x8; mb_type 0; 1
    uint8_t b_sub_mb_type[4][3];  // sub_mb_type by shape (8x8, 8x4, 4x8, 4x4) and direction
    uint8_t cbp_bits_inter[48];
    uint8_t cbp_bits_intra[48];
    uint8_t qp_delta_bits;
    // Reference-index lengths per list, filled per slice; the pointers
    // designate entry 0 (entry -1 lies before it).
    uint8_t ref_bits_l0_entries[34];
    uint8_t ref_bits_l1_entries[34];
    uint8_t* ref_bits_l0;
    uint8_t* ref_bits_l1;
    // Vector-difference lengths the searches leave per macroblock, by the
    // mb_type tables' indexing.
    uint8_t mvd_bits_16x16[3];
    uint8_t mvd_bits_16x8[9];
    uint8_t mvd_bits_8x16[9];
    // Per macroblock: mb_type, vector and reference-index bits of each
    // candidate, shaped and indexed as the mb_type tables.
    uint8_t* mode_bits_table[4];
    uint8_t mode_bits_16x16[3];
    uint8_t mode_bits_16x8[9];
    uint8_t mode_bits_8x16[9];
    uint8_t mode_bits_8x8[3];
};

// B mb_type of two partitions (base 4: 16x8, 5: 8x16) with directions
// first and second (0 list 0, 1 list 1, 2 both).
int b_two_partition_type(int base, int first, int second);

// Fills the constant part; the tables' pointers designate this record's
// arrays (a copied record is initialised again).
void mb_bit_tables_init(enc_mb_bit_tables* t);

}  // namespace vcodec
