// The encoder's use of the adaptive quantiser and the input denoiser: created
// with the context when the settings ask for them, the denoiser run on each
// picture handed in, the quantiser's analysis at the start of each picture.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

struct enc_state;

// 0 or ENC_ERR_NO_MEMORY (nothing is left half-built: the free below is safe).
int enc_adaptation_create(enc_state* e, int32_t coded_width, int32_t coded_height);
void enc_adaptation_free(enc_state* e);
// Points the analysis at the quantiser when "rc.qp_modulation" is 2 and one
// exists; false when mode 2 is asked for without one.
bool enc_adaptation_select(enc_state* e);
// Filters a caller's picture in place when the denoiser exists.
void enc_denoise_input(enc_state* e, codec_picture* pic);
// Measures the picture about to be coded (against list-0 reference 0 when the
// slice has one) and gives the quantiser the picture QP.
void enc_adaptation_begin_picture(enc_state* e, const codec_picture* pic,
                                  const slice_context* slice, int32_t qp);
