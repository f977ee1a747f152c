// Public interface of the H.264 encoder: the parameter record with its text
// form and presets. A caller fills an orvh_enc_params record (defaults, a
// preset, a parameter file or text lines, then its own settings); the checks
// at open repair bad values in place. Results are integer status codes
// (video_codec/encoder/status.h).
#pragma once

#include <cstddef>
#include <cstdint>

enum { ORVH_ENC_TEXT_SIZE = 1024 };  // text fields: at most 1023 characters

// The eight scaling lists of the "cqm." keys, one byte per entry in raster
// order, in the order of the SPS scaling lists: intra Y, U, V, inter Y, U, V
// (4x4), then intra Y and inter Y (8x8).
struct orvh_cqm_lists {
    uint8_t list4x4[6][16];
    uint8_t list8x8[2][64];
};

// Every setting of the encoder. A field with a key is named after it with "."
// turned into "_" ("rc.kbps" -> rc_kbps); width, height, frame_rate_x10000,
// dump_enabled, dump_path, cpu_count, drain_enabled and er_flag have no key.
// The fields from rc_type to rc_mb_update are the rate control's block.
struct orvh_enc_params {
    int32_t auto_config;  // 0 none, 1 automatic configuration, 2 broadcast preset
    int32_t input_material;
    int32_t input_noisy;
    int32_t output_target;
    int32_t output_bitrate;
    int32_t output_interval;
    int32_t output_detect;
    int32_t codec_quality;
    int32_t profile_idc;
    int32_t level_idc;
    int32_t width;           // pixels; even, 64..4096
    int32_t height;          // pixels; even, 64..2048, a multiple of 4 when interlaced
    int32_t sym_mode;        // entropy_coding_mode_flag
    int32_t interlace_mode;  // 0 frames, 1 and 2 field pictures, 3 MBAFF
    int32_t cabac_init_method;
    int32_t cabac_model_num;
    int32_t intra_pred;  // constrained_intra_pred_flag
    int32_t poc_type;
    int32_t direct_mode;  // direct_spatial_mv_pred_flag
    int32_t calc_snr;
    int32_t interlace_flags;
    int32_t high_compression_mode;
    int32_t wp_enable_p;
    int32_t wp_enable_b;
    int32_t sps_id;
    int32_t pps_id;
    int32_t gop_num_units;  // frame rate = gop_time_scale / gop_num_units
    int32_t gop_time_scale;
    int32_t gop_keyframes;
    int32_t gop_idr_period;
    int32_t gop_bframes;
    int32_t gop_emulate_b;
    int32_t rc_type;
    int32_t rc_kbps;
    int32_t rc_qp_intra;
    int32_t rc_qp_modulation;
    int32_t rc_scene_detect;
    int32_t rc_qp_delta_p;
    int32_t rc_qp_delta_b;
    int32_t rc_auto_qp;
    int32_t rc_qp_max;
    int32_t rc_qp_min;
    int32_t rc_cbr_delay_ms;
    int32_t rc_vbr_delay_ms;
    int32_t frame_rate_x10000;  // derived by the checks
    int32_t rc_mb_update;
    char rc_log_file[ORVH_ENC_TEXT_SIZE];
    int32_t me_sad_type;
    int32_t me_range;
    int32_t me_max_refs;
    int32_t me_use_idr_long_term;
    int32_t me_subdiv;
    int32_t me_pel_resolution;
    int32_t me_flags;
    int32_t me_scale;
    int32_t rd_enable_i;
    int32_t rd_enable_p;
    int32_t rd_enable_b;
    int32_t slice_mode;
    int32_t slice_param;
    int32_t slice_i_param;
    int32_t slice_b_param;
    int32_t slice_fmo_type;
    int32_t deblock_flag;
    int32_t deblock_disable;
    int32_t deblock_alpha_c0;
    int32_t deblock_beta_c0;
    int32_t dump_enabled;                // nonzero: the open writes the corrected record as text
    char dump_path[ORVH_ENC_TEXT_SIZE];  // empty: standard output
    int32_t cpu_disable;
    int32_t sei_pic_timing_flag;
    int32_t mt_disable;
    int32_t cpu_count;  // set by the open
    int32_t mt_num_threads;
    int32_t drain_enabled;
    int32_t mt_num_groups;
    int32_t frext_transform8x8;
    int32_t denoise_level;
    int32_t denoise_skip_chroma;
    int32_t denoise_skip_luma;
    int32_t denoise_force_fields;
    int32_t rtp_packet_mode;
    int32_t rtp_payload_size;
    int32_t error_resilience_enable;
    int32_t error_resilience_initial_expected_loss_percent;
    int32_t error_resilience_intra_update_method;
    int32_t error_resilience_full_motion_update_period;
    int32_t error_resilience_fast_motion_update_period;
    int32_t er_flag;  // carried in the identification SEI; 0 with error resilience on
    int32_t error_resilience_me_region_height_in_mbs;
    int32_t error_resilience_me_region_width_in_mbs;
    int32_t fmo_num_slice_groups;
    int32_t fmo_type;
    int32_t fmo_type0_mb_lines_in_group_run;
    int32_t fmo_internal_group_slice_mode;
    int32_t fmo_internal_group_slice_param;
    int32_t fmo_internal_group_slice_i_param;
    int32_t vui_aspect_ratio_idc;
    int32_t vui_sar_width;
    int32_t vui_sar_height;
    int32_t vui_fixed_frame_rate_flag;
    int32_t vui_low_delay_hrd_flag;
    int32_t vui_overscan_info_present_flag;
    int32_t vui_overscan_appropriate_flag;
    int32_t vui_video_signal_type_present_flag;
    int32_t vui_video_format;
    int32_t vui_video_full_range_flag;
    int32_t vui_colour_description_present_flag;
    int32_t vui_colour_primaries;
    int32_t vui_transfer_characteristics;
    int32_t vui_matrix_coefficients;
    int32_t vui_chroma_loc_info_present_flag;
    int32_t vui_chroma_sample_loc_type_top_field;
    int32_t vui_chroma_sample_loc_type_bottom_field;
    int32_t vui_bitstream_restriction_flag;
    int32_t vui_motion_vectors_over_pic_boundaries_flag;
    int32_t vui_max_bytes_per_pic_denom;
    int32_t vui_max_bits_per_mb_denom;
    int32_t vui_log2_max_mv_length_horizontal;
    int32_t vui_log2_max_mv_length_vertical;
    int32_t vui_num_reorder_frames;
    int32_t vui_max_dec_frame_buffering;
    int32_t cqm_method;
    int32_t cqm_flags;
    orvh_cqm_lists cqm_lists;
    int32_t delimiter_flag;
    int32_t level_limits_flag;
    int32_t arib_flag;
};

