// In-loop deblocking of pictures filtered MB by MB in raster order: frame
// pictures without MBAFF, and field pictures filtered as pictures of their
// own (H.264 clause 8.7). Encoder and decoder share it.
//
// Per MB row (or the part of it inside a run) three passes run: the boundary
// strengths (compute_row_bs_p / compute_row_bs_b, packed into a strength
// stream), the filter indices of the MBs with an edge to filter
// (compute_row_indices), and the row filter (filter_mb_row), which calls the
// edge filters of deblock_filter.h.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"
#include "video_codec/common/deblock/deblock_filter.h"

namespace vcodec {

enum deblock_status : int {
    DEBLOCK_ERR_ARGS = -70,  // null context/records, picture wider than the context, bad run
};

// The leading fields of a slice header that the filter reads; one record per
// slice of the picture, indexed by slice_num >> 1.
struct slice_filter_rec {
    uint8_t slice_type;
    uint8_t field_pic_flag;  // bit 0: field_pic_flag
    uint8_t bottom_field_flag;
    uint8_t disable_deblocking_filter_idc;  // 0 all edges, 1 none, 2 not across slices
    int8_t filter_offset_a;                 // slice_alpha_c0_offset_div2 x 2
    int8_t filter_offset_b;                 // slice_beta_offset_div2 x 2
    int8_t slice_qp;
    // The reference ids of the slice's own lists 0 and 1 (index -1 readable),
    // or null where the picture's tables stand for every slice. Slices of one
    // picture may order their lists differently; an edge between two slices
    // compares the pictures each side's own list names.
    const int32_t* ref_ids[2];
};

slice_filter_rec slice_filter_rec_from_header(const slice_header* h);

// Strength stream: per MB either four words or nothing (inside a skip
// marker). Each word holds two edges as nibbles, byte j = segment j: word 0
// vertical edges 0 (low) and 1 (high), word 1 vertical 2 and 3, word 2
// horizontal 0 and 1, word 3 horizontal 2 and 3. A marker has bit 31 set and
// counts, in its low 16 bits, consecutive MBs with nothing to filter.
enum : uint32_t { BS_MARKER = 0x80000000u };

// What the index and strength passes work on, for one row or run.
struct deblock_row_ctx {
    const mb_info* cur;     // first MB of the run (its left neighbour is cur - 1)
    const mb_info* last;    // last MB of the run, inclusive
    const mb_info* above;   // MB directly above cur, or null in the top row
    uint32_t* bs_out;       // stream write position; the word before it is 0 or a marker
    const uint32_t* bs_in;  // the run's strength stream for the index pass, or null
    deblock_indices* idx_y;
    deblock_indices* idx_cb;
    deblock_indices* idx_cr;
    int32_t cb_qp_offset;
    int32_t cr_qp_offset;
    int32_t field_pic;        // 1 when the picture is a field
    uint32_t left_avail;      // 0 or all ones: cur's left MB edge may be filtered
    const int32_t* ids_p_l0;  // reference ids of the picture (index -1 readable), or null;
                              // a slice record's own tables take their place
    const int32_t* ids_b_l0;
    const int32_t* ids_b_l1;
    const slice_filter_rec* slice_recs;
    int32_t num_slice_recs;
    int32_t single_rec;  // every MB uses slice_recs[0]
};

// What filter_mb_row works on.
struct deblock_row_job {
    deblock_indices* idx_y;
    deblock_indices* idx_cb;
    deblock_indices* idx_cr;
    const uint32_t* bs_in;  // start of the row's strength stream
    bs_word* bs_words;      // eight unpack words
    int32_t stride_y;
    int32_t stride_c;
    uint8_t* row_y;  // top-left samples of the first MB of the run
    uint8_t* row_cb;
    uint8_t* row_cr;
    int32_t mb_count;
};

struct mbaff_kept_motion;

// Work area of one filtering thread, sized for a maximum picture width and
// allocated once, when the owner (encoder or decoder instance, worker) opens.
struct deblock_context {
    void* work;
    int32_t max_mbs_per_row;
    bs_word* bs_words;    // 8 unpack words
    uint32_t* bs_stream;  // after one word that stays 0
    deblock_indices* idx_y;
    deblock_indices* idx_cb;
    deblock_indices* idx_cr;
    // The motion of the MBs of the last MBAFF pair row filtered (two per
    // column), which the row below compares with, and whose row of which
    // picture and MB array it is (null picture: none).
    mbaff_kept_motion* mbaff_kept;
    const void* mbaff_kept_pic;
    const void* mbaff_kept_mbs;
    int32_t mbaff_kept_row;
};

// Forgets the motion the last MBAFF pair row filtered kept: its MBs are
// being decoded again.
inline void deblock_forget_kept_motion(deblock_context* dctx) { dctx->mbaff_kept_pic = nullptr; }

// Size of the work area for rows of mbs_per_row MBs (exposed for tests).
size_t deblock_work_size(int32_t mbs_per_row);
// 0, DEBLOCK_ERR_ARGS for a width below 16, or CODEC_ERR_NO_MEMORY (the
// context then holds no area and every filtering call refuses).
int deblock_open(deblock_context* dctx, int32_t max_luma_width);
// Frees the area; a closed or never opened context is a no-op.
void deblock_close(deblock_context* dctx);

// Filters every MB of slice->cur_pic (planes, strides and reference-id tables)
// using slice->mb_array, pic_width, pic_height and pps. slice_recs holds
// num_recs records; with single_rec every MB uses slice_recs[0]. MBs whose
// slice_num is negative or names no record are left unfiltered, and so are
// the edges they share with their neighbours. 0 or DEBLOCK_ERR_ARGS.
int deblock_frame(deblock_context* dctx, const slice_context* slice,
                  const slice_filter_rec* slice_recs, int32_t num_recs, int32_t single_rec);
// Filters MBs first_mb .. first_mb + count - 1 (addresses in mb_array); the run
// may start and end anywhere in a row. count < 1 returns 0 at once. A picture
// filtered in runs, run after run in raster order, equals one deblock_frame.
int deblock_mb_range(deblock_context* dctx, const slice_context* slice,
                     const slice_filter_rec* slice_recs, int32_t num_recs, int32_t first_mb,
                     int32_t count, int32_t single_rec);

// MBAFF frames (deblock_mbaff.cpp): filters pair rows first_row ..
// first_row + rows - 1 of slice->cur_pic, the frame whose frame pairs keep
// their MBs in slice->mb_array (MB rows 2y, 2y + 1) and whose field pairs in
// mb_array_top_field and mb_array_bottom_field (pair raster order). Rows are
// filtered whole, in order; records and unfiltered MBs as for deblock_frame.
// 0 or DEBLOCK_ERR_ARGS.
int deblock_mbaff_rows(deblock_context* dctx, const slice_context* slice,
                       const slice_filter_rec* slice_recs, int32_t num_recs, int32_t first_row,
                       int32_t rows, int32_t single_rec);

// The passes (exposed for tests and for the MBAFF filtering).
// Index records of the run's MBs, one per plane; with bs_in set, only of
// those that the strength stream does not skip.
void compute_row_indices(deblock_row_ctx* ctx);
// Strength stream of the run, written from bs_out on; bs_out is left after
// the last word written. The driver calls the B form when the run's first MB
// belongs to a B slice. Both forms compare references and vector counts as
// clause 8.7.2.1 requires for any pair of slice kinds (list 1 of P-slice MBs
// is never read), so a run mixing P and B slices needs no hand-over between
// them and both give the same stream.
void compute_row_bs_p(deblock_row_ctx* ctx);
void compute_row_bs_b(deblock_row_ctx* ctx);
void filter_mb_row(const deblock_row_job* job);

// Read the stream entry at *pos. A marker returns its count and advances one
// word; four words return 0, advance four words and write the unpacked words:
// luma vertical edges 0..3 then horizontal 0..3; chroma vertical 0, 1 then
// horizontal 0, 1 (the low nibbles of the four words).
int unpack_bs_luma(bs_word* words, const uint32_t** pos);
int unpack_bs_chroma(bs_word* words, const uint32_t** pos);

}  // namespace vcodec
