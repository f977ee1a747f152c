// The encoder's sequence and picture parameter sets: the shared sps_record and
// pps_record filled from the corrected parameters, stored in the codec
// context's tables under their ids, and each encoded into a complete NAL unit
// (header byte, escaped RBSP, trailing bits; no start code).
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/bit_writer.h"
#include "video_codec/encoder/encoder.h"

namespace vcodec {

// Room for the worst case: both sets with every custom scaling list, VUI and HRD.
enum { ENC_PARAM_SET_NAL_SIZE = 1088 };

struct enc_param_set_nals {
    uint8_t sps[ENC_PARAM_SET_NAL_SIZE];
    int32_t sps_length;
    uint8_t pps[ENC_PARAM_SET_NAL_SIZE];
    int32_t pps_length;
};

// Builds the SPS record from `params` (checked by enc_param_check), stores it
// and encodes it. 0, or ENC_ERR_NO_MEMORY (no record, or the NAL did not fit).
int enc_build_sps(codec_context* codec, const orvh_enc_params* params, enc_param_set_nals* nals);
// Builds, stores and encodes the PPS; needs the SPS. 0 or ENC_ERR_NO_MEMORY.
int write_pps(codec_context* codec, const orvh_enc_params* params, enc_param_set_nals* nals);
// Makes the stored SPS the active one and encodes it into nals->sps; also
// called when its scaling matrices change. 0 or ENC_ERR_NO_MEMORY.
int write_sps(codec_context* codec, enc_param_set_nals* nals);
// Encodes the active PPS into nals->pps and activates the pair again.
// 0, ENC_ERR_NO_MEMORY, or the activation's failure.
int pps_encode(codec_context* codec, enc_param_set_nals* nals);

// The VUI and HRD values of the parameters.
void sps_set_vui(sps_record* sps, const orvh_enc_params* params);
void sps_set_hrd(hrd_record* hrd, const orvh_enc_params* params);

// One scaling list held in transmission (zig-zag) order, as the records hold
// it: every entry as the se(v) delta from the one before (8 before the first),
// wrapped into -128..127; never ended early.
void write_scaling_list(enc_bit_writer* bw, const uint8_t* list, int size);
void write_vui(enc_bit_writer* bw, const vui_record* vui);
void write_hrd(enc_bit_writer* bw, const hrd_record* hrd);

}  // namespace vcodec
