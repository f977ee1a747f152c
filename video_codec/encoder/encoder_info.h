// The encoder-identification record (user data unregistered, H.264 D.1.6,
// under the encoder's UUID): version, build date and error-resilience
// settings of the encoder that made a stream.
#pragma once

#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/encoder.h"

namespace vcodec {

// Fills the record from the version and the corrected parameters and builds
// its masked payload.
void enc_init_encoder_info(encoder_info* info, const orvh_enc_params* params);
// Writes the payload from the fields (9, 12 or 14 bytes), sets `length` and
// masks every byte with 0xAA.
void build_encoder_info_sei(encoder_info* info);

}  // namespace vcodec
