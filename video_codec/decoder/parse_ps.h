// Sequence and picture parameter sets (H.264 clauses 7.3.2.1, 7.3.2.2, Annex E
// VUI and HRD): parsing, acceptance and storage in the codec context's slots.
#pragma once

#include "video_codec/common/codec_types.h"
#include "video_codec/decoder/bitstream.h"
#include "video_codec/decoder/nal.h"

namespace vcodec {

// Handlers of NAL unit types 7 and 8; the status is left in br->status.
void parse_sps(codec_context* codec, const orvh_nal_unit* unit, bit_reader* br);
// The pic_parameter_set_id, or -1 on failure.
int parse_pps(codec_context* codec, const orvh_nal_unit* unit, bit_reader* br);

// 0, or DEC_ERR_HRD_CPB_COUNT.
int parse_hrd(bit_reader* br, hrd_record* hrd);
// 0, or the HRD's failure (the VUI is then misaligned).
int parse_vui(bit_reader* br, vui_record* vui);
// DPB size in frames by level (Table A-1) or the VUI's max_dec_frame_buffering.
int sps_max_dpb_frames(const sps_record* sps);
// Slice groups are allowed before any SPS, or after a Baseline SPS without
// constraint_set1_flag.
bool pps_slice_groups_allowed(const sps_record* sps);
// Limits of this decoder: at most level 5.1's frame size, 4:2:0, 8 bits.
enum { DEC_MAX_FRAME_MBS = 36864, DEC_MAX_DIMENSION_MBS = 543 };

}  // namespace vcodec
