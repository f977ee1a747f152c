// SEI messages (H.264 clause 7.3.2.3, Annex D): the message loop, the four
// payloads the decoder reads itself (buffering period, picture timing, ATSC
// closed captions, recovery point), raw payloads for callbacks, and the store
// of SEI NAL units kept with settings flag 0x80.
#pragma once

#include <cstdint>

#include "video_codec/common/codec_types.h"
#include "video_codec/decoder/bitstream.h"
#include "video_codec/decoder/dec_state.h"

namespace vcodec {

struct buffering_period_record {
    int32_t seq_parameter_set_id;
    uint8_t nal_present;
    uint8_t nal_cpb_cnt_minus1;
    uint32_t nal_initial_cpb_removal_delay;
    uint32_t nal_initial_cpb_removal_delay_offset;
    uint8_t vcl_present;
    uint8_t vcl_cpb_cnt_minus1;
    uint32_t vcl_initial_cpb_removal_delay;
    uint32_t vcl_initial_cpb_removal_delay_offset;
};

struct clock_timestamp_entry {
    uint8_t clock_timestamp_flag;
    uint8_t ct_type;
    uint8_t nuit_field_based_flag;
    uint8_t counting_type;
    uint8_t full_timestamp_flag;
    uint8_t discontinuity_flag;
    uint8_t cnt_dropped_flag;
    uint8_t n_frames;
    uint8_t seconds_flag;
    uint8_t seconds_value;
    uint8_t minutes_flag;
    uint8_t minutes_value;
    uint8_t hours_flag;
    uint8_t hours_value;
    int32_t time_offset;
    int64_t clock_timestamp;
};

struct pic_timing_record {
    uint8_t cpb_dpb_delays_present_flag;
    uint32_t cpb_removal_delay;
    uint32_t dpb_output_delay;
    uint8_t pic_struct_present_flag;
    uint8_t pic_struct;
    uint8_t num_clock_ts;
    clock_timestamp_entry clock[3];
};

struct recovery_point_record {
    int32_t recovery_frame_cnt;
    uint8_t exact_match_flag;
    uint8_t broken_link_flag;
    uint8_t changing_slice_group_idc;
};

// Raw payload handed to callbacks for types the decoder does not parse.
struct sei_raw_record {
    int32_t size;
    const uint8_t* data;
};

// The encoder-identification UUID: "ORVH" 00 00 10 00 80 00 00 AA 00 38 9B 71.
extern const uint8_t kEncoderInfoUuid[16];

// Runs the message loop over an SEI RBSP; every payload goes to `callback`.
// Ends when the status is not 0 or no RBSP data remains. Status in br->status.
void sei_parse_messages(codec_context* codec, bit_reader* br, void* user,
                        orvh_sei_callback callback);
// The decoder's own callback (user = the codec context).
void dec_sei_callback(void* user, int payload_type, int payload_size, const void* record);
// Decodes the bytes after the UUID of an encoder-identification payload.
void encoder_info_decode(encoder_info* info, const uint8_t* bytes, int32_t size);

user_data_store* user_data_store_create();
void user_data_store_free(user_data_store* store);
// false when the store could not grow (the store is unchanged).
bool user_data_store_append(user_data_store* store, const uint8_t* bytes, int32_t length);
const orvh_user_data* user_data_store_get(user_data_store* store, int n);
void user_data_store_reset(user_data_store* store);

}  // namespace vcodec
