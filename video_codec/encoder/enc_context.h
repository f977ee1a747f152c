// The encoder's private state behind codec_context::enc: the corrected
// parameters, the coding contexts of the single-threaded path (analysis,
// macroblock coder, rate control, pre-analysis, error resilience), the input
// queue with what picture control decided for each picture, and the
// coded-slice queue through which every NAL unit leaves the encoder.
#pragma once

#include <cstdint>
#include <vector>

#include "video_codec/common/codec_pool.h"
#include "video_codec/common/codec_types.h"
#include "video_codec/common/deblock/deblock.h"
#include "video_codec/common/enc_pixel/enc_kernels.h"
#include "video_codec/common/enc_pixel/ref_planes.h"
#include "video_codec/decoder/fmo.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/error_resilience.h"
#include "video_codec/encoder/mb_analysis.h"
#include "video_codec/encoder/mb_coder.h"
#include "video_codec/encoder/param_set_writer.h"
#include "video_codec/encoder/preanalysis.h"
#include "video_codec/encoder/quant_matrices.h"
#include "video_codec/encoder/ratecontrol.h"
#include "video_codec/encoder/slice_header_writer.h"

namespace vcodec {

enum {
    ENC_MAX_INPUT = 32,  // pictures waiting, and pictures in the store
    ENC_INFO_WORDS = 34,
    ENC_MAX_LAYOUT_SLICES = 80,
    ENC_MAX_RUNS = 8,
};

// Words of a coded-slice record's information block.
enum {
    ENC_INFO_SLICE_TYPE = 0,
    ENC_INFO_FRAME_NUM = 1,
    ENC_INFO_IDR = 3,
    ENC_INFO_QP = 4,
    ENC_INFO_MB_COUNT = 5,
    ENC_INFO_REFERENCE = 7,
    ENC_INFO_TIME_A = 10,
    ENC_INFO_TIME_B = 11,
};

// One NAL unit (no start code). The part before `next` is what
// orvh_enc_get_slice hands out.
struct enc_coded_slice {
    uint8_t* data;
    int32_t length;  // bytes written; the capacity while free
    int32_t info[ENC_INFO_WORDS];
    int32_t marker;           // 1 on the access unit's SEI NAL unit
    int32_t last_in_picture;  // -1 not a slice, 0 more follow, 2 or 3 the picture's last
    enc_coded_slice* next;
    int32_t capacity;
    int32_t au_start;  // the first NAL unit of a picture's access unit
    // Stands in the queue for the slices of a picture still being coded
    // beside later ones; nothing behind it is handed out before them.
    int32_t hold;
    // Slices: the picture coded (its reconstruction) and its number in input
    // order; null and 0 for the other units.
    const codec_picture* picture;
    int32_t picture_number;
};

struct enc_slice_queue {
    enc_coded_slice* head;
    enc_coded_slice* tail;
    enc_coded_slice* current;  // handed out last; valid until the next take
    enc_coded_slice* free;
    int32_t capacity;  // data bytes of a new record
};

void slice_queue_init(enc_slice_queue* queue, int32_t capacity);
// A record from the free list or a new one: length, marker and mark 0; null
// when out of memory.
enc_coded_slice* coded_slice_get(enc_slice_queue* queue);
void coded_slice_append(enc_slice_queue* queue, enc_coded_slice* record);
// Recycles the record handed out last, then unlinks the head (null: empty).
enc_coded_slice* coded_slice_pop(enc_slice_queue* queue);
void coded_slice_queue_free(enc_slice_queue* queue);

// Slices of one picture kind: first macroblock and count of each, and their
// division into runs.
struct slice_layout {
    uint16_t first_mb[ENC_MAX_LAYOUT_SLICES];
    uint16_t mb_count[ENC_MAX_LAYOUT_SLICES];
    int32_t slice_count;
    int32_t total;
    uint16_t run_mbs[ENC_MAX_RUNS];
    uint16_t run_first[ENC_MAX_RUNS];
    uint16_t run_slices[ENC_MAX_RUNS];
    int32_t run_count;
};
// Slices of `per_slice` macroblocks in raster order, the last one shorter;
// more than 80 slices are merged into the last one.
void layout_fill_raster(int32_t total, int32_t per_slice, slice_layout* layout);
void layout_split_threads(slice_layout* layout, int32_t runs);

// A caller SEI payload attached to a picture (orvh_enc_add_sei).
struct enc_sei_node {
    uint32_t magic;
    enc_sei_node* next;
    int32_t type;
    uint8_t* data;
    int32_t size;
};
enum : uint32_t { ENC_SEI_MAGIC = 0xfedc9876u };
void enc_free_sei_list(enc_sei_node** head);

// What picture control decided for one picture of the store, and what its
// coding needs. Kept by the picture's position in the store.
// Luma, Cb and Cr statistics of a picture for the weight estimation: mean
// and standard deviation in 1/1024 sample units, computed once per picture.
struct enc_picture_stats {
    int32_t valid;
    int32_t mean[3];
    int32_t deviation[3];
};

struct enc_picture_info {
    int32_t type;  // H.264 numbering: 0 P, 1 B, 2 I
    int32_t idr;
    int32_t qp;  // -1: rate control decides
    int32_t reference;
    int32_t queue_state;  // 2 waiting, 0 taken
    int32_t poc;
    int32_t key_request;  // the caller asked for the IDR
    int32_t pa_index;     // its pre-analysis record, -1 none
    rc_picture* rc;       // rate control's handle, reused with the picture
    ref_planes planes;    // search planes of its reconstruction
    int32_t planes_valid;
    int32_t number;       // 1 for the first picture handed in
    int32_t with_caller;  // handed out by orvh_enc_get_free_frame, not yet back
    enc_sei_node* sei;    // payloads for the access unit of this picture
    int32_t decided;      // type, IDR flag, QP and reference flag are set
    int32_t measured;     // its pre-analysis is done (the type decision reads it)
    int32_t counted;      // luma_counts hold its histogram, taken beside the pre-analysis
    uint32_t luma_counts[256];
    int32_t options[3];  // the caller's type, IDR and QP words until then
    enc_picture_stats stats;
    // The luma a reference picture was coded from, for the adaptive
    // quantiser: coding replaces the picture's samples with its
    // reconstruction. Kept (with the picture's stride) while the quantiser
    // is on; source_luma_valid while it holds this picture's.
    uint8_t* source_luma;
    int32_t source_luma_stride;
    int32_t source_luma_valid;
};

struct enc_psnr_state {
    int32_t count;
    codec_picture* source;  // copy of the picture before coding; null without "calc_snr"
    double sum[3];
    double last[3];
};

struct enc_threading;
struct enc_field_state;
struct aq_state;
struct dn_state;

// A picture's deblocking records, one per slice, and their count. A picture
// coded beside the next one keeps its own.
struct enc_filter_store {
    std::vector<slice_filter_rec> recs;
    int32_t slices = 0;
};

struct enc_state {
    orvh_enc_params params;  // the corrected copy
    enc_kernels kernels;
    enc_param_set_nals nals;
    enc_quant_tables quant;
    enc_quant_context quant_ctx;
    enc_header_state header;
    enc_slice_state slice_state;
    enc_mb_coder coder;
    mb_analysis_ctx analysis;
    me_set* me;
    int32_t refs_per_mb;
    rc_ops rc;
    rc_segment* segment;  // of the slice being coded
    preanalysis_state pa;
    er_state er;
    int32_t er_ready;
    deblock_context deblock;
    enc_filter_store filters;  // of the picture being coded
    enc_slice_queue queue;
    slice_header headers[2];
    codec_picture* input[ENC_MAX_INPUT];
    int32_t input_count;
    enc_picture_info info[DPB_MAX_POOL_PICTURES];
    int32_t pictures_in;  // pictures handed in since open
    int32_t poc_counter;
    int32_t b_run;
    int32_t last_idr_index, last_i_index;
    int32_t frame_num_counter;
    int32_t pic_output_delay;
    int32_t slice_counter;    // runs on across pictures
    slice_layout layouts[3];  // I, P, non-reference
    int32_t expected_loss;
    int32_t region_height;
    enc_psnr_state psnr;
    encoder_info identification;
    // The picture coded last (its planes hold the reconstruction until the
    // picture is handed out again) and its number in input order.
    const codec_picture* last_coded;
    int32_t last_coded_number;
    // Packetisation state of orvh_enc_get_packet.
    enc_coded_slice* pending;
    int32_t pending_offset;
    intptr_t user_word;
    // Block-motion grids the caller may fill (orvh_enc_set_block_motion):
    // seven per reference search slot, one per shape, over the coded size.
    bm_field* motion_grids;
    int32_t motion_grid_count;
    // Timing SEI: cpb_removal_delay of the next picture, and the buffering
    // period's values (from the SPS's NAL HRD at the first use).
    int32_t timing_counter;
    int32_t hrd_started;
    uint32_t initial_cpb_removal_delay;
    uint32_t initial_cpb_removal_delay_offset;
    // Hypothetical reference decoder bookkeeping of the NAL units handed
    // out (90 kHz units); off while rate_128 is 0.
    struct {
        int64_t rate_128;  // bit rate / 128
        int64_t clock_tick;
        uint32_t reset_delay, reset_offset;
        int32_t tracking;
        int32_t period_in_au;   // the current access unit has a buffering period
        int64_t base;           // nominal removal time of the last buffering period
        int64_t final_arrival;  // of the previous access unit
        int64_t units;          // access units since the buffering period
        int64_t au_bytes;
    } hrd;
    // Slice groups: the map (links in the PPS) and each group's first unit.
    fmo_work fmo;
    int32_t group_count;
    int32_t group_first[FMO_MAX_GROUPS];
    // The worker pool and what the tasks share; null when coding on the
    // caller's thread ("mt.disable" 1).
    enc_threading* threads;
    // The adaptive quantiser ("rc.qp_modulation" 2) and the input denoiser
    // ("denoise.level" > 0); null when off. With interlacing the quantiser
    // has a top and a bottom field analyser besides (half height).
    aq_state* aq;
    aq_state* aq_fields[2];
    dn_state* denoiser;
    // Field pictures: search planes of the field views; null until the
    // first field pair.
    enc_field_state* fields;
};

// The entry of a pool picture (null for a record the store does not own).
enc_picture_info* enc_info_of(codec_context* codec, const codec_picture* pic);

// Builds the state from corrected parameters; 0 or ENC_ERR_NO_MEMORY (the
// state is then freed again).
int enc_alloc_context(codec_context* codec, const orvh_enc_params* params);
void enc_free_context(codec_context* codec);
// Data bytes of a coded-slice record.
int32_t enc_slice_capacity(const orvh_enc_params* params);
void enc_build_slice_layouts(enc_state* state, int32_t total_mbs);
// The slice-group map of the active PPS (several groups only): 0 or
// ENC_ERR_NO_MEMORY.
int enc_build_slice_groups(codec_context* codec);

// Input pictures (a free picture of the coded size, the queue).
codec_picture* enc_get_free_picture(codec_context* codec);
// 0, or ENC_ERR_QUEUE_FULL. The picture's pre-analysis runs now (or only
// takes its record, `measure_later`: the workers measure it before its type
// is decided); its type is decided now too, or later by the worker scheduler
// (`defer`).
int enc_queue_input(codec_context* codec, codec_picture* pic, const int32_t* options,
                    bool defer = false, bool measure_later = false);
void enc_pad_input(codec_picture* pic, int32_t right, int32_t bottom);
void enc_flush_input(codec_context* codec);
void enc_prune_input(codec_context* codec);

// Picture control: the type of a queued picture, which picture is next, and
// the coding of one picture into the coded-slice queue.
void enc_decide_picture_type(codec_context* codec, codec_picture* pic, const int32_t* options);
int enc_pick_picture(codec_context* codec);
// 0, ENC_ERR_NOTHING_TO_OUTPUT, or a negative codec status.
int enc_encode_picture(codec_context* codec);

// The contexts a run of slices is coded with: the encoder's main ones, or a
// worker context's own (enc_threads.h).
struct enc_coding_ctx {
    slice_context* slice;
    enc_slice_state* state;
    enc_mb_coder* coder;
    mb_analysis_ctx* analysis;
    me_set* me;
    rc_segment** segment;  // the rate control's per-run record, reused
    // A picture coded beside the next one has its own slice header copy,
    // macroblock count and deblocking records.
    const slice_header* header = nullptr;  // null: codec->cur_header
    int32_t mbs = 0;                       // 0: codec->mbs_per_unit
    bool filter_records = true;
    enc_filter_store* filters = nullptr;  // null: the encoder's own
};
enc_coding_ctx enc_main_coding_ctx(codec_context* codec);
// Copies the macroblock's source samples (its place in `pic`) into the
// slice's macroblock buffer: luma 16x16, then Cb and Cr 8x8 side by side.
void source_to_mb_buffer(slice_context* slice, const codec_picture* pic, const mb_info* mb);
// Points the analysis and the coder (when given) at the current macroblock's
// place in `pic`, loads its source and clears the decision flags the last
// macroblock left in its record.
void enc_mb_enter_samples(slice_context* slice, mb_analysis_ctx* ctx, enc_mb_coder* coder,
                          const codec_picture* pic);

// One picture between its set-up and its end.
struct enc_picture_job {
    codec_picture* pic;
    enc_picture_info* info;
    int32_t skip;
    int32_t qp;
    int32_t bytes;            // access-unit prefix, then the slices (4 more each)
    enc_coded_slice* before;  // the queue's tail before the prefix
    bool au_marked;           // a prefix unit carries the access-unit start
};
// Picks the next picture and sets it up (access-unit prefix, slice header
// and lists, QP): 0, ENC_ERR_NOTHING_TO_OUTPUT, or a negative codec status.
int enc_begin_picture(codec_context* codec, enc_picture_job* job);
// Drains the rate control's buffer for the picture at input `index`; 1 when
// the picture is to be coded as skipped: above the buffer in the constant-rate
// modes, or dropped to hold the variable rate (rc_must_drop).
int enc_rate_skip(codec_context* codec, const enc_picture_info* info, int32_t index);
// Ends a picture whose slices are queued: rate control, filler, deblocking
// (unless done), storage as a reference, the end marks.
int enc_end_picture(codec_context* codec, enc_picture_job* job, bool deblocked);
// The mark of a picture's last slice once it is out of the input queue: 2
// when the next picture to code is one nobody refers to, else 3.
int32_t enc_next_picture_mark(codec_context* codec);

typedef std::vector<enc_coded_slice*> enc_record_list;
const slice_layout& enc_picture_layout(const enc_state* e, const enc_picture_info& info);
// Room for `count` records; false when out of memory.
bool enc_grow_filter_records(enc_filter_store* store, int32_t count);
// The search planes of a reference picture with its record (built on first
// use); null when out of memory or without a record.
const ref_planes* enc_search_planes(codec_context* codec, codec_picture* ref,
                                    enc_picture_info* info);
// The planes record of a reference about to be built (allocated on first
// use, marked unfilled); null when out of memory.
ref_planes* enc_planes_to_build(codec_context* codec, const codec_picture* ref,
                                enc_picture_info* info);
// References of the nrefs records that have no planes yet take over the
// allocation of a picture whose planes are stale; call where no planes are
// being built but those of the records in `busy` (planes being built or
// searched by pictures in flight), which are neither taken from nor looked
// at.
void enc_reuse_stale_planes(codec_context* codec, enc_picture_info* const* refs, int nrefs,
                            enc_picture_info* const* busy = nullptr, int nbusy = 0);
// The records of the list-0 references the motion search uses (the picture
// store's lists are read, so the codec lock is held); their number.
int enc_search_ref_count(const enc_state* e, const slice_context* slice);
// Search records per reference slot: list-0 references, and at least two
// when B slices search both lists.
int enc_me_records(const orvh_enc_params& p);
int enc_lookup_refs(codec_context* codec, const slice_context* slice,
                    enc_picture_info* infos[ME_MAX_REFS]);
// Motion-search set-up of a P slice in `ctx` with the references' records
// (null: looked up here); false when out of memory.
bool enc_slice_setup_inter(codec_context* codec, const enc_coding_ctx& ctx, int qp,
                           const enc_picture_info& cur, enc_picture_info* const* refs);
// Run set-up: analysis entry, residual coders, the rate control's record for
// the run's mbs macroblocks from first_mb (pairs in macroblock-adaptive
// frames).
void enc_prepare_run(codec_context* codec, const enc_coding_ctx& ctx, const codec_picture* pic,
                     const enc_picture_info* info, int32_t first_mb, int32_t mbs);
// Codes layout slices first_slice .. first_slice + slices - 1 of the picture
// (slices < 0: the whole picture in its own slicing, slice groups and byte
// budget included) with ctx. Records go to `out` in slice order, or to the
// queue when out is null; records are taken under pool's codec lock. Bytes
// (4 more per slice) or a negative status.
int32_t enc_code_run(codec_context* codec, const enc_coding_ctx& ctx, codec_picture* pic,
                     enc_picture_info* info, int qp, int skip, int32_t first_slice, int32_t slices,
                     enc_record_list* out, codec_pool* pool);
// All slices of the picture on the caller's thread, queued in order: bytes
// (4 more per slice) or a negative status. The second form codes
// macroblock-adaptive frames, pair by pair.
int32_t enc_encode_slices(codec_context* codec, codec_picture* pic, enc_picture_info* info, int qp,
                          int skip);
int32_t enc_encode_slices_mbaff(codec_context* codec, codec_picture* pic, enc_picture_info* info,
                                int qp, int skip);

// Access-unit prefix (delimiter, parameter sets, SEI) before a picture, and
// filler data after it; bytes queued, start codes counted.
int32_t write_au_prefix(codec_context* codec, const codec_picture* pic, int32_t structure);
// Adds the coded picture's PSNR against its source copy ("calc_snr").
void enc_psnr_add(enc_state* e, const codec_picture* pic);
// The PSNR of Y, Cb and Cr of `pic` against `source`, and their addition to
// the encoder's sums (in coding order: the sums are floating point).
void enc_psnr_measure(const codec_picture* source, const codec_picture* pic, double out[3]);
void enc_psnr_sum(enc_state* e, const double values[3]);
int32_t write_filler(codec_context* codec, const codec_picture* pic, int32_t bytes);

// The caption words of an input picture (the layout our decoder fills from
// a caption SEI): country code, provider code, count, and per caption valid
// flag, type and two data bytes.
enum { ENC_MAX_CAPTIONS = 16 };
struct caption_words {
    uint8_t country;
    int32_t provider;
    int32_t count;
    uint8_t entries[ENC_MAX_CAPTIONS][4];
};
static_assert(sizeof(caption_words) == sizeof(orvh_picture::caption), "caption words");
// The HRD bookkeeping of one NAL unit handed out; a buffering period in it is
// rebuilt with the initial delays that keep the buffer from overflowing.
// The record may be replaced (the queue's current record follows).
enc_coded_slice* hrd_track_nal(codec_context* codec, enc_coded_slice* record);
// The picture's caption count is one the SEI can carry.
bool enc_captions_valid(const orvh_picture* pic);

}  // namespace vcodec
