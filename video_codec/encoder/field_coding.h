// Field pictures ("interlace_mode" 1 and 2): each frame coded as two field
// pictures, the first field in the order the mode gives, the second field of
// an I frame predicted from the first; both fields of a B frame are B fields.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

struct enc_state;
struct orvh_enc_params;
struct enc_cavlc_writer;
struct enc_picture_info;

// Interlace settings the encoder cannot code: a mode outside 0..3, and B
// slices in macroblock-adaptive frames.
bool enc_bad_fields(const orvh_enc_params& p);
// Whether the settings code every frame as a pair of field pictures.
bool enc_codes_field_pairs(const enc_state* e);
// Picks the next picture and codes it as two fields on the caller's thread:
// 0, ENC_ERR_NOTHING_TO_OUTPUT, or a negative status.
int enc_encode_field_pair(codec_context* codec);
// The record that keeps a field view's search planes (null for a picture the
// store does not own, or when it cannot be allocated).
enc_picture_info* enc_field_info_of(codec_context* codec, const codec_picture* field);
// Frame pictures of a sequence that allows fields ("interlace_flags" 0x8)
// hold every macroblock of the frame, not one field's worth: called after
// each parameter-set activation.
void enc_frame_picture_units(codec_context* codec);
// Interlaced settings code on the caller's thread (no worker pool).
bool enc_interlace_single_threaded(const orvh_enc_params& p);

// Macroblock-adaptive frames ("interlace_mode" 3): the slices walk the
// frame pair by pair, top macroblock then bottom, and every pair is coded
// as two frame macroblocks (mb_field_decoding_flag 0).
bool enc_mbaff_frame(const codec_context* codec);
// The address (raster) of the index-th macroblock in pair order.
int32_t enc_mbaff_address(int32_t index, int32_t width_mbs);
// The writer's pair inputs for the index-th macroblock (after enc_mb_begin).
void enc_mbaff_mb_begin(enc_cavlc_writer* w, const slice_context* slice, int32_t index);
// Whether the pairs of the slice are coded as field pairs: for now only
// intra slices whose encoder asks for field pairs (enc_state::
// mbaff_field_pairs), every pair of them.
bool enc_mbaff_field_pair(const enc_state* e, const slice_context* slice);
// Points the slice and the writer at the index-th macroblock of a field
// pair: the field record of its parity, the field view it codes into (also
// the slice's current picture), its field neighbours and their entries. The
// top macroblock marks all four records of the pair. Returns the field view.
codec_picture* enc_mbaff_field_mb_begin(slice_context* slice, enc_cavlc_writer* w, int32_t index,
                                        int32_t width_mbs, bool constrained_intra,
                                        codec_picture* frame);
// Deblocks the picture being coded: pair rows for macroblock-adaptive
// frames, else the frame or field as it is.
void enc_deblock_picture(codec_context* codec);
// Frees the field records (search planes included).
void enc_free_field_infos(enc_state* e);
