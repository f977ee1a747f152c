// Slice data (H.264 clause 7.3.4): the macroblock loop of frame and field
// pictures, per-slice deblocking, and the concealment and deblocking that
// complete a picture which lost macroblocks.
#pragma once

#include "video_codec/common/codec_types.h"

namespace vcodec {

struct dec_state;
struct slice_ref_ids;
struct slice_filter_rec;

// Decodes the macroblocks of the current slice from codec->slice.dec->reader;
// returns the number decoded. The status is left in the reader; *new_positions
// receives how many picture positions became decoded (a position decoded
// again, or decoded before and now damaged, does not add).
int decode_slice_data(codec_context* codec, slice_context* slice, const slice_header* h,
                      int* new_positions);
// Makes macroblock `addr` of a frame or field picture `width` macroblocks
// wide the entropy neighbourhood's current one (left and above from the two
// row buffers), its counts cleared; returns its record.
mb_info* enter_mb_entropy_rows(slice_context* slice, int addr, int width);
// Deblocks macroblocks first .. first + count - 1 of the open picture with
// the filter settings of their slices.
void dec_deblock_range(codec_context* codec, int first, int count);
// The same, reading the picture and its settings from `slice`, a copy of the
// open slice's context (a thread other than the parse's keeps off the parse's
// context).
void dec_deblock_range_with(codec_context* codec, slice_context* slice, int first, int count);
// After a slice: deblocks it when that is safe now, and completes the picture
// when every position is decoded. 1 when the picture was completed.
int slice_done(codec_context* codec, slice_context* slice, const slice_header* h, int count);
// Whether a slice of `count` MBs from `first_mb` is deblocked when it ends
// (the picture's slices before it deblocked up to `deblocked_up_to`).
bool dec_slice_deblocked_at_end(int32_t first_mb, int count, int32_t deblocked_up_to);
// The settings allow deblocking the open picture.
bool dec_deblocking_allowed(const codec_context* codec);
// The filter record of slice `i` of the open picture; its reference ids
// point into `ids` (the picture's slice_ids, or a copy of them).
slice_filter_rec dec_filter_record(const dec_state* dec, int i, const slice_ref_ids* ids);
// MBAFF frames: deblocks whole pair rows (unless the settings forbid it).
void deblock_pair_rows(codec_context* codec, int first_row, int rows);
// Before an incomplete picture is stored: conceals its undecoded macroblocks
// and deblocks what the slices left unfiltered.
void conceal_and_deblock_picture(codec_context* codec);
// Simple concealment of every undecoded MB of the slice context's picture.
void conceal_picture_simple(slice_context* slice);
// Records the reference ids of the slice just appended to the slice table
// (slice->cur_pic's tables, as the list set-up left them); false when out of
// memory.
bool slice_ids_append(codec_context* codec, const slice_context* slice);
// QP sum of the open picture, taken (and reset) at its completion.
int32_t take_picture_qp_sum(codec_context* codec);

}  // namespace vcodec
