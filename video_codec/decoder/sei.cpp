#include "video_codec/decoder/sei.h"

#include <cstdlib>
#include <cstring>

#include "video_codec/decoder/status.h"

namespace vcodec {

const uint8_t kEncoderInfoUuid[16] = {'O',  'R',  'V',  'H',  0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

namespace {

enum { kMaxUserDataEntry = 65000 };

// u(n) for n up to 32: widths above 24 are read as the bits above the low 24,
// then the low 24.
uint32_t read_long(bit_reader* br, int n) {
    if (n <= 24) return read_bits(n, br);
    uint32_t hi = read_bits(n - 24, br);
    return (hi << 24) | read_bits(24, br);
}

// An upper bound of the payload bytes the reader can still deliver.
int64_t bytes_available(const bit_reader* br) {
    return (br->end - br->cur) + (32 - br->used_bits) / 8;
}

void parse_buffering_period(bit_reader* br, codec_context* codec, int type, int size, void* user,
                            orvh_sei_callback callback) {
    buffering_period_record rec{};
    rec.seq_parameter_set_id = static_cast<int32_t>(read_ue(br));
    const vui_record& vui = codec->active_sps->vui;
    const struct {
        bool present;
        const hrd_record* hrd;
        uint8_t* present_out;
        uint8_t* cnt_out;
        uint32_t* delay_out;
        uint32_t* offset_out;
    } hrds[2] = {
        {codec->active_sps->vui_parameters_present_flag && vui.nal_hrd_parameters_present_flag,
         &vui.nal_hrd, &rec.nal_present, &rec.nal_cpb_cnt_minus1,
         &rec.nal_initial_cpb_removal_delay, &rec.nal_initial_cpb_removal_delay_offset},
        {codec->active_sps->vui_parameters_present_flag && vui.vcl_hrd_parameters_present_flag,
         &vui.vcl_hrd, &rec.vcl_present, &rec.vcl_cpb_cnt_minus1,
         &rec.vcl_initial_cpb_removal_delay, &rec.vcl_initial_cpb_removal_delay_offset},
    };
    for (const auto& h : hrds) {
        if (!h.present) continue;
        *h.present_out = 1;
        *h.cnt_out = static_cast<uint8_t>(h.hrd->cpb_cnt > 0 ? h.hrd->cpb_cnt - 1 : 0);
        const int width = h.hrd->initial_cpb_removal_delay_length;
        for (int i = 0; i < h.hrd->cpb_cnt && br->status == 0; ++i) {
            *h.delay_out = read_long(br, width);
            *h.offset_out = read_long(br, width);
        }
    }
    if (callback != nullptr) callback(user, type, size, &rec);
}

void parse_pic_timing(bit_reader* br, codec_context* codec, int type, int size, void* user,
                      orvh_sei_callback callback) {
    const sps_record* sps = codec->active_sps;
    if (!sps->vui_parameters_present_flag) return;
    const vui_record& vui = sps->vui;
    pic_timing_record rec{};
    const bool nal = vui.nal_hrd_parameters_present_flag != 0;
    const bool vcl = vui.vcl_hrd_parameters_present_flag != 0;
    rec.cpb_dpb_delays_present_flag = nal || vcl;
    const hrd_record* hrd = nal ? &vui.nal_hrd : &vui.vcl_hrd;
    int time_offset_length = 24;
    if (rec.cpb_dpb_delays_present_flag) {
        rec.cpb_removal_delay = read_long(br, hrd->cpb_removal_delay_length);
        rec.dpb_output_delay = read_long(br, hrd->dpb_output_delay_length);
        time_offset_length = hrd->time_offset_length;
    }
    rec.pic_struct_present_flag = static_cast<uint8_t>(vui.pic_struct_present_flag != 0);
    if (rec.pic_struct_present_flag) {
        rec.pic_struct = static_cast<uint8_t>(read_bits(4, br));
        if (rec.pic_struct > 8) {
            // Reserved values: nothing of this message is used.
            br->status = DEC_ERR_PIC_STRUCT;
            return;
        }
        if (codec->dec != nullptr) codec->dec->sei_pic_struct = rec.pic_struct;
        static const uint8_t kNumClockTs[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};  // Table D-1
        rec.num_clock_ts = kNumClockTs[rec.pic_struct];
        for (int i = 0; i < rec.num_clock_ts; ++i) {
            clock_timestamp_entry& ct = rec.clock[i];
            ct.clock_timestamp_flag = static_cast<uint8_t>(read_u1(br));
            if (!ct.clock_timestamp_flag) continue;
            ct.ct_type = static_cast<uint8_t>(read_bits(2, br));
            ct.nuit_field_based_flag = static_cast<uint8_t>(read_u1(br));
            ct.counting_type = static_cast<uint8_t>(read_bits(5, br));
            ct.full_timestamp_flag = static_cast<uint8_t>(read_u1(br));
            ct.discontinuity_flag = static_cast<uint8_t>(read_u1(br));
            ct.cnt_dropped_flag = static_cast<uint8_t>(read_u1(br));
            ct.n_frames = static_cast<uint8_t>(read_bits(8, br));
            if (ct.full_timestamp_flag) {
                ct.seconds_value = static_cast<uint8_t>(read_bits(6, br));
                ct.minutes_value = static_cast<uint8_t>(read_bits(6, br));
                ct.hours_value = static_cast<uint8_t>(read_bits(5, br));
            } else {
                ct.seconds_flag = static_cast<uint8_t>(read_u1(br));
                if (ct.seconds_flag) {
                    ct.seconds_value = static_cast<uint8_t>(read_bits(6, br));
                    ct.minutes_flag = static_cast<uint8_t>(read_u1(br));
                    if (ct.minutes_flag) {
                        ct.minutes_value = static_cast<uint8_t>(read_bits(6, br));
                        ct.hours_flag = static_cast<uint8_t>(read_u1(br));
                        if (ct.hours_flag) ct.hours_value = static_cast<uint8_t>(read_bits(5, br));
                    }
                }
            }
            if (time_offset_length > 0) {
                uint32_t raw = read_long(br, time_offset_length);
                if (time_offset_length < 32 && (raw >> (time_offset_length - 1)) & 1)
                    raw |= ~0u << time_offset_length;  // sign-extend
                ct.time_offset = static_cast<int32_t>(raw);
            }
            // Equation D-1.
            const int64_t seconds =
                (int64_t{ct.hours_value} * 60 + ct.minutes_value) * 60 + ct.seconds_value;
            ct.clock_timestamp = seconds * static_cast<uint32_t>(vui.time_scale) +
                                 int64_t{ct.n_frames} *
                                     static_cast<uint32_t>(vui.num_units_in_tick) *
                                     (1 + ct.nuit_field_based_flag) +
                                 ct.time_offset;
        }
    }
    if (callback != nullptr) callback(user, type, size, &rec);
}

void parse_registered_user_data(bit_reader* br, codec_context*, int type, int size, void* user,
                                orvh_sei_callback callback) {
    caption_record rec{};
    rec.itu_t_t35_country_code = static_cast<uint8_t>(read_bits(8, br));
    rec.itu_t_t35_provider_code = static_cast<int32_t>(read_bits(16, br));
    if (read_bits32(br) != 0x47413934u) return;  // "GA94"
    read_bits(8, br);                            // user_data_type_code
    if (read_u1(br) != 1) return;
    if (read_u1(br) != 1) return;  // process_cc_data_flag
    if (read_u1(br) != 0) return;
    rec.cc_count = static_cast<int32_t>(read_bits(5, br));
    if (rec.cc_count > 16) return;
    if (read_bits(8, br) != 0xFF) return;
    for (int i = 0; i < rec.cc_count; ++i) {
        if (read_bits(5, br) != 0x1F) break;
        rec.entries[i].cc_valid = static_cast<uint8_t>(read_u1(br));
        rec.entries[i].cc_type = static_cast<uint8_t>(read_bits(2, br));
        rec.entries[i].cc_data_1 = static_cast<uint8_t>(read_bits(8, br));
        rec.entries[i].cc_data_2 = static_cast<uint8_t>(read_bits(8, br));
    }
    read_bits(8, br);  // marker_bits
    if (br->status != 0) return;
    if (callback != nullptr) callback(user, type, size, &rec);
}

void parse_recovery_point(bit_reader* br, codec_context*, int type, int size, void* user,
                          orvh_sei_callback callback) {
    recovery_point_record rec{};
    rec.recovery_frame_cnt = static_cast<int32_t>(read_ue(br));
    rec.exact_match_flag = static_cast<uint8_t>(read_u1(br));
    rec.broken_link_flag = static_cast<uint8_t>(read_u1(br));
    rec.changing_slice_group_idc = static_cast<uint8_t>(read_bits(2, br));
    if (callback != nullptr) callback(user, type, size, &rec);
}

void sei_raw_payload(bit_reader* br, codec_context*, int type, int size, void* user,
                     orvh_sei_callback callback) {
    if (callback == nullptr) return;
    // The size comes from the stream: check it against the NAL unit before
    // allocating anything.
    if (size > bytes_available(br)) {
        br->status = DEC_ERR_PAYLOAD_EXHAUSTED;
        return;
    }
    auto* bytes = static_cast<uint8_t*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (bytes == nullptr) return;
    for (int i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(read_bits(8, br));
    if (br->status == 0) {
        sei_raw_record rec{size, bytes};
        callback(user, type, size, &rec);
    }
    std::free(bytes);
}

typedef void (*sei_parser_fn)(bit_reader*, codec_context*, int, int, void*, orvh_sei_callback);

const struct {
    int type;
    sei_parser_fn parser;
} kSeiParsers[] = {
    {0, parse_buffering_period},
    {1, parse_pic_timing},
    {4, parse_registered_user_data},
    {6, parse_recovery_point},
};

void sei_payload_dispatch(bit_reader* br, codec_context* codec, int type, int size, void* user,
                          orvh_sei_callback callback) {
    bit_reader copy = *br;
    sei_parser_fn parser = sei_raw_payload;
    for (const auto& p : kSeiParsers)
        if (p.type == type) parser = p.parser;
    parser(&copy, codec, type, size, user, callback);
    br->status = copy.status;
}

int read_sei_number(bit_reader* br) {
    int value = 0;
    uint32_t byte;
    do {
        byte = read_bits(8, br);
        value += static_cast<int>(byte);
    } while (byte == 0xFF && br->status == 0);
    return value;
}

void sei_message(bit_reader* br, codec_context* codec, void* user, orvh_sei_callback callback) {
    const int type = read_sei_number(br);
    const int size = read_sei_number(br);
    if (br->status != 0) return;
    if (codec->active_sps != nullptr) sei_payload_dispatch(br, codec, type, size, user, callback);
    // The next message starts right after the payload, whatever its parser read.
    for (int i = 0; i < size && br->status == 0; ++i) read_bits(8, br);
}

}  // namespace

void sei_parse_messages(codec_context* codec, bit_reader* br, void* user,
                        orvh_sei_callback callback) {
    do {
        sei_message(br, codec, user, callback);
    } while (br->status == 0 && bitreader_more_rbsp_data(br));
}

void encoder_info_decode(encoder_info* info, const uint8_t* bytes, int32_t size) {
    if (size < 60) return;
    int64_t length = int64_t{bytes[4]} | int64_t{bytes[5]} << 8 | int64_t{bytes[6]} << 16 |
                     int64_t{bytes[7]} << 24;
    if (length < 6) return;
    // The length word is not trusted: the masked bytes end with the payload
    // and with the record.
    if (length > size - 60) length = size - 60;
    if (length > ENCODER_INFO_PAYLOAD) length = ENCODER_INFO_PAYLOAD;
    if (length < 6) return;
    encoder_info out{};
    out.length = static_cast<int32_t>(length);
    for (int i = 0; i < length; ++i) out.payload[i] = bytes[60 + i] ^ 0xAA;
    auto b = [&](int i) -> int32_t { return i < length ? out.payload[i] : 0; };
    out.major = b(0) & 0xF;
    out.minor = b(0) >> 4;
    out.patch = b(1) >> 4;
    out.build = b(1) & 0xF;
    out.build_date =
        static_cast<int32_t>(static_cast<uint32_t>(b(2)) | static_cast<uint32_t>(b(3)) << 8 |
                             static_cast<uint32_t>(b(4)) << 16 | static_cast<uint32_t>(b(5)) << 24);
    if (length > 6) {
        out.er_enable = b(6) & 1;
        out.er_loss_percent = b(6) >> 1;
        if (out.er_enable) {
            out.er_flag = b(7) & 1;
            out.er_method = b(7) >> 1;
            out.er_region_width = b(8);
            out.er_region_height = b(9);
            if (out.er_method == 1) {
                out.er_fast_period = b(10);
                out.er_full_period = b(11);
            }
        }
    }
    out.present = 1;
    *info = out;
}

void dec_sei_callback(void* user, int payload_type, int payload_size, const void* record) {
    auto* codec = static_cast<codec_context*>(user);
    dec_state* dec = codec->dec;
    switch (payload_type) {
        case 1: {
            const auto* rec = static_cast<const pic_timing_record*>(record);
            dec->sei_pic_struct = rec->pic_struct_present_flag ? rec->pic_struct : 0;
            // Only a transmitted clock timestamp replaces "none".
            if (rec->pic_struct_present_flag && rec->clock[0].clock_timestamp_flag) {
                const auto ts = static_cast<uint64_t>(rec->clock[0].clock_timestamp);
                dec->sei_time_a = static_cast<int32_t>(static_cast<uint32_t>(ts));
                dec->sei_time_b = static_cast<int32_t>(static_cast<uint32_t>(ts >> 32));
            }
            break;
        }
        case 4: {
            const auto* rec = static_cast<const caption_record*>(record);
            if (rec->cc_count > 0) dec->caption = *rec;
            break;
        }
        case 5: {
            const auto* rec = static_cast<const sei_raw_record*>(record);
            if (payload_size >= 76 && rec->size >= 76 &&
                std::memcmp(rec->data, kEncoderInfoUuid, 16) == 0)
                encoder_info_decode(&dec->enc_info, rec->data + 16, rec->size - 16);
            break;
        }
        default:
            break;
    }
}

user_data_store* user_data_store_create() {
    return static_cast<user_data_store*>(std::calloc(1, sizeof(user_data_store)));
}

void user_data_store_free(user_data_store* store) {
    if (store == nullptr) return;
    std::free(store->data);
    std::free(store);
}

namespace {

int32_t user_data_entry_offset(const user_data_store* store, int n) {
    int32_t offset = 0;
    for (int i = 0; i < n; ++i)
        offset += 2 + ((store->data[offset] << 8) | store->data[offset + 1]);
    return offset;
}

}  // namespace

bool user_data_store_append(user_data_store* store, const uint8_t* bytes, int32_t length) {
    if (store == nullptr || length < 0) return false;
    if (length > kMaxUserDataEntry) length = kMaxUserDataEntry;
    const int32_t offset = user_data_entry_offset(store, store->count);
    if (int64_t{offset} + length + 2 > store->capacity) {
        const int64_t capacity = int64_t{offset} + length + 200;
        if (capacity > (1 << 26)) return false;  // a bounded store per picture
        auto* grown =
            static_cast<uint8_t*>(std::realloc(store->data, static_cast<size_t>(capacity)));
        if (grown == nullptr) return false;
        store->data = grown;
        store->capacity = static_cast<int32_t>(capacity);
    }
    store->data[offset] = static_cast<uint8_t>(length >> 8);
    store->data[offset + 1] = static_cast<uint8_t>(length);
    if (length > 0) std::memcpy(store->data + offset + 2, bytes, static_cast<size_t>(length));
    ++store->count;
    return true;
}

const orvh_user_data* user_data_store_get(user_data_store* store, int n) {
    if (store == nullptr || n < 0 || n >= store->count) return nullptr;
    const int32_t offset = user_data_entry_offset(store, n);
    store->last.length = (store->data[offset] << 8) | store->data[offset + 1];
    store->last.data = store->data + offset + 2;
    return &store->last;
}

void user_data_store_reset(user_data_store* store) {
    if (store != nullptr) store->count = 0;
}

}  // namespace vcodec
