// Decoded picture buffer: the picture pool, reference marking (H.264 8.2.5),
// frame_num gaps and output order. Callers serialise (codec lock or one thread).
#pragma once

#include "video_codec/common/codec_types.h"

namespace vcodec {

// Pool and context (every field cleared; prev_poc_lsb and
// output_delay_setting -1).
void dpb_reset(dpb_context* dpb);
// Frees pool pictures, blank records, MB arrays and side records.
void dpb_destroy(dpb_context* dpb);
// The most recently released picture, or a new one of the pool's size; null
// when 32 pictures exist and none is free, or when allocation fails.
codec_picture* dpb_get_free_picture(dpb_context* dpb);
// Whether a non-existing frame held as a reference shows pic's planes.
bool dpb_planes_lent(const dpb_context* dpb, const codec_picture* pic);
// Recycles a pool picture or blank record (MB arrays and side records back to
// their free lists, information words cleared). A pool picture whose planes a
// non-existing reference frame shows is marked `lent` instead and recycled
// when the last such frame is.
void dpb_release_picture(dpb_context* dpb, codec_picture* pic);
// A decoding job reads the picture (its planes, MB array and tables): while
// pinned, a release only marks it, and the last unpin releases it.
void dpb_pin_picture(codec_picture* pic);
void dpb_unpin_picture(dpb_context* dpb, codec_picture* pic);
// Gives a picture's MB array back to the pool (not for borrowed records).
void dpb_return_mb_array(dpb_context* dpb, codec_picture* pic);
// Puts an array back on the free list (null and arrays already free ignored).
void dpb_give_back_mb_array(dpb_context* dpb, mb_info* array);
// A plane-less record with borrowed = 1; null on allocation failure.
codec_picture* dpb_get_blank_record(dpb_context* dpb);

// Picture start: frame_num gaps, POC, slice buffers, reference lists of the
// first slice, slice-group map, MB slice ids, picture information words.
// CODEC_ERR_NO_MEMORY when the slice buffers cannot be allocated (the picture
// is refused); CODEC_ERR_NO_REFERENCE when a P/B slice finds no reference (the
// picture is started; the caller conceals the slice).
int init_picture(codec_context* codec, slice_context* slice, slice_header* header,
                 codec_picture* pic, codec_picture** list0, codec_picture** list1,
                 int is_reference);
// Picture (or field) end: marking, MB-array hand-over, output queueing.
// CODEC_ERR_DPB_FULL when the reference list or the output queue would
// overflow (the picture is then not kept as a reference / not queued).
int dpb_store_picture(codec_context* codec, int for_output, int keep_slice_mb_info);
// The next picture to output (output_state 2), or null.
codec_picture* dpb_bump(codec_context* codec);

void dpb_mark_all_unused(dpb_context* dpb);
void mmco_apply(dpb_context* dpb, const mmco_entry* commands, int count, codec_picture* coded);
void dpb_sliding_window(dpb_context* dpb);
int dpb_add_ref(dpb_context* dpb);
void dpb_remove_ref(dpb_context* dpb, int index);
void dpb_unmark_long_term_slot(dpb_context* dpb, int idx);
// CODEC_ERR_DPB_FULL or CODEC_ERR_NO_MEMORY when a non-existing frame cannot be added.
int dpb_fill_frame_num_gap(dpb_context* dpb, int frame_num, int max_num_ref_frames);
bool frame_num_gap_detected(const dpb_context* dpb, int frame_num);
void frame_num_gap_error(dpb_context* dpb, int frame_num);
int dpb_queue_for_output(dpb_context* dpb, codec_picture* pic);
void dpb_update_output_delay(dpb_context* dpb);
// Sliding window when the reference count has reached max_num_ref_frames.
void dpb_sliding_window_if_full(dpb_context* dpb, int max_num_ref_frames);
// Empties the output queue, releasing pictures that are not references.
void dpb_flush_output(dpb_context* dpb);

}  // namespace vcodec
