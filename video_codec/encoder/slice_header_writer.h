// Slice headers of the encoder (H.264 clause 7.3.3): the values settled once
// per picture (reference counts, list modification, order count, ids) and
// the header written at the start of every slice. The picture coding record
// is the shared slice_header record.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/bit_writer.h"
#include "video_codec/encoder/encoder.h"

namespace vcodec {

struct er_state;
struct enc_quant_context;

// What the header set-up keeps between pictures.
struct enc_header_state {
    const orvh_enc_params* params;  // checked parameters
    int32_t frame_num;              // the encoder's frame_num counter (picture control keeps it)
    int32_t idr_seen;               // an IDR picture has been set up
    int32_t idr_pic_id;             // of the last IDR picture
    er_state* er;                   // error resilience, or null
    enc_quant_context* quant;       // scaling lists and parameter-set NAL units, or null
    int32_t slice_words[2];         // per-slice words of the encoder, cleared per picture
};

// Prepares the record for one frame `pic` whose slice_type (0 P, 1 B, 2 I),
// idr_flag, ref_marking and poc the caller has set and whose planes hold the
// source; at an IDR picture refreshes the scaling lists and encodes the sets
// that carry lists again; builds the reference
// lists into list0 / list1 and resets the slice's weight table. The status
// of the list building (0, or a negative codec status).
// At an IDR picture: scaling lists computed from its source, and the
// parameter sets that carry lists encoded again.
void enc_refresh_idr_lists(codec_context* codec, const codec_picture* pic, enc_header_state* state);
int enc_slice_header_setup(codec_context* codec, slice_context* slice, slice_header* record,
                           codec_picture* pic, codec_picture** list0, codec_picture** list1,
                           enc_header_state* state);
// The NAL header byte and the slice header, no trailing bits.
void write_slice_header(const codec_context* codec, const slice_header* record, enc_bit_writer* bw,
                        int first_mb_in_slice, int slice_qp, int reference,
                        const pred_weight_record* weights, const orvh_enc_params* params);
void write_ref_pic_list_modification(enc_bit_writer* bw, const slice_header* record, int list);

// Set-up steps.
void slice_limit_refs_to_last_i(const codec_context* codec, slice_header* record);
void slice_pick_far_reference(const codec_context* codec, slice_header* record,
                              const codec_picture* pic);
void slice_use_ref_three_back(const codec_context* codec, slice_header* record);
void slice_reset_weight_table(pred_weight_record* weights);

}  // namespace vcodec
