// The encoder's forward 4x4 transform and quantisation (the integer form of
// H.264 quantisation: a multiplier per position and QP % 6, a shift of
// 15 + QP / 6, a rounding offset by class), the DC transforms of Intra 16x16
// luma and chroma, and the scans into run-level lists. Portable forms; the two
// 4x4 kernels sit in slots 45 and 46 of the encoder kernel table.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

namespace vcodec {

// One class of forward multipliers: six sets (QP % 6) of 16, the multiplier of
// coefficient (row v, column h) at entry 4h + v.
typedef const int32_t (*quant_mul_class)[16];

// The largest level magnitude a CAVLC escape carries without level_prefix
// above 15; quantisers clamp to it outside High profile.
enum { QUANT_LEVEL_LIMIT_CAVLC = 2063, QUANT_LEVEL_UNLIMITED = 0x7FFF };

// Coefficients of one residual block (rows 16 samples apart) quantised into
// `coef` (raster order). Non-zero when a level is non-zero.
typedef int (*quant_4x4_fn)(int16_t* coef, const int16_t* residual, int qp, int intra,
                            quant_mul_class mul, int level_limit);
// Two side-by-side blocks into coef[0..15] and coef[16..31]. With `dc` (two
// destinations) the unquantised DC goes there and stays in position 0, and only
// the 15 AC levels are quantised. Bit 0: the left block has a non-zero level,
// bit 1 the right one.
typedef int (*quant_4x4_pair_fn)(int16_t* coef, const int16_t* residual, int qp, int intra,
                                 int16_t* const* dc, quant_mul_class mul, int level_limit);

int quant_4x4(int16_t* coef, const int16_t* residual, int qp, int intra, quant_mul_class mul,
              int level_limit);
int quant_4x4_pair(int16_t* coef, const int16_t* residual, int qp, int intra, int16_t* const* dc,
                   quant_mul_class mul, int level_limit);
// Intra 16x16 luma DC: Hadamard of the 16 DC values (raster order of their
// blocks), halved, quantised with twice the intra offset and shift 16 + QP / 6.
int quant_luma_dc(int16_t* levels, const int16_t* dc, int qp, quant_mul_class mul, int level_limit);
// Chroma DC of one component (c00, c01, c10, c11), shift 16 + QPc / 6.
int quant_chroma_dc(int16_t* levels, const int16_t* dc, int qpc, int intra, quant_mul_class mul,
                    int level_limit);

// Forward core transform of a 4x4 residual block (rows `stride` apart).
void forward_4x4(int16_t* coef, const int16_t* residual, int stride);
// The rounding offset of 4x4 blocks for QP / 6: 2^(15 + q) / 3 intra, / 6 inter.
int32_t quant_offset_4x4(int qp_div6, int intra);

// One class of 8x8 multipliers: six sets (QP % 6) of 64, the multiplier of
// coefficient (row v, column h) at entry 8h + v.
typedef const int32_t (*quant_mul8x8_class)[64];

// Forward 8x8 integer transform of a residual block (rows `stride` apart):
// rows first, kept as 16-bit values, then columns.
void forward_8x8(int16_t* coef, const int16_t* residual, int stride);
// An 8x8 residual block (rows 16 samples apart) transformed and quantised
// into `coef` (raster order) with shift 16 + QP / 6 and the rounding offset
// of `intra`. Non-zero when a level is non-zero. The rounding class comes
// before QP.
int quant_8x8(int16_t* coef, const int16_t* residual, int intra, int qp, quant_mul8x8_class mul,
              int level_limit);
// The rounding offset of 8x8 blocks for QP / 6: a third of a step (intra)
// or a sixth (inter), at shift 16 + QP / 6.
int32_t quant_offset_8x8(int qp_div6, int intra);

// Run-level lists; the number of levels. `scan` gives the raster index of each
// scan position. The AC form starts at scan position 1; the clipped form
// enters levels of magnitude 2048 and more as +-2048.
int scan_levels(const int16_t* coef, const uint8_t* scan, int32_t* levels, int32_t* runs);
int scan_levels_ac(const int16_t* coef, const uint8_t* scan, int32_t* levels, int32_t* runs);
int scan_levels_clipped(const int16_t* coef, const uint8_t* scan, int32_t* levels, int32_t* runs);

// Run-level list of 8x8 scan positions first, first + step, ... below 64
// (step 1: the whole block; step 4: one of the four interleaved lists that
// CAVLC codes as 4x4 blocks).
int scan_levels_8x8(const int16_t* coef, const uint8_t* scan, int first, int step, int32_t* levels,
                    int32_t* runs);

// Reconstruction, as a decoder dequantises (H.264 8.5.10 to 8.5.12.1) with
// `scale` the LevelScale4x4 class of the block: a 4x4 block's levels in place
// (position 0 kept when `keep_dc`), the Intra 16x16 DC levels into the DC of
// each block (`dc_out`, raster order of the blocks) and the chroma DC.
void dequant_4x4(int16_t* coef, int qp, const int32_t (*scale)[16], int keep_dc);
void dequant_luma_dc(int16_t* dc_out, const int16_t* levels, int qp, const int32_t (*scale)[16]);
void dequant_chroma_dc(int16_t* dc_out, const int16_t* levels, int qpc, const int32_t (*scale)[16]);
// An 8x8 block's levels in place (H.264 8.5.13.1), `scale` LevelScale8x8.
void dequant_8x8(int16_t* coef, int qp, const int32_t (*scale)[64]);

// The encoder's quantisation tables of one encoder: forward multipliers
// (column-major) and dequantisation scales (raster) of the eight lists.
struct enc_quant_tables {
    int32_t quant_mul4x4[6][6][16];
    int32_t quant_mul8x8[2][6][64];
    scaling_table_set dequant;
};
// From lists in transmission (zig-zag) order as the parameter-set records
// hold them; a weight of 0 counts as 16.
void build_quant_tables_4x4(enc_quant_tables* t, const uint8_t* const lists[8]);
void build_quant_tables_8x8(enc_quant_tables* t, const uint8_t* const lists[8]);
// The standard multipliers MF for QP % 6 and 4x4 position class / 8x8 class.
extern const int32_t quant_mf4x4[6][3];
extern const int32_t quant_mf8x8[6][6];

}  // namespace vcodec
