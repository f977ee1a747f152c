// Frame or field coding of a macroblock pair in macroblock-adaptive frames:
// a cheap luma test picks the structure worth analysing (or both are
// analysed), the structure whose two macroblocks cost less wins, and all
// four records of the pair carry the decided mb_field_decoding_flag.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"
#include "video_codec/common/enc_pixel/cost.h"

namespace vcodec {

struct mb_analysis_ctx;

// The cost of a structure that was not analysed.
constexpr int32_t PAIR_NOT_ANALYSED = 6400000;
// high_compression_mode bit: every pair analyses both structures.
constexpr uint32_t PAIR_ANALYSE_BOTH = 0x80;

// The pair's 32 lines from `p` (16 samples wide, row stride `stride`):
// field-likely when the lines of one field differ less from each other
// than the two fields differ, by a small margin. The test also reads the
// line below the pair, 16 samples at `below`: p + 32 * stride, or a copy of
// that line; null at the bottom of the picture, where the pair's last line
// stands in.
// Exactly one of the outputs is 1; returns frame-likely.
int mbaff_field_pretest(const uint8_t* p, int32_t stride, const uint8_t* below, pixel_cost_fn sad16,
                        int* frame_likely, int* field_likely);

// The source line below the pair at column px, pair row pr of the slice's
// current frame, as the pre-test reads it: null below the picture, the run's
// copy where the pair below belongs to a run coding beside this one.
const uint8_t* mbaff_pair_line_below(const slice_context* slice, const mb_analysis_ctx* ctx, int px,
                                     int pr);

// The four records of the pair at column px, pair row pr: frame top and
// bottom, field top and bottom.
struct mbaff_pair_records {
    mb_info* frame[2];
    mb_info* field[2];
};
mbaff_pair_records mbaff_pair_records_of(const slice_context* slice, int px, int pr);

// The analyses of one structure, the sync of the other structure's search
// records, and the SAD kernel of the pre-test.
struct mbaff_pair_analyses {
    // Analyses both macroblocks of the pair in one structure (field 1 or
    // frame 0): their costs into top and bottom, their sum returned. Null
    // when the caller only asks for the pre-test's structure: that structure
    // wins unanalysed.
    int32_t (*analyse)(void* user, slice_context* slice, mb_analysis_ctx* ctx, int* list_mode,
                       uint32_t hc_flags, int field, int32_t* top, int32_t* bottom);
    // Brings the search records of the structure not analysed up to date:
    // x and y are the pair's column and its row in the analysed structure's
    // other form (frame row after a field analysis, field row after a frame
    // analysis).
    void (*sync_other)(void* user, slice_context* slice, mb_analysis_ctx* ctx, int x, int y,
                       int analysed_is_field);
    pixel_cost_fn sad16;
    void* user;
};

// The decision for the pair at column px, pair row pr of the slice's
// current frame: the I entry returns PAIR_NOT_ANALYSED and changes nothing
// for an inter slice, the P and B entries for an I slice. Otherwise the pair's four
// records carry the decided flag, the motion-search set (when there is one)
// the winner's two costs, and the winner's total is returned.
int32_t mbaff_pair_decide_i(slice_context* slice, mb_analysis_ctx* ctx, int* list_mode,
                            uint32_t hc_flags, int px, int pr, const mbaff_pair_analyses& a);
int32_t mbaff_pair_decide_p(slice_context* slice, mb_analysis_ctx* ctx, int* list_mode,
                            uint32_t hc_flags, int px, int pr, const mbaff_pair_analyses& a);
int32_t mbaff_pair_decide_b(slice_context* slice, mb_analysis_ctx* ctx, int* list_mode,
                            uint32_t hc_flags, int px, int pr, const mbaff_pair_analyses& a);

// After a pair decision that analysed one structure: the search records of
// the other structure take the pair's 16x16 vectors (the motion-search
// set's pair vectors) for every reference, so the next pairs predict from
// them. x is the pair's column; y its frame row when the field structure was
// analysed, its field row when the frame structure was. The slice's list
// counts are in the analysed structure's form.
void me_pair_sync_other_structure(slice_context* slice, mb_analysis_ctx* ctx, int x, int y,
                                  int field_analysed);

}  // namespace vcodec
