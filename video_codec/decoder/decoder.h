// Public interface of the H.264 decoder. A caller opens a decoder, feeds it NAL
// units (RTP payloads, Annex B byte-stream data or ready NAL unit records),
// takes decoded pictures one at a time and closes it. Results are integer
// status codes (video_codec/decoder/status.h); positive results of
// orvh_dec_decode_frame mean a picture is returned.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"
#include "video_codec/decoder/nal.h"

using vcodec::codec_context;
using vcodec::slice_header;
using vcodec::sps_record;

// Settings flags.
enum : uint32_t {
    ORVH_DEC_CALLER_OWNED_NAL = 0x1,  // orvh_dec_feed_nal queues the caller's records
    ORVH_DEC_PIC_STRUCT = 0x2,        // honour pic_struct of picture timing SEI at output
    ORVH_DEC_DISPLAY_COPY = 0x4,      // deblocked copy when every slice disables deblocking
    ORVH_DEC_CONCEAL_HISTORY = 0x8,   // concealment with history; no worker threads
    ORVH_DEC_BOTTOM_FIRST = 0x10,     // field pairing starts with the bottom field
    ORVH_DEC_THREAD_ROWS = 0x20,
    ORVH_DEC_THREAD_AHEAD = 0x40,  // with workers: the next reference picture is parsed ahead
    ORVH_DEC_KEEP_SEI = 0x80,      // keep SEI NAL units for orvh_dec_get_user_data
    ORVH_DEC_NO_DEBLOCK_NONREF = 0x100,
    ORVH_DEC_NO_DEBLOCK_REF = 0x200,
    ORVH_DEC_REFUSE_SLICE_GROUPS = 0x400,
};

typedef void (*orvh_release_nal_fn)(orvh_nal_unit* unit);

struct orvh_dec_settings {
    uint32_t flags;
    int32_t nal_buffer_size;          // initial NAL buffer capacity; 0 = 4096
    orvh_release_nal_fn release_nal;  // caller-owned mode; null = free data and record
    int32_t worker_count;             // worker threads; 0 or less = none
    int32_t skip_nonref;              // drop the first N non-reference frames after a reference
};

// Kinds of orvh_dec_feed.
enum { ORVH_FEED_ANNEXB = 0, ORVH_FEED_RTP = 1, ORVH_FEED_ANNEXB_END = 2 };

// Picture information of the active SPS (seventeen words).
struct orvh_sps_info {
    int32_t profile_idc;
    int32_t level_idc;
    int32_t interlaced;  // frame_mbs_only_flag == 0
    int32_t width;       // 16 x PicWidthInMbs
    int32_t height;      // 16 x FrameHeightInMbs
    int32_t frame_cropping_flag;
    int32_t luma_offset;    // first visible luma sample, luma stride = width
    int32_t chroma_offset;  // first visible chroma sample
    int32_t visible_width;
    int32_t visible_height;
    int32_t vui_parameters_present_flag;
    int32_t sar;  // sar_width | sar_height << 16
    int32_t num_units_in_tick;
    int32_t time_scale;
    int32_t frame_flags;  // fixed_frame_rate_flag | pic_struct_present_flag << 8
    int32_t reserved;
    int32_t chroma_format_idc;
};

// One stored SEI NAL unit (orvh_dec_get_user_data).
struct orvh_user_data {
    int32_t length;
    const uint8_t* data;
};

typedef void (*orvh_sei_callback)(void* user, int payload_type, int payload_size,
                                  const void* record);

int orvh_dec_open(codec_context** handle, orvh_dec_settings* settings);
codec_context* orvh_dec_open_default();
int orvh_dec_set_option(codec_context* handle, int n);
int orvh_dec_set_output_delay(codec_context* handle, int n);
int orvh_dec_feed(codec_context* handle, const uint8_t* data, int32_t size, int kind);
int orvh_dec_feed_ts(codec_context* handle, const uint8_t* data, int32_t size, int kind,
                     int32_t time_a, int32_t time_b);
int orvh_dec_feed_nal(codec_context* handle, orvh_nal_unit* unit);
int orvh_dec_set_eos(codec_context* handle, int value);
int orvh_dec_decode_frame(codec_context* handle, orvh_picture* out);
int orvh_dec_close(codec_context* handle);
int orvh_get_version(int32_t* build_date, int32_t* major, int32_t* minor, int32_t* patch,
                     int32_t* build);
const orvh_user_data* orvh_dec_get_user_data(codec_context* handle, int n);
const sps_record* orvh_dec_get_active_sps(codec_context* handle);
// Why the last refused sequence parameter set was refused, naming the
// feature ("unsupported chroma format 2"); "" when none was.
const char* orvh_dec_refusal_text(codec_context* handle);
// NAL units refused since the open whose error no picture's status records
// (parameter sets, slice headers, a picture's first slice that cannot be set
// up), and the first one's status in *first_status (0 when none). A slice of
// a started picture gives its error to that picture's status instead, so the
// count and the statuses are the same at every worker count, however the
// results of orvh_dec_decode_frame fall.
int32_t orvh_dec_get_refused_units(codec_context* handle, int32_t* first_status);
int orvh_dec_get_sps_info(codec_context* handle, orvh_sps_info* info);
// The cropping of the picture orvh_dec_decode_frame returned last: that of
// the SPS it was decoded with, which need not be the active one. The display
// size starts `left` samples in and `top` rows down.
orvh_crop orvh_dec_get_output_crop(codec_context* handle);
int orvh_dec_sps_info_from_nal(codec_context* handle, const orvh_nal_unit* unit,
                               orvh_sps_info* info);
int orvh_dec_pps_info_from_nal(codec_context* handle, const orvh_nal_unit* unit, uint8_t out[10]);
int orvh_dec_parse_sei(codec_context* handle, const orvh_nal_unit* unit, void* user,
                       orvh_sei_callback callback);
int orvh_dec_slice_info_from_nal(codec_context* handle, const orvh_nal_unit* unit,
                                 slice_header* header);
void orvh_dec_print_encoder_info(codec_context* handle);
// The settings record of the encoder side's tools: 60 bytes.
int orvh_default_settings(void* record, int size);
