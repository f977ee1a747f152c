// The decoder's private state, hung off codec_context::dec. It holds the
// decoder's settings, its input path, and every per-handle value of the
// decoding process that the shared codec_context does not carry.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"
#include "video_codec/decoder/bitstream.h"
#include "video_codec/decoder/decoder.h"
#include "video_codec/decoder/fmo.h"
#include "video_codec/decoder/nal.h"

namespace vcodec {

// ATSC closed captions of a registered user-data SEI (76 bytes, the layout
// of the picture's caption words).
struct mb_decoder;
struct conceal_state;
struct dec_threading;
struct dec_lookahead;

struct caption_entry {
    uint8_t cc_valid;
    uint8_t cc_type;
    uint8_t cc_data_1;
    uint8_t cc_data_2;
};
struct caption_record {
    uint8_t itu_t_t35_country_code;
    int32_t itu_t_t35_provider_code;
    int32_t cc_count;  // above 0: waiting for the next picture
    caption_entry entries[16];
};
static_assert(sizeof(caption_record) == sizeof(orvh_picture::caption), "caption words");

// Copies of SEI NAL units, each behind a 16-bit big-endian length.
struct user_data_store {
    int32_t capacity;
    int32_t count;
    uint8_t* data;
    int32_t reserved;
    orvh_user_data last;  // entry returned last by user_data_store_get
};

// One slice of the open picture: the first eight bytes of its header.
struct slice_table_entry {
    uint8_t slice_type;
    uint8_t field_pic_flag;
    uint8_t bottom_field_flag;
    uint8_t disable_deblocking_filter_idc;
    int8_t filter_offset_a;
    int8_t filter_offset_b;
    int8_t slice_qp;
    uint8_t idr_flag;
};

// The reference ids of one slice's lists (entry 0 stands for index -1), kept
// beside the slice table: deblocking compares the pictures that each MB's
// own slice names, and slices of a picture may order their lists apart.
struct slice_ref_ids {
    int32_t l0[1 + CODEC_MAX_REFS];
    int32_t l1[1 + CODEC_MAX_REFS];
    int32_t same_as;  // the first slice of a run with equal lists
};

// The lists of every slice of a stored picture, kept for the B pictures
// whose co-located picture it is: temporal direct maps each co-located MB's
// references through its own slice's lists.
struct stored_slice_lists {
    slice_ref_ids* ids;  // per slice, as slice_ids
    uint8_t* b_slice;    // per slice: a B slice
    int32_t count;       // 0: none kept (one table served every slice)
    int32_t capacity;
};

// The decoder's per-slice state (the slice context's `dec`).
struct dec_slice_state {
    bit_reader reader;    // the slice data reader, copied in and back per slice
    int32_t first_mb;     // first MB of the slice
    int32_t mb_skip_run;  // -1: none read
    int32_t mbs_decoded;  // MBs of this slice
    mb_decoder* mb;       // macroblock layer state (entropy readers, buffers)
};

// How slices went to the workers since open (tests read them): parsed on
// the caller with a worker reconstructing behind, of those parsed ahead on a
// worker, held back and decoded side by side, handed to picture jobs; of the
// held ones, those whose deblocking a worker's chain took over, and those
// dispatched again after a held slice completed their picture.
struct dec_worker_counts {
    int32_t ring_slices, ahead_slices, held_slices, job_slices;
    int32_t chained_slices, replayed_slices;
};

// An event of the output timeline of decoding on workers: an output point
// (pic null), when the caller's thread would have chosen pictures for
// output, or the queueing of a completed picture with the output delay its
// store left.
struct output_event {
    int64_t seq;
    codec_picture* pic;
    int32_t delay;
    const sps_record* sps;
    const pps_record* pps;
};
enum { kOutputLogCapacity = 64 };

struct dec_state {
    orvh_dec_settings settings;
    nal_queue* queue;  // queue mode
    nal_ring ring;     // caller-owned mode
    orvh_release_nal_fn release;
    int32_t end_of_stream;
    // FU-A reassembly of caller-owned mode.
    int32_t fu_length;
    uint8_t* fu_data;
    int32_t fu_time_a, fu_time_b;
    int32_t fu_capacity;
    user_data_store* pending_user_data;  // SEI units for the picture being decoded
    user_data_store* output_user_data;   // those of the picture returned last
    // The store each pool picture carries, by its index in dpb.all_pictures.
    user_data_store* picture_user_data[DPB_MAX_POOL_PICTURES];
    int32_t nonref_count;