// Writes the defaults into the record.
void orvh_enc_default_params(orvh_enc_params* params);
// Defaults plus the Baseline or the Main preset; 1.
int orvh_enc_preset_baseline(orvh_enc_params* params);
int orvh_enc_preset_main(orvh_enc_params* params);
// Reads a parameter file: 0, or -9 when it cannot be read (the record is then
// unchanged). Parsing starts from the defaults, so width and height become 0.
int orvh_enc_read_param_file(orvh_enc_params* params, const char* path);
// Parses text lines ended by a null entry (changed in place); 0.
int orvh_enc_parse_params(orvh_enc_params* params, char** lines);
// Writes the record's text form to `path` (standard output when it is empty
// or cannot be created); the record is not changed. 0.
int orvh_enc_write_param_file(const orvh_enc_params* params, const char* path);

namespace vcodec {

// The encoder itself. The handle is the codec context the encoder shares
// with the decoder's layout; one caller thread at a time per handle.
struct codec_context;

}  // namespace vcodec

using vcodec::codec_context;

struct orvh_picture;

// Optional per-picture options; a negative word lets the encoder decide.
struct orvh_enc_frame_opts {
    int32_t type;  // 0 P, 1 B, 2 I
    int32_t idr;   // 1: an IDR picture
    int32_t qp;
};

// One NAL unit handed out (no start code). `data` stays valid until the
// next call that takes a NAL unit, or the close.
struct orvh_coded_slice {
    uint8_t* data;
    int32_t length;
    int32_t info[34];  // 0 slice_type, 1 frame_num, 3 IDR, 4 QP, 7 reference, 10/11 time words
    int32_t marker;
    int32_t last_in_picture;  // -1 not a slice, 0 more follow, 1 first field, 2 or 3 picture end
};

// All NAL units of one picture, each behind a start code.
struct orvh_enc_frame {
    uint8_t* buffer;   // the caller's
    int32_t capacity;  // its size in bytes
    int32_t length;    // bytes written
    int32_t slice_type, frame_num, idr, qp, reference;
    int32_t bits;
};

enum {
    // orvh_enc_open: a setting whose coding is not built (CABAC, interlace,
    // 8x8 transform, B slices, weighted prediction, adaptive QP 2, denoising,
    // rate-distortion analysis).
    ORVH_ENC_ERR_UNSUPPORTED = -27,
};

// Checks and corrects `params` in place and opens an encoder: 0, 3 (level
// limits exceeded, usable), -2 out of memory, -3 missing argument, -7 picture
// size, ORVH_ENC_ERR_UNSUPPORTED.
int orvh_enc_open(codec_context** handle, orvh_enc_params* params);
int orvh_enc_close(codec_context* handle);
// A picture of the coded size for the caller to fill (I420 planes in one
// block, strides equal to the widths); null when 32 pictures are in use.
orvh_picture* orvh_enc_get_free_frame(codec_context* handle);
// Hands a filled picture in (null flushes): 0, -1 with 32 pictures waiting,
// -3 for a picture this encoder did not hand out.
int orvh_enc_set_frame(codec_context* handle, orvh_picture* picture,
                       const orvh_enc_frame_opts* options);
