// Constant tables of ITU-T Rec. H.264 used by the decoder's CAVLC readers,
// macroblock layer and residual placement.
#pragma once

#include <cstdint>

namespace vcodec {

// One entry of a VLC lookup table of two levels: the first 256 entries are
// indexed by a window's top 8 bits; a code longer than 8 bits continues in a
// block of 256 entries indexed by the next 8. len: the code's full length
// and `value` its result; len 0: no code; len VLC_ESCAPE: the code continues
// in block `value` (entries 256 * value onwards).
struct vlc_entry {
    uint8_t len;
    uint8_t value;
};

enum : uint8_t { VLC_INVALID = 0xFF, VLC_ESCAPE = 0xFF };

// Lookup tables of the CAVLC readers, built once from the code tables of
// clause 9.2 (thread-safe, on first use).
// Each table in place, with room for the blocks its longest codes need: a
// reader finds a table at a fixed offset instead of through a pointer.
struct cavlc_vlc_tables {
    // coeff_token (Table 9-5): classes 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8;
    // [3] the chroma DC table (nC = -1). Value TrailingOnes * 32 + TotalCoeff.
    vlc_entry coeff_token[4][9 * 256];
    vlc_entry total_zeros[16][3 * 256];       // TotalCoeff 1..15 (Tables 9-7, 9-8)
    vlc_entry total_zeros_chroma_dc[4][256];  // TotalCoeff 1..3 (Table 9-9a)
    vlc_entry run_before[8][2 * 256];         // zerosLeft 1..6, 7 = above 6 (Table 9-10)
};
const cavlc_vlc_tables& cavlc_tables();

// The same code tables as code words, for the encoder's CAVLC writers. A
// word of length 0 has no code.
struct vlc_code_word {
    uint8_t length;
    uint16_t bits;  // right-aligned
};
struct cavlc_code_words {
    vlc_code_word coeff_token[4][4][17];  // [class 0..2, 3 chroma DC][TrailingOnes][TotalCoeff]
    vlc_code_word total_zeros[16][16];    // [TotalCoeff 1..15][total_zeros]
    vlc_code_word total_zeros_chroma_dc[4][4];  // [TotalCoeff 1..3][total_zeros]
    vlc_code_word run_before[8][15];            // [zerosLeft 1..6, 7 = above 6][run_before]
};
const cavlc_code_words& cavlc_words();

// Decodes one code of a lookup table from a left-aligned bit window (at least
// as many valid bits as the longest code, at most 16); returns the value and
// sets *length (0 for no code).
inline int vlc_lookup(const vlc_entry* table, uint32_t window, int* length) {
    vlc_entry e = table[window >> 24];
    if (e.len == VLC_ESCAPE) e = table[256 * e.value + ((window >> 16) & 0xff)];
    *length = e.len;
    return e.len != 0 ? int{e.value} : int{VLC_INVALID};
}

// coeff_token class by nC 0..16: 0, 0, 1, 1, 2, 2, 2, 2, then 3 (6-bit FLC).
extern const uint8_t coeff_token_class[17];
// suffixLength thresholds for suffixLength 0..6 (6 is the largest: never exceeded).
extern const int32_t level_suffix_threshold[7];

// coded_block_pattern by codeNum (Table 9-4): [codeNum][0 Intra_4x4/8x8, 1 Inter].
extern const uint8_t cbp_map_chroma[48][2];  // chroma_format_idc 1, 2
extern const uint8_t cbp_map_mono[48][2];    // chroma_format_idc 0 (16 rows, then zeros)

// Raster position of each scan index (clauses 8.5.6, 8.5.7).
extern const uint8_t zigzag4x4[16];
extern const uint8_t field_scan4x4[16];
extern const uint8_t zigzag8x8[64];
extern const uint8_t field_scan8x8[64];

// luma4x4BlkIdx to the block's column and row in the MB (clause 6.4.3).
extern const uint8_t luma4x4_x[16];
extern const uint8_t luma4x4_y[16];
// Raster number (4y + x) of luma4x4BlkIdx k, and the inverse.
extern const uint8_t luma4x4_raster[16];
extern const uint8_t raster_to_luma4x4[16];

// qP / 6 and qP % 6 for qP 0..51.
extern const uint8_t qp_div6[52];
extern const uint8_t qp_mod6[52];

}  // namespace vcodec
