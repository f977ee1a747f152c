// Rate control: chooses the QP of every picture and macroblock so that the
// coded stream follows the target bitrate within a virtual buffer window.
// One rc_state per encoder, reached through its operations table rc_ops.
// rc.type: 0 constant QP per slice type; 1 variable bitrate (window
// rc.vbr_delay_ms); 2 constant bitrate (rc.cbr_delay_ms); 3 as 2, with filler
// data when the buffer runs below its floor.
#pragma once

#include <cstdint>
#include <vector>

#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/preanalysis.h"

namespace vcodec {

// Slice types as H.264 numbers them; every non-reference picture counts as B.
enum rc_slice_type : int32_t { RC_P = 0, RC_B = 1, RC_I = 2 };

// The rate-control block of the parameter record, by name.
struct rc_params {
    int32_t type;
    int32_t kbps;
    int32_t qp_intra;
    int32_t qp_modulation;
    int32_t scene_detect;
    int32_t qp_delta_p;
    int32_t qp_delta_b;
    int32_t auto_qp;
    int32_t qp_max;
    int32_t qp_min;
    int32_t cbr_delay_ms;
    int32_t vbr_delay_ms;
    int32_t frame_rate_x10000;
    int32_t mb_update;
};
rc_params rc_params_from(const orvh_enc_params& params);

// What rate control reads of an input picture.
struct rc_input_picture {
    const uint8_t* luma;
    int32_t luma_stride;
    bool typed_intra;           // the picture control made it an I picture
    bool is_reference;          // else it counts as a B picture
    int32_t forced_qp;          // -1 none
    int32_t preanalysis_index;  // ring index of its pre-analysis record
    const uint32_t* luma_counts =
        nullptr;  // its histogram counts taken ahead (luma_counts), or null
};

// Luma histogram with its split statistics (computed once, on first use).
struct rc_histogram {
    uint32_t counts[256];
    bool split_done;
    int64_t split[17];
};

struct rc_segment;

struct rc_picture {
    int32_t activity;  // 4 x mean intra cost of the pre-analysis
    int32_t qp_delta_request;
    int32_t qp;                // the picture QP its macroblocks start from
    int32_t forced_qp;         // -1 none
    int32_t first_field_bits;  // -1 none
    int32_t slice_type;
    int32_t scene_change;
    std::vector<rc_segment*> segments;  // one per slice, as many as the picture has
    int32_t fade;
    int32_t qp_limit;        // 1 coded with the QP at 51, -1 at 12, else 0
    int32_t unmeasured;      // submitted before any picture set the reference activity
    bool activity_measured;  // the pre-analysis saw it (else its activity reads 0)
    rc_histogram histogram;
    rc_input_picture input;
};

// One slice being coded.
struct rc_segment {
    rc_picture* picture;
    int32_t field_index;  // 0 frame, 1 first field, 2 second field
    int32_t slice_mbs;
    int32_t first_mb;     // of the run the record covers (its pre-analysis entries)
    int32_t bits_per_mb;  // at least 4
    int32_t mbs_done;
    int64_t bits_spent;
    int32_t qp_offset;  // -15..40
    int32_t qp_sum, qp_count;
    int64_t bits_per_cost;  // bits per macroblock over the mean best cost, Q10
    int64_t expected_bits;
};

struct rc_model {
    int64_t budget;  // bytes per frame interval, at least 1
    int32_t window;  // pictures per share update
    int32_t counted, p_count, b_count;
    int64_t average[3];          // running average size by slice type (P, B, I), bytes
    int32_t p_weight, b_weight;  // Q11
    int32_t p_share, b_share;    // Q11; the I share is the rest
};

// A picture as the variable-rate drop rule remembers it.
struct rc_written {
    int64_t bits;
    // A P picture coded (not dropped): its bits at the highest QP the stream
    // can use per unit of its pre-analysis cost, Q8; else 0.
    int64_t p_bits_per_cost;
};

struct rc_state {
    int32_t bitrate;              // kbit/s, 4..120000
    int64_t buffer_target;        // bytes the channel carries in half the window
    int64_t fullness;             // never below -buffer_target
    int32_t frame_rate;           // frames per second x 10000, at least 100
    int32_t half_window;          // ms
    std::vector<int64_t> levels;  // buffer-level thresholds, bytes
    int32_t current_qp;           // the P-picture QP all picture QPs derive from
    rc_model model;
    int32_t auto_qp;
    int32_t type;
    int32_t interlace_mode;
    int64_t level_bias;
    bool has_previous_histogram;
    rc_histogram previous_histogram;  // a copy: records are reused
    int32_t scene_threshold;
    int32_t width, height;
    int32_t qp_modulation;
    int32_t reference_activity;  // -1 none
    bool reference_measured;     // a picture set it (else it is the model's typical 180)
    int32_t qp_low, qp_high;
    int32_t qp_per_type[3];  // P, B, I
    int32_t i_hold_off;
    const preanalysis_state* preanalysis;
    // Accounted pictures and bits, and the pictures coded at either end of
    // the QP range (orvh_enc_get_rate_stats).
    int32_t stat_pictures, stat_at_max_qp, stat_at_min_qp, stat_dropped, stat_over_window;
    int64_t stat_bits;
    // The pictures written in the last two seconds but one, oldest first,
    // from the end of the first second on, and their bits (rc_must_drop).
    std::vector<rc_written> recent;
    int64_t recent_sum;
    int64_t pictures_seen;
    // Bits written beyond the target rate since the first second, never
    // below 0: paid off at the target rate by the pictures after them.
    int64_t debt_bits;
    // Of the last P picture coded (not dropped), as in rc_written.
    int64_t last_p_bits_per_cost;
    int32_t mb_count() const { return width * height / 256; }
};

struct rc_ops {
    rc_picture* (*new_picture)(rc_state*, const rc_input_picture*, rc_picture* reuse);
    int32_t (*scene_flag)(rc_state*, const rc_picture*);
    int32_t (*fade_flag)(rc_state*, const rc_picture*);
    // bits, slice type, picture, skipped, field index -> filler bytes
    int32_t (*picture_done)(rc_state*, int64_t bits, int32_t type, rc_picture*, int32_t skipped,
                            int32_t field_index);
    int32_t (*picture_qp)(rc_state*, int32_t type, rc_picture*);
    rc_segment* (*begin_segment)(rc_state*, rc_picture*, int32_t field_index, int32_t slice_mbs,
                                 rc_segment* reuse);
    void (*free_segment)(rc_segment*);
    int32_t (*mb_qp)(rc_state*, int32_t column, int32_t row, rc_segment*);
    int32_t (*update_segment)(rc_state*, int32_t mbs, int64_t bits, rc_segment*);
    // frame intervals -> buffer room in bits (negative above the target)
    int64_t (*drain)(rc_state*, int32_t frames);
    void (*release_picture)(rc_state*, rc_picture*);
    int32_t (*configure)(rc_ops*, const rc_params&, int32_t interlace_mode, int32_t keyframes,
                         int32_t bframes);
    void (*destroy)(rc_state*);
    int32_t (*set_bitrate)(rc_ops*, int32_t kbps);
    rc_state* state;
    // The luma histogram counts new_picture reads, taken ahead of it (they
    // depend on the picture alone), possibly on another thread; null when
    // the controller takes none.
    void (*luma_counts)(const rc_state*, const uint8_t* luma, int32_t stride,
                        uint32_t counts[256]) = nullptr;
};

// Clears the table, creates and configures the state: 0, or
// CODEC_ERR_NO_MEMORY with the table left cleared.
int32_t rc_create(rc_ops* ops, const preanalysis_state* preanalysis, const rc_params& params,
                  int32_t width, int32_t height, int32_t interlace_mode, int32_t keyframes,
                  int32_t bframes);
// Caps the QP of a refreshed intra macroblock at 37; returns 1 when capped
// (the segment's QP sum then follows the QP actually used).
int32_t rc_intra_qp_cap(int32_t qp, int32_t* out, rc_segment* segment);

// What the variable-rate mode does with the next reference picture.
enum class rc_drop {
    code,
    drop,  // coded as skipped
    // Coded although at the highest QP it alone takes two seconds above the
    // target: dropping others cannot bring such a window under it.
    code_over_window,
};
// Variable-rate mode: whether the picture `next` is better dropped. Its bits
// are predicted from the P pictures coded in the last two seconds and the
// last one, scaled to a QP and to its pre-analysis cost; the largest counts,
// as a picture after drops or with refreshed macroblocks costs more than the
// one before. With the QP at the highest the stream can use, it is dropped
// when even at that QP it would take the last two seconds above the target
// rate; below it, when at the QP reached it would take them more than 10 %
// above. A picture that at the highest QP alone overruns two seconds is coded
// once what was written has drained at the target rate, so the picture still
// moves at a lower rate. The first second, which carries the first I
// picture, is not counted.
rc_drop rc_must_drop(const rc_state* st, const rc_picture* next);
// Counts a decision of rc_must_drop in the statistics.
void rc_count_drop(rc_state* st, rc_drop decision);
// `bits` at the average QP `qp` scaled to `to_qp`: halved every 6 QP up,
// doubled every 6 down.
int64_t rc_bits_at_qp(int64_t bits, int32_t qp, int32_t to_qp);

// The statistics of orvh_enc_get_rate_stats.
void rc_fill_stats(const rc_state* st, orvh_enc_rate_stats* out);

// Model formulas, exposed for tests.
int32_t clamp_qp(int32_t qp);
int32_t rc_qp_from_bits(int32_t bits_per_mb);
int32_t rc_qp_correction(int32_t bits_per_mb, int32_t k);
int64_t rc_target_bytes(const rc_state* st, int32_t type);
int32_t rc_model_qp(const rc_state* st, int32_t activity);
// The highest QP that opens the stream on a first I picture of `activity`:
// the lowest at which it is expected to fit the I picture's target, which
// the buffer window bounds. The bits per macroblock such pictures take at QP 34
// grow as 8 + 0.4 x activity (camera pictures, test patterns and fractals
// measured at 720p), halving every 6 QP up.
int32_t rc_opening_qp(const rc_state* st, int32_t activity);
// 0 no change, 1 scene change, 2 fade, against the state's previous histogram.
int32_t rc_histogram_result(rc_state* st, rc_histogram* histogram, const uint8_t* luma,
                            int32_t stride);
void rc_luma_counts(const rc_state* st, const uint8_t* luma, int32_t stride, uint32_t counts[256]);
void rc_split_statistics(rc_histogram* histogram);

}  // namespace vcodec