    // Per-handle decoding values.
    int32_t pictures_begun;  // pictures completed since open / the last reset
    int32_t decoded_mbs;     // MBs decoded into the open picture
    slice_table_entry* slice_table;
    int32_t slice_count;  // slices begun in the open picture (0: none open)
    int32_t slice_capacity;
    slice_ref_ids* slice_ids;  // per entry of slice_table
    int32_t slice_ids_capacity;
    int32_t deblocked_up_to;
    int32_t slice_deblocked_to;  // the open slice's MBs before this one are deblocked
    fmo_work fmo;
    int32_t fmo_status;  // status of the last slice-group preparation
    codec_picture* output_picture;
    int32_t output_marking;  // its reference marking when it was chosen
    orvh_crop output_crop;   // of the picture copied out last
    // Chosen for output, in order, while the first of them was still
    // decoded by its job and input was queued: they go out once their jobs
    // have ended. The caller's thread would have chosen them just then,
    // before the next NAL unit; their reference marking is that moment's.
    codec_picture* held_output[DPB_MAX_OUTPUT];
    int32_t held_marking[DPB_MAX_OUTPUT];
    int32_t num_held;
    // With workers, whether a picture is complete after its last slice is
    // known only once its workers are done, yet the output points after
    // that slice depend on it: they, and the queueing of the pictures
    // stored meanwhile, wait here in the caller's order until it is known
    // (dec_output_catch_up). Sequence numbers: events appended get even
    // ones; a picture found complete after the slice at mark m is queued
    // with m - 1.
    output_event output_log[kOutputLogCapacity];
    int32_t output_log_count;
    int64_t output_next_seq;
    // The last mark handed to a job's or held slice: a picture it completes
    // lands after an output point logged before it was taken.
    int64_t last_mark_taken;
    // Where a picture stored now belongs in the timeline (0: now): the
    // mark of the held slice that completes it.
    int64_t store_mark;
    codec_picture* composite_picture;
    int32_t pairing_state;
    int32_t repeat_count;
    int32_t sei_time_a, sei_time_b;    // picture timing clockTimestamp, -1 none
    int32_t last_time_a, last_time_b;  // timestamps last taken by a picture
    int32_t sei_pic_struct;
    caption_record caption;  // waiting when cc_count > 0
    encoder_info enc_info;
    int32_t picture_error;  // last slice error of the open picture
    // Size in macroblocks of the pictures in the store (0 before the first).
    int32_t store_width_mbs;
    int32_t store_height_mbs;
    dec_slice_state slice_state;
    conceal_state* concealment;  // settings flag 0x8: concealment from history
    char refusal_text[48];       // why the last refused SPS was refused, "" when none was
    // NAL units refused on the caller's thread whose error no picture's
    // status records (orvh_dec_get_refused_units), and the first one's status.
    int32_t refused_units;
    int32_t first_refused_status;
    // The unit being dispatched reached the open picture: its error, if any,
    // goes to that picture's status (wherever the slice decodes).
    bool unit_in_picture;
    dec_threading* threads;      // workers (settings worker_count), or null
    struct slice_batch* slices;  // slices held back for the workers (dec_slice_tasks.cpp)
    // A slice task's: the slice stops before this macroblock and deblocks
    // nothing (0: none).
    int32_t slice_bound;
    dec_lookahead* lookahead;  // the parse of the next picture ahead, or null
    dec_worker_counts worker_counts;
    // Tests: slices are held back side by side whether or not it pays.
    bool slices_always_held;
    // By pool index of the frame: the frame, its top and its bottom field.
    stored_slice_lists slice_lists[DPB_MAX_POOL_PICTURES][3];
    // The current B slice's per-slice maps of its co-located picture.
    int8_t (*col_maps)[2][CODEC_MAX_REFS];
    uint8_t* col_maps_b;
    int32_t col_maps_capacity;
};

inline dec_state* dec_of(codec_context* c) { return c->dec; }

// Counts a unit's failed dispatch (`status`) among the refused units unless
// its error reached the open picture (unit_in_picture).
void dec_count_refusal(dec_state* dec, int status);

// Index of `pic` among the store's pool pictures, or -1 when it is not one.
int picture_pool_index(const dpb_context* dpb, const codec_picture* pic);

// Completes the open picture, if any (conceals what is missing and stores it).
void finish_picture(codec_context* codec);
// Completes a frame whose second field never came: the missing field is
// interpolated from the decoded one and the frame is stored.
void complete_field_pair(codec_context* codec);
// complete_field_pair for a frame still waiting for its second field, once
// the workers are done with it.
void complete_lone_field(codec_context* codec);
// Keeps the lists of the open picture's slices for `coded` (the frame or
// field picture just completed) when they differ between its slices.
void dec_keep_slice_lists(codec_context* codec, const codec_picture* coded);
// Points a temporal-direct B slice at the per-slice maps of its co-located
// picture (the current lists set up), or at none.
bool dec_col_slice_maps(codec_context* codec, slice_context* slice, const slice_header* h);
// Stores the open picture whose macroblocks are all there (or were concealed).
void picture_done(codec_context* codec);
// Waits for the slices of an open picture decoding in a job and stores the
// picture when they completed it, as the caller's thread would have after
// its last slice. The status of that slice.
int dec_settle_open_picture(codec_context* codec);
// The cropping and display size of a picture of `sps`'s size; unchanged for
// another size or no SPS.
void dec_crop_of_sps(const sps_record* sps, orvh_picture* pic, orvh_crop* crop);
// A picture starting under `sps` takes its cropping.
void dec_crop_to_sps(codec_picture* pic, const sps_record* sps);
// Output timeline of decoding on workers. The mark of what happens now, taken
// for a slice whose outcome is not known yet.
int64_t dec_output_mark(codec_context* codec);
// The picture whose store was deferred belongs at `mark` (its last slice
// completed it) rather than where it was stored.
void dec_output_move_store(codec_context* codec, const codec_picture* pic, int64_t mark);
// Waits until it is known where every picture belongs and catches up with
// the output timeline (workers only).
void dec_output_settle(codec_context* codec);
// Drops every picture and the per-size state before a new picture size.
void dec_reset_for_new_size(codec_context* codec);

}  // namespace vcodec
