// Edge filters of the H.264 in-loop deblocking filter (clauses 8.7.2.3 and
// 8.7.2.4) for 8-bit luma and 4:2:0 chroma, working in place on picture
// planes. Callers go through the filter table; set-up fills it with the
// portable forms, and faster forms may replace slots only when they write
// exactly the same samples.
#pragma once

#include <cstdint>

namespace vcodec {

// The filter indices of one MB and one colour plane, already clipped to 0..51.
// A filter gets the address of the (indexA, indexB) pair of the first edge it
// filters: vertical filters find the inner pair right after it, horizontal
// filters right before it.
enum deblock_index_slot {
    index_a_left = 0,
    index_b_left = 1,
    index_a_inner = 2,
    index_b_inner = 3,
    index_a_top = 4,
    index_b_top = 5,
};
struct deblock_indices {
    uint8_t pair[6];  // by deblock_index_slot
};

// Boundary strengths of one edge: byte j (bits 8j..8j+7) is segment j, top
// to bottom for a vertical edge, left to right for a horizontal one. 0 skips
// the whole edge.
typedef uint32_t bs_word;
enum : uint32_t { BS_WORD_STRONG = 0x04040404u };

// bS 4 on every line covered.
typedef void (*deblock_strong_fn)(uint8_t* pix, int32_t stride, const uint8_t* idx);
// bS 1..3 per segment, from `bs` (one word per edge filtered).
typedef void (*deblock_normal_fn)(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                  const bs_word* bs);
// The same edges of both chroma planes of an MB, whose strengths and indices
// agree (the Cb and Cr QP offsets are equal): thresholds worked out once.
typedef void (*deblock_normal_pair_fn)(uint8_t* cb, uint8_t* cr, int32_t stride, const uint8_t* idx,
                                       const bs_word* bs);

struct deblock_filters {
    deblock_strong_fn luma_vert_strong;              // 0: one edge, 16 lines
    deblock_normal_fn luma_vert_normal;              // 1: columns 0, 4, 8, 12
    deblock_strong_fn luma_horz_strong;              // 2: one edge, 16 lines
    deblock_normal_fn luma_horz_normal;              // 3: rows 0, 4, 8, 12
    deblock_strong_fn chroma_vert_strong;            // 4: one edge, 8 lines
    deblock_strong_fn chroma_horz_strong;            // 5: one edge, 8 lines
    deblock_normal_fn chroma_horz_normal;            // 6: rows 0, 4
    deblock_normal_fn chroma_vert_normal;            // 7: columns 0, 4
    deblock_strong_fn luma_vert_strong_half;         // 8: one edge, 8 lines
    deblock_normal_fn luma_vert_normal_half;         // 9: one edge, 8 lines
    deblock_strong_fn chroma_vert_strong_half;       // 10: one edge, 4 lines
    deblock_normal_fn chroma_vert_normal_half;       // 11: one edge, 4 lines
    deblock_normal_pair_fn chroma_horz_normal_pair;  // 12: slot 6 on Cb and Cr
    deblock_normal_pair_fn chroma_vert_normal_pair;  // 13: slot 7 on Cb and Cr
};

// The portable forms. Normal filters treat a bS byte above 3 as 3 (their
// callers route bS 4 to the strong filters).
void filter_luma_vert_strong(uint8_t* pix, int32_t stride, const uint8_t* idx);
void filter_luma_vert_normal(uint8_t* pix, int32_t stride, const uint8_t* idx, const bs_word* bs);
void filter_luma_horz_strong(uint8_t* pix, int32_t stride, const uint8_t* idx);
void filter_luma_horz_normal(uint8_t* pix, int32_t stride, const uint8_t* idx, const bs_word* bs);
void filter_chroma_vert_strong(uint8_t* pix, int32_t stride, const uint8_t* idx);
void filter_chroma_horz_strong(uint8_t* pix, int32_t stride, const uint8_t* idx);
void filter_chroma_horz_normal(uint8_t* pix, int32_t stride, const uint8_t* idx, const bs_word* bs);
void filter_chroma_vert_normal(uint8_t* pix, int32_t stride, const uint8_t* idx, const bs_word* bs);
void filter_luma_vert_strong_half(uint8_t* pix, int32_t stride, const uint8_t* idx);
void filter_luma_vert_normal_half(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                  const bs_word* bs);
void filter_chroma_vert_strong_half(uint8_t* pix, int32_t stride, const uint8_t* idx);
void filter_chroma_vert_normal_half(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                    const bs_word* bs);
void filter_chroma_horz_normal_pair(uint8_t* cb, uint8_t* cr, int32_t stride, const uint8_t* idx,
                                    const bs_word* bs);
void filter_chroma_vert_normal_pair(uint8_t* cb, uint8_t* cr, int32_t stride, const uint8_t* idx,
                                    const bs_word* bs);

// Fills every slot with its portable form, then with the faster forms that
// cpu_flags (CPU_* bits) allow; 0 gives the portable forms only.
void deblock_filters_init(uint32_t cpu_flags, deblock_filters* table);

// The process-wide table, holding the portable forms from load on.
extern deblock_filters deblock_filter_table;

// Installs the faster forms the processor allows into deblock_filter_table.
// The codec's kernel set-up calls it whenever an encoder or decoder opens; the
// table is written only by the first call, so instances already filtering
// never see it change (and a first call with 0 keeps the portable forms).
void deblock_install_simd_filters(uint32_t cpu_flags);

}  // namespace vcodec
