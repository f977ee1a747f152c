// Parameter-set activation, picture order count (H.264 8.2.1) and teardown of
// the codec context.
#pragma once

#include "video_codec/common/codec_types.h"

namespace vcodec {

// 0; CODEC_ERR_NO_PARAM_SET for an empty PPS or SPS slot; or the set's own
// stored parse status. Rebuilds the scaling tables when the active pair
// changes; always refreshes the picture size and the slice's sequence values.
int activate_parameter_sets(codec_context* codec, slice_context* slice, int pps_id);

// Writes the POC of the picture (a frame, or a field view), its views and its
// frame. Type from the active SPS; above 2 counts as 0.
void poc_compute(codec_context* codec, slice_header* header, codec_picture* pic, int is_reference);
typedef void (*poc_type_fn)(codec_context* codec, slice_header* header, codec_picture* pic,
                            int is_reference);
void poc_type0(codec_context* codec, slice_header* header, codec_picture* pic, int is_reference);
void poc_type1(codec_context* codec, slice_header* header, codec_picture* pic, int is_reference);
void poc_type2(codec_context* codec, slice_header* header, codec_picture* pic, int is_reference);
extern const poc_type_fn poc_types[3];

// Stores a parsed set into its slot. A set that differs from the one in the
// slot (same id, new content) drops the slot's activation so the next slice
// activates afresh; the old record is freed. Returns the slot's record.
sps_record* codec_store_sps(codec_context* codec, sps_record* sps);
pps_record* codec_store_pps(codec_context* codec, pps_record* pps);

// Frees the slice-group state, the DPB, every set, both slice headers, the
// slice context's buffers and the context (allocated with calloc). Null is a no-op.
void codec_ctx_free(codec_context* codec);
// Frees a slice header's MMCO array and the header. Null is a no-op.
void slice_header_free(slice_header* header);

}  // namespace vcodec
