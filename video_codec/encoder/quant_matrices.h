// Which scaling lists the encoder uses ("cqm.method" 0 flat, 1 the lists of
// the parameters in the SPS, 2 lists computed from each IDR picture in the
// PPS) and the per-QP quantisation tables built from them.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"
#include "video_codec/common/enc_pixel/enc_kernels.h"
#include "video_codec/common/enc_pixel/quant.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/param_set_writer.h"

namespace vcodec {

// The planes of one 4:2:0 picture.
struct enc_picture_planes {
    const uint8_t* plane[3];
    int32_t stride[3];
    int32_t width, height;  // luma
};

// What the list choice works on: the encoder's sets and their NAL units, its
// tables and its kernel table.
struct enc_quant_context {
    codec_context* codec;  // active SPS and PPS
    const orvh_enc_params* params;
    enc_param_set_nals* nals;
    enc_quant_tables* tables;
    enc_kernels* kernels;
};

// At open, after the parameter sets: 0.
int quant_matrices_init(enc_quant_context* q);
// Before an IDR picture; with "cqm.method" 2 the lists follow the picture. 0.
int quant_matrices_refresh_idr(enc_quant_context* q, const enc_picture_planes* picture);
// Picks the lists in effect (flat, or the SPS's or PPS's with fall-back rule
// A), builds the tables (8x8 only with the 8x8 transform) and encodes the set
// that carries lists again.
int apply_scaling_lists(enc_quant_context* q);
// Method 1: the parameters' raster-order lists into the SPS, once.
void load_param_scaling_lists(sps_record* sps, const orvh_enc_params* params);
// Method 2: 1 when the lists were computed from `picture`, 0 without one.
int adaptive_pps_scaling_lists(pps_record* pps, const enc_picture_planes* picture,
                               const orvh_enc_params* params);
// A list in raster order from the block statistics of one plane.
void adaptive_list_4x4(const uint8_t* plane, int stride, int width, int height, uint8_t* list);
void adaptive_list_8x8(const uint8_t* plane, int stride, int width, int height, uint8_t* list);
void hadamard_4x4_pixels(const uint8_t* block, int stride, int16_t* out);
void hadamard_8x8_pixels(const uint8_t* block, int stride, int16_t* out);

}  // namespace vcodec
