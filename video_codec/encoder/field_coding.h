// Field pictures ("interlace_mode" 1 and 2): each frame coded as two field
// pictures, the first field in the order the mode gives, the second field of
// an I frame predicted from the first; both fields of a B frame are B fields.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"
#include "video_codec/common/enc_pixel/cost.h"
#include "video_codec/common/predict/mbaff_nb.h"
#include "video_codec/common/ref_lists.h"
#include "video_codec/encoder/enc_context.h"

namespace vcodec {

struct enc_state;

}  // namespace vcodec
struct orvh_enc_params;
namespace vcodec {

struct enc_cavlc_writer;
struct enc_picture_info;
struct mb_analysis_ctx;
struct enc_coding_ctx;

// Interlace settings the encoder cannot code: a mode outside 0..3.
bool enc_bad_fields(const orvh_enc_params& p);
// P pairs of macroblock-adaptive frames may be field pairs; B pictures
// find a field pair's co-located motion in the field views' records.
bool enc_p_pairs_may_be_fields(const orvh_enc_params& p);
// B pairs of macroblock-adaptive frames may be field pairs: with B
// pictures, whose direct prediction finds the co-located motion by the
// kinds of both pairs.
bool enc_b_pairs_may_be_fields(const orvh_enc_params& p);
// Whether the settings code every frame as a pair of field pictures.
bool enc_codes_field_pairs(const enc_state* e);
// Picks the next picture and codes it as two fields on the caller's thread:
// 0, ENC_ERR_NOTHING_TO_OUTPUT, or a negative status.
int enc_encode_field_pair(codec_context* codec);

// A field pair in coding, in steps the worker pool takes apart: the pair's
// begin, each field's begin (header, lists, QP, the field's activity
// analyser), its runs of slices, its end (rate control, deblocking, storage),
// and the pair's end.
struct enc_field_job {
    codec_picture* frame;
    enc_picture_info* info;
    int32_t skip;
    int32_t frame_qp;  // the first field's QP, -1 before it
    // The field in coding.
    int k;  // 0 first, 1 second
    codec_picture* field;
    enc_picture_info field_info;
    int32_t parity;  // 1 top, 2 bottom
    int32_t qp;
    int32_t bytes;  // the access-unit prefix
    enc_coded_slice* before;
    bool au_marked;
    void* frame_aq;  // the frame's activity analyser, standing aside meanwhile
    void* field_aq;
};
// Picks the next picture: 0, ENC_ERR_NOTHING_TO_OUTPUT, or a negative status.
int enc_field_pair_begin(codec_context* codec, enc_field_job* job);
// Sets field `k` up on the main contexts: 0 or a negative status.
int enc_field_begin(codec_context* codec, enc_field_job* job, int k);
// The records of the field views the field's slice searches; -1 when one
// cannot be had. References without planes may take over stale ones, but
// never those in `busy` (built or searched by pictures in flight).
int enc_field_lookup_refs(codec_context* codec, const slice_context* slice,
                          enc_picture_info* infos[ME_MAX_REFS],
                          enc_picture_info* const* busy = nullptr, int nbusy = 0);
// A run of the field's slices on `ctx` (after enc_slice_setup_inter).
void enc_field_prepare_run(codec_context* codec, const enc_field_job& job,
                           const enc_coding_ctx& ctx, int32_t first_mb, int32_t mbs);
// Ends the field whose slices are queued (`bytes` with the prefix, or a
// negative status): its bytes or a negative status.
int32_t enc_field_end(codec_context* codec, enc_field_job* job, int32_t bytes, bool deblocked);
void enc_field_pair_end(codec_context* codec, enc_field_job* job);
// The record that keeps a field view's search planes (null for a picture the
// store does not own, or when it cannot be allocated).
enc_picture_info* enc_field_info_of(codec_context* codec, const codec_picture* field);
// Frame pictures of a sequence that allows fields ("interlace_flags" 0x8)
// hold every macroblock of the frame, not one field's worth: called after
// each parameter-set activation.
void enc_frame_picture_units(codec_context* codec);

// Macroblock-adaptive frames ("interlace_mode" 3): the slices walk the
// frame pair by pair, top macroblock then bottom, and each pair is coded as
// two frame or two field macroblocks (mb_field_decoding_flag) as
// enc_mbaff_pair_choice and enc_mbaff_decide_pair say.
bool enc_mbaff_frame(const codec_context* codec);
// The same for the picture `ctx` codes: a picture coded beside the next one
// keeps its own header.
bool enc_mbaff_frame(const codec_context* codec, const enc_coding_ctx& ctx);
// The address (raster) of the index-th macroblock in pair order.
int32_t enc_mbaff_address(int32_t index, int32_t width_mbs);
// The writer's pair inputs for the index-th macroblock (after enc_mb_begin),
// for frame pairs coded without the pair links when the field views of
// the picture cannot be had.
void enc_mbaff_mb_begin(enc_cavlc_writer* w, const slice_context* slice, int32_t index);
// Whether each pair of the slice chooses frame or field form: intra
// slices of macroblock-adaptive frames whose field records exist, and P
// and B slices without constrained intra prediction and without weighted
// prediction (their pairs then also need the encoder's leave, see
// mb_analysis_ctx::p_field_pairs and b_field_pairs).
bool enc_mbaff_pair_choice(const slice_context* slice);
// Chooses the form of the pair whose top macroblock is the index-th one;
// all four records of the pair carry it. The luma pre-test of the pair's
// lines picks the form; with high_compression_mode's PAIR_ANALYSE_BOTH
// both forms are analysed in full instead (each macroblock entered and
// analysed as its coding would) and the cheaper pair wins, frame on equal
// costs. P and B pairs are frame pairs when the slice allows no field pairs.
void enc_mbaff_decide_pair(slice_context* slice, mb_analysis_ctx* ctx, int32_t index,
                           int32_t width_mbs, pixel_cost_fn sad16);
// Makes the pair whose top macroblock is the index-th one a frame pair.
void enc_mbaff_frame_pair(slice_context* slice, int32_t index, int32_t width_mbs);
// What the macroblocks of chosen pairs keep: the pairs' entropy entries,
// the current macroblock's neighbour links, and its record's own links
// while those are in place.
struct enc_mbaff_pairs {
    mbaff_entries entries;
    mbaff_links links;
    mb_info* saved_nb[4];
    // A field macroblock of an inter slice codes with the field form of its
    // lists (both fields of each frame, its own parity first) and addresses
    // a field's height: the frame form is kept here meanwhile.
    bool field_lists;
    mbaff_ref_lists lists;
    int16_t frame_height;
};
// Points the slice and the writer at the index-th macroblock of a pair of
// either form: its record (frame or field), the picture it codes into
// (the frame or the field view of its parity, also the slice's current
// picture), its neighbours across pairs of either form and their entries.
// The top macroblock marks the pair's records as in the slice. Returns the
// picture; enc_mbaff_pair_mb_end gives the record its own links back.
codec_picture* enc_mbaff_pair_mb_begin(slice_context* slice, enc_cavlc_writer* w,
                                       enc_mbaff_pairs* pairs, int32_t index, int32_t width_mbs,
                                       bool constrained_intra, codec_picture* frame);
void enc_mbaff_pair_mb_end(slice_context* slice, enc_mbaff_pairs* pairs);
// Deblocks the picture being coded: pair rows for macroblock-adaptive
// frames, else the frame or field as it is.
void enc_deblock_picture(codec_context* codec);
// P slices of macroblock-adaptive frames whose pairs may be field pairs:
// the search records of field macroblocks (mb_analysis_ctx::me_bank 1 top,
// 2 bottom) on the search planes of the references' fields, in the order of
// the field lists of their parity (own parity first), at `qp`. Sets
// mb_analysis_ctx::field_search_ready; false only when out of memory.
bool enc_mbaff_field_search_setup(codec_context* codec, const enc_coding_ctx& ctx, int qp);
// The frame's fields have new samples: their search planes are stale.
void enc_forget_field_planes(codec_context* codec, const codec_picture* frame);
// Frees the field records (search planes included).
void enc_free_field_infos(enc_state* e);

}  // namespace vcodec