// The next NAL unit, coding the next picture when none waits: 0 or -8.
int orvh_enc_get_slice(codec_context* handle, orvh_coded_slice* out);
// The next picture's NAL units: 0, -8, -2 when the buffer is too small (what
// was taken is lost), -3.
int orvh_enc_get_frame(codec_context* handle, orvh_enc_frame* frame);
// RTP payloads of the NAL units. `packet->data` is the caller's buffer and
// `packet->length` its capacity. Mode 0: one NAL unit per call (-2 when it
// does not fit; it stays for the next call). Mode 1: payloads of at most
// `max` bytes: FU-A fragments, STAP-A aggregates or single units. Mode 2:
// -26. 0 or -8 otherwise.
int orvh_enc_get_packet(codec_context* handle, orvh_coded_slice* packet, int32_t mode, int32_t max,
                        int32_t* payload_length);
// 0, or -1 without rate control; the value is clamped to 4..120000.
int orvh_enc_change_bitrate(codec_context* handle, int32_t kbps);
int orvh_enc_get_params(codec_context* handle, orvh_enc_params* out);
// Y, U and V PSNR averaged over the coded pictures, and of the last one
// (all 0 without "calc_snr").
void orvh_enc_get_psnr_average(codec_context* handle, double out[3]);
void orvh_enc_get_psnr_last(codec_context* handle, double out[3]);

// What the rate control achieved since the open, for the rate controller
// above the encoder: pictures accounted and bits written, and how many of the
// pictures it coded with its QP at the highest value it may choose (51: a
// lower rate then needs fewer pictures or fewer samples, not a lower target)
// or at the lowest (12: the pictures need less than the target).
struct orvh_enc_rate_stats {
    int32_t pictures;
    int32_t pictures_at_max_qp;
    int32_t pictures_at_min_qp;
    int32_t over_target_at_max_qp;  // 1 now: the buffer is above its target at QP 51
    int64_t bits;
    // Variable-rate mode: pictures coded as skipped because even the highest
    // QP would have taken the last two seconds above the target rate.
    int32_t pictures_dropped;
    // Pictures coded although at the highest QP each alone takes two seconds
    // above the target rate: the target is below what one picture costs, so
    // pictures flow at a lower rate and a two-second window cannot hold it.
    int32_t pictures_over_window;
};
// 0, -1 without rate control ("rc.type" 0), -3 for a missing record.
int orvh_enc_get_rate_stats(codec_context* handle, orvh_enc_rate_stats* out);

// Drops the next picture that would be coded; its place in the stream is a
// bare start code with mark 3. 0 or -8.
int orvh_enc_skip_frame(codec_context* handle);
// New rate-control settings (the "rc." block of `block`; a frame-rate word
// of 0 keeps the current one): the rate control's result, or -1.
int orvh_enc_change_rc(codec_context* handle, const orvh_enc_params* block);
// The packet loss error resilience plans for, clamped to 0..100 percent.
void orvh_enc_set_expected_loss(codec_context* handle, int32_t percent);
int orvh_enc_set_high_compression_mode(codec_context* handle, int32_t value);
// The parameter-set NAL units written at open.
int orvh_enc_get_sps(codec_context* handle, const uint8_t** data, int32_t* length);
int orvh_enc_get_pps(codec_context* handle, const uint8_t** data, int32_t* length);
// The information block of the NAL unit handed out last (unchanged when none).
int orvh_enc_get_slice_info(codec_context* handle, int32_t info[34]);
// Finished NAL units waiting, and input pictures waiting.
int orvh_enc_get_queue_state(codec_context* handle, int32_t* records, int32_t* pictures);
int orvh_enc_get_pending_count(codec_context* handle, int32_t* count);
// Single-threaded there is nothing to wait for: 0.
int orvh_enc_wait(codec_context* handle, int32_t milliseconds);
// Up to four NAL units handed to `function`; the status of the first take.
int orvh_enc_drain(codec_context* handle, void (*function)(void*, const orvh_coded_slice*),
                   void* user);
// A word for the caller; the encoder does not read it.
void orvh_enc_set_user_word(codec_context* handle, intptr_t value);
// Attaches an SEI payload to a picture handed out and not yet handed in:
// type 5 (user data unregistered, from its 16-byte UUID on) or 45 (the
// 28-byte frame packing record). 0, -2, or -3 for another type or size.
// Captions travel in the picture's caption words (at most 16; more makes
// orvh_enc_set_frame answer -3).
int orvh_enc_add_sei(codec_context* handle, orvh_picture* picture, int32_t type,
                     const uint8_t* data, int32_t size);
// Fills block-motion grid `index` (seven per reference slot, one per block
// shape 16x16 .. 4x4, over the coded size) from `vectors`: per block in
// raster order two 16-bit components and a 32-bit cost. 0, or -3 for an
// index outside the grids.
int orvh_enc_set_block_motion(codec_context* handle, int32_t index, const uint8_t* vectors);
