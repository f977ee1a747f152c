// Explicit weighted prediction of the encoder: each reference's weight and
// offset per component from the means and deviations of the current and the
// reference picture, so that fades are predicted from brightened or darkened
// references.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/enc_context.h"

namespace vcodec {

// The statistics of a picture's three planes (once: `stats->valid`).
void picture_compute_stats(const codec_picture* pic, enc_picture_stats* stats);

// The weights of reference index `index` into the slice's table: list 0 of a
// P slice, or in a B slice list 0 below num_ref_l0 and list 1 after it. True
// when a component got weights of its own.
bool wp_estimate_p(const enc_picture_stats& cur, const enc_picture_stats& ref, slice_context* slice,
                   int index);
bool wp_estimate_b(const enc_picture_stats& cur, const enc_picture_stats& ref, slice_context* slice,
                   int index);

// The slice's weight table for the picture being coded (its statistics are
// taken now, the references' when first needed), when the parameter set
// weights this slice type and rate control found the picture to be a fade;
// sets slice->wp_active.
void enc_estimate_weights(codec_context* codec, slice_context* slice, codec_picture* pic,
                          enc_picture_info* info);

}  // namespace vcodec
