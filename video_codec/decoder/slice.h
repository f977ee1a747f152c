// Coded slices (NAL unit types 1 and 5): slice header parsing (H.264 clause
// 7.3.3), picture boundaries, picture start and slice set-up. The slice data
// itself goes through dec_decode_slice_data.
#pragma once

#include "video_codec/common/codec_types.h"
#include "video_codec/decoder/bitstream.h"
#include "video_codec/decoder/nal.h"

namespace vcodec {

// 0, or -1 with the reason in br->status. Activates the slice's parameter sets.
int parse_slice_header(codec_context* codec, const orvh_nal_unit* unit, bit_reader* br,
                       slice_header* header, pred_weight_record* weights);
// Number of significant bits of v.
int bit_length(uint32_t v);
// 1 when the current slice starts a new picture.
int first_slice_of_new_picture(const slice_header* prev, const slice_header* cur,
                               const sps_record* sps);
// 1 when the slice is dropped under the skip_nonref setting.
int skip_nonref_slice(codec_context* codec, const slice_header* header);
// Handler of NAL unit types 1 and 5.
void dec_slice_nal(codec_context* codec, const orvh_nal_unit* unit, bit_reader* br);

// Slice data of one slice: the macroblock layer decodes from
// codec->slice.dec->reader starting at first_mb_in_slice and returns the
// number of macroblocks decoded, leaving its status in the reader;
// *new_positions receives the picture positions that became decoded.
int dec_decode_slice_data(codec_context* codec, slice_context* slice, const slice_header* header,
                          int* new_positions);

}  // namespace vcodec
