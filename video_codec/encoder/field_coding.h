// Field pictures ("interlace_mode" 1 and 2): each frame coded as two field
// pictures, the first field in the order the mode gives, the second field of
// an I frame predicted from the first.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

struct enc_state;
struct orvh_enc_params;
struct enc_picture_info;

// Interlace settings the encoder cannot code: a mode outside 0..3, and
// macroblock-adaptive frames (mode 3) for now.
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
// Frees the field records (search planes included).
void enc_free_field_infos(enc_state* e);
