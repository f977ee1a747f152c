// The encoder's use of the adaptive quantiser and the input denoiser: created
// with the context when the settings ask for them, the denoiser run on each
// picture handed in, the quantiser's analysis at the start of each picture.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"

namespace vcodec {

struct enc_state;
struct enc_picture_info;
struct aq_state;

// The quantiser measures pictures of picture_height (whole macroblock pairs
// with interlacing), the denoiser the coded height. 0 or ENC_ERR_NO_MEMORY
// (nothing is left half-built: the free below is safe).
int enc_adaptation_create(enc_state* e, int32_t coded_width, int32_t coded_height,
                          int32_t picture_height);
void enc_adaptation_free(enc_state* e);
// Points the analysis at the quantiser when "rc.qp_modulation" is 2 and one
// exists; false when mode 2 is asked for without one.
bool enc_adaptation_select(enc_state* e);
// Filters a caller's picture in place when the denoiser exists.
void enc_denoise_input(enc_state* e, codec_picture* pic);
// Called before a picture (frame or field pair) is coded: while the
// quantiser is on, a reference picture's luma is copied into its record,
// where the pictures predicted from it find it. 0 or ENC_ERR_NO_MEMORY.
int enc_adaptation_keep_source(enc_state* e, enc_picture_info* info, const codec_picture* pic);
// The luma the quantiser measures a picture against when `ref` (a frame or
// a field view, with its stride) is its first list-0 reference: the source
// `ref` was coded from, or its reconstruction when no copy was kept (a
// reference coded while the quantiser was off).
const uint8_t* enc_adaptation_reference_luma(codec_context* codec, const codec_picture* ref);
// Measures `pic` (a frame or a field view) with `aq` against list-0
// reference 0 of `slice` when it has one, and gives `aq` the picture QP.
void enc_adaptation_analyse(codec_context* codec, aq_state* aq, const codec_picture* pic,
                            const slice_context* slice, int32_t qp);
// Measures the frame about to be coded, and with macroblock-adaptive frames
// each of its fields too.
void enc_adaptation_begin_picture(codec_context* codec, const codec_picture* pic,
                                  const slice_context* slice, int32_t qp);

}  // namespace vcodec
