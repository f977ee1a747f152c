// What the B decision prepares around its motion searches, kept in the
// macroblock coding context of the slice's thread: reference-index code
// lengths per slice, reference penalties per QP, the 16x16 start vectors and
// the neighbours' motion per macroblock, and the direct vectors written into
// the search records when direct prediction ends the decision unsearched.
#pragma once

#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/mb_coder.h"
#include "video_codec/encoder/motion_search.h"

namespace vcodec {

// At the start of every slice, once its reference counts are set: the
// ref_idx code lengths of both lists, qp_delta_bits of a zero delta, and a
// forced rebuild of the penalties.
void slice_init_ref_maps(const slice_context* slice, enc_mb_coder* coder);

// The penalty of each reference at `qp`: (2r + 1) times the QP's weight for
// a list with more than one reference, else 0; list 1 at cnt0 + r.
void me_build_ref_penalties(int cnt0, int cnt1, enc_mb_coder* coder, int qp);

// The penalties for `qp` and the list lengths, built again only when one of
// them changed. The lengths count: a macroadaptive pair's field macroblocks
// have twice the references of the frame macroblocks beside them, and list
// 1's penalties sit after list 0's.
void me_ref_penalties_for(enc_mb_coder* coder, int cnt0, int cnt1, int qp);

// The 16x16 start vector of every list-0 reference is v0, of every list-1
// reference v1.
void me_seed_best16_mv(enc_mb_coder* coder, int cnt0, int cnt1, packed_mv v0, packed_mv v1);

// The left, top and top-right (else top-left) motion of `mb` into the six
// slots, with the count of upper neighbours available.
void mb_gather_mv_neighbours(const mb_info* mb, enc_mb_coder* coder);

// The direct vectors of a macroblock whose decision ran no search, stored
// at its place in each reference's 16x16, 16x8 and 8x16 records as if the
// searches had found them (list-0 references v0, list-1 references v1):
// later macroblocks' searches read their neighbours there.
void me_store_direct_mv(const slice_context* slice, me_search_record (*recs)[SHAPE_COUNT], int cnt0,
                        int cnt1, packed_mv v0, packed_mv v1);

}  // namespace vcodec
