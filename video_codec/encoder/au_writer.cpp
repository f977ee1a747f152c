// The NAL units around a picture's slices: access unit delimiter, the stored
// parameter sets and the SEI NAL unit before it, filler data after it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "video_codec/encoder/bit_writer.h"
#include "video_codec/encoder/enc_context.h"

namespace vcodec {

namespace {

// A record that is not a slice, carrying the picture's caller words.
enc_coded_slice* non_slice_record(enc_state* e, const codec_picture* pic) {
    enc_coded_slice* record = coded_slice_get(&e->queue);
    if (!record) return nullptr;
    std::memset(record->info, 0, sizeof record->info);
    for (int word : {0, 1, 2, 4, 12, 32}) record->info[word] = -1;
    record->info[ENC_INFO_TIME_A] = pic->time_a;
    record->info[ENC_INFO_TIME_B] = pic->time_b;
    record->marker = 0;
    record->last_in_picture = -1;
    return record;
}

int32_t queue_copy(enc_state* e, const codec_picture* pic, const uint8_t* bytes, int32_t length) {
    enc_coded_slice* record = non_slice_record(e, pic);
    if (!record) return 0;
    if (length > record->capacity) {
        // Too long for a record: not sent rather than cut.
        record->next = e->queue.free;
        e->queue.free = record;
        return 0;
    }
    std::memcpy(record->data, bytes, size_t(length));
    record->length = length;
    coded_slice_append(&e->queue, record);
    return length + 4;
}

}  // namespace

namespace {

// Writes through a bit writer, or only counts the bits (the size pass).
struct sei_sink {
    enc_bit_writer* bw;
    int64_t bits;
    void put(int n, uint32_t v) {
        if (bw) bw_put_long(bw, n, v);
        bits += n;
    }
    void ue(uint32_t v) {
        if (bw) bw_ue(bw, v);
        bits += bw_ue_length(v);
    }
};

const enc_sei_node* first_of(const enc_picture_info* info, int32_t type) {
    for (const enc_sei_node* n = info ? info->sei : nullptr; n && n->magic == ENC_SEI_MAGIC;
         n = n->next)
        if (n->type == type) return n;
    return nullptr;
}

void sei_user_data_unregistered(sei_sink* out, const enc_sei_node* node) {
    for (int32_t i = 0; i < node->size; ++i) out->put(8, node->data[i]);
}

void sei_recovery_point(sei_sink* out) {
    out->ue(0);      // recovery_frame_cnt
    out->put(1, 1);  // exact_match_flag
    out->put(1, 0);  // broken_link_flag
    out->put(2, 0);  // changing_slice_group_idc
}

// ATSC A/53 caption data under ITU-T T.35, from the picture's caption words.
void sei_caption_data(sei_sink* out, const caption_words& c) {
    out->put(8, c.country != 0 ? c.country : 181);
    out->put(16, uint32_t(c.provider != 0 ? c.provider : 49));
    out->put(16, 18241);  // "GA"
    out->put(16, 14644);  // "94"
    out->put(8, 3);       // user_data_type_code
    out->put(1, 1);       // reserved
    out->put(1, 1);       // process_cc_data_flag
    out->put(1, 0);       // additional_data_flag
    out->put(5, uint32_t(c.count));
    out->put(8, 0xFF);
    for (int32_t i = 0; i < c.count; ++i) {
        out->put(5, 0x1F);
        out->put(1, c.entries[i][0] & 1);
        out->put(2, c.entries[i][1] & 3);
        out->put(8, c.entries[i][2]);
        out->put(8, c.entries[i][3]);
    }
    out->put(8, 0xFF);
}

int32_t le32(const uint8_t* p) {
    return int32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

// frame_packing_arrangement from the 28-byte record.
void sei_frame_packing(sei_sink* out, const enc_sei_node* node) {
    const uint8_t* d = node->data;
    out->ue(uint32_t(le32(d)));
    const uint8_t cancel = d[4] & 1;
    out->put(1, cancel);
    if (!cancel) {
        const uint8_t type = d[5] & 0x7F, quincunx = d[6] & 1;
        out->put(7, type);
        out->put(1, quincunx);
        out->put(6, d[7] & 0x3F);
        for (int i = 8; i <= 13; ++i) out->put(1, d[i] & 1);
        if (!quincunx && type != 5)
            for (int i = 14; i <= 17; ++i) out->put(4, d[i] & 0xF);
        out->put(8, d[18]);  // frame_packing_arrangement_reserved_byte
        out->ue(uint32_t(le32(d + 20)));
    }
    out->put(1, d[24] & 1);
}

const hrd_record* nal_hrd(const codec_context* codec) {
    const sps_record* sps = codec->active_sps;
    if (!sps || !sps->vui_parameters_present_flag || !sps->vui.nal_hrd_parameters_present_flag)
        return nullptr;
    return &sps->vui.nal_hrd;
}

// Half the time the CPB takes to fill, in 90 kHz units, as the initial
// removal delay; a quarter of it as the offset.
void hrd_init(codec_context* codec, const hrd_record& hrd) {
    enc_state* e = codec->enc;
    const int d = hrd.cpb_size_scale - hrd.bit_rate_scale - 2;
    const uint64_t a =
        uint64_t(hrd.cpb_size_value[0]) * 45000 / uint64_t(std::max(hrd.bit_rate_value[0], 1));
    const uint64_t b = d >= 0 ? a << d : a >> -d;
    const uint32_t most = hrd.initial_cpb_removal_delay_length >= 32
                              ? 0xFFFFFFFFu
                              : (1u << hrd.initial_cpb_removal_delay_length) - 1;
    e->initial_cpb_removal_delay = uint32_t(std::min<uint64_t>(b, most)) | 1;
    e->initial_cpb_removal_delay_offset = (uint32_t(std::min<uint64_t>(b / 4, most)) | 0xF) & most;
    e->hrd.reset_delay = e->initial_cpb_removal_delay;
    e->hrd.reset_offset = e->initial_cpb_removal_delay_offset;
    const vui_record& vui = codec->active_sps->vui;
    if (vui.time_scale > 0)
        e->hrd.clock_tick =
            (int64_t(vui.num_units_in_tick) * 90000 + vui.time_scale / 2) / vui.time_scale;
    e->hrd.rate_128 = int64_t(hrd.bit_rate_value[0]) << std::max(hrd.bit_rate_scale - 1, 0);
    e->hrd_started = 1;
}

void sei_buffering_period(sei_sink* out, codec_context* codec) {
    const sps_record* sps = codec->active_sps;
    if (!sps) return;
    out->ue(sps->seq_parameter_set_id);
    const hrd_record* hrd = nal_hrd(codec);
    if (!hrd) return;
    enc_state* e = codec->enc;
    if (!e->hrd_started) hrd_init(codec, *hrd);
    for (int i = 0; i < hrd->cpb_cnt; ++i) {
        out->put(hrd->initial_cpb_removal_delay_length, e->initial_cpb_removal_delay);
        out->put(hrd->initial_cpb_removal_delay_length, e->initial_cpb_removal_delay_offset);
    }
}

// pic_struct by the picture's structure (1 to 4 as the picture store counts
// fields, 0 a frame), with its timestamps, none of them sent.
void sei_pic_timing(sei_sink* out, codec_context* codec, int32_t structure) {
    const sps_record* sps = codec->active_sps;
    if (!sps || !sps->vui_parameters_present_flag) return;
    const vui_record& vui = sps->vui;
    const hrd_record* hrd = vui.nal_hrd_parameters_present_flag   ? &vui.nal_hrd
                            : vui.vcl_hrd_parameters_present_flag ? &vui.vcl_hrd
                                                                  : nullptr;
    enc_state* e = codec->enc;
    if (hrd) {
        const auto mask = [](int bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; };
        out->put(hrd->cpb_removal_delay_length,
                 uint32_t(e->timing_counter) & mask(hrd->cpb_removal_delay_length));
        out->put(hrd->dpb_output_delay_length,
                 uint32_t(e->pic_output_delay) & mask(hrd->dpb_output_delay_length));
    }
    if (vui.pic_struct_present_flag) {
        const orvh_enc_params& p = e->params;
        uint32_t pic_struct = 0;  // a frame
        int timestamps = 1;
        if (structure != 0) {
            pic_struct = structure == 1 || structure == 4 ? 1 : 2;  // top or bottom field
        } else if (p.interlace_mode == 3 || (p.interlace_flags & 0x8)) {
            pic_struct = (p.interlace_flags & 0x4) ? 4 : 3;  // both fields, in their order
            timestamps = 2;
        }
        out->put(4, pic_struct);
        for (int i = 0; i < timestamps; ++i) out->put(1, 0);  // clock_timestamp_flag
    }
}

// Writes payloadType or payloadSize: 0xFF for every full 255, then the rest.
void put_sei_value(enc_bit_writer* bw, int64_t value) {
    for (; value >= 255; value -= 255) bw_put(bw, 8, 0xFF);
    bw_put(bw, 8, uint32_t(value));
}

template <typename Body>
void write_sei(enc_bit_writer* bw, int32_t type, Body body) {
    sei_sink dry{nullptr, 0};
    body(&dry);
    if (dry.bits <= 0) return;
    put_sei_value(bw, type);
    put_sei_value(bw, (dry.bits + 7) / 8);
    sei_sink live{bw, 0};
    body(&live);
    if (live.bits % 8) {
        bw_put(bw, 1, 1);
        bw_put(bw, int(7 - live.bits % 8), 0);
    }
}

}  // namespace

bool enc_captions_valid(const orvh_picture* pic) {
    const caption_words& c = *reinterpret_cast<const caption_words*>(pic->caption);
    return c.count >= 0 && c.count <= ENC_MAX_CAPTIONS;
}

int32_t write_au_prefix(codec_context* codec, const codec_picture* pic, int32_t structure) {
    enc_state* e = codec->enc;
    const orvh_enc_params& p = e->params;
    const bool ps = structure <= 2;
    const bool intra = pic->slice_type == 2;
    int32_t bytes = 0;
    if (p.delimiter_flag > 0) {
        const int primary = intra ? 0 : pic->slice_type == 0 ? 1 : 2;
        const uint8_t aud[2] = {0x09, uint8_t((primary << 5) | 0x10)};
        bytes += queue_copy(e, pic, aud, 2);
    }
    if (intra && ps) bytes += queue_copy(e, pic, e->nals.sps, e->nals.sps_length);
    if ((intra && ps) || p.delimiter_flag == 1)
        bytes += queue_copy(e, pic, e->nals.pps, e->nals.pps_length);
    const enc_picture_info* info = enc_info_of(codec, pic);
    const enc_sei_node* user = first_of(info, 5);
    const enc_sei_node* packing = first_of(info, 45);
    const bool recovery = p.delimiter_flag == 1 && intra && info && !info->key_request;
    const caption_words& captions = *reinterpret_cast<const caption_words*>(pic->caption);
    const bool caption = captions.count > 0 && captions.count <= ENC_MAX_CAPTIONS;
    const bool broadcast_drop = p.arib_flag == 2 && p.vui_fixed_frame_rate_flag;
    const bool buffering = intra && ps && p.sei_pic_timing_flag && !broadcast_drop;
    const bool timing = p.sei_pic_timing_flag && !broadcast_drop;
    const int32_t step = structure == 0 ? 2 : 1;
    if (!user && !packing && !recovery && !caption && !buffering && !timing) return bytes;
    enc_coded_slice* record = non_slice_record(e, pic);
    if (!record) return bytes;
    enc_bit_writer bw;
    bw_init(&bw, record->data, record->capacity);
    bw_put(&bw, 8, 0x06);
    if (buffering) write_sei(&bw, 0, [&](sei_sink* o) { sei_buffering_period(o, codec); });
    if (user) write_sei(&bw, 5, [&](sei_sink* o) { sei_user_data_unregistered(o, user); });
    if (recovery) write_sei(&bw, 6, [&](sei_sink* o) { sei_recovery_point(o); });
    if (timing) write_sei(&bw, 1, [&](sei_sink* o) { sei_pic_timing(o, codec, structure); });
    if (caption) write_sei(&bw, 4, [&](sei_sink* o) { sei_caption_data(o, captions); });
    if (packing) write_sei(&bw, 45, [&](sei_sink* o) { sei_frame_packing(o, packing); });
    bw_trailing(&bw);
    if (bw.overflow) {
        // Larger than a record: the messages are dropped, the picture is not.
        record->next = e->queue.free;
        e->queue.free = record;
        return bytes;
    }
    record->length = bw_bytes(&bw);
    record->marker = 1;
    coded_slice_append(&e->queue, record);
    e->timing_counter = (buffering ? 0 : e->timing_counter) + step;
    return bytes + record->length + 4;
}

int32_t write_filler(codec_context* codec, const codec_picture* pic, int32_t bytes) {
    enc_state* e = codec->enc;
    int32_t written = 0;
    while (bytes > 0) {
        enc_coded_slice* record = non_slice_record(e, pic);
        if (!record) break;
        // Header, 0xFF bytes, and the trailing-bits byte: 2 bytes at least.
        const int32_t size = std::clamp(bytes - 4, 2, record->capacity);
        record->data[0] = 0x0C;
        std::memset(record->data + 1, 0xFF, size_t(size - 2));
        record->data[size - 1] = 0x80;
        record->length = size;
        coded_slice_append(&e->queue, record);
        written += size + 4;
        bytes -= size + 4;
    }
    return written;
}

namespace {

// H.264 7.4.1: the RBSP of an escaped NAL unit payload, and back.
std::vector<uint8_t> unescape(const uint8_t* data, int32_t length) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
    return out;
}

struct bit_cursor {
    std::vector<uint8_t>* bytes;
    size_t bit;
    uint32_t read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            if (bit / 8 >= bytes->size()) return v;
            v = v << 1 | (((*bytes)[bit / 8] >> (7 - bit % 8)) & 1);
        }
        return v;
    }
    void write(int n, uint32_t v) {
        for (int i = n - 1; i >= 0; --i, ++bit) {
            if (bit / 8 >= bytes->size()) return;
            uint8_t& b = (*bytes)[bit / 8];
            const uint8_t mask = uint8_t(0x80 >> (bit % 8));
            b = (v >> i) & 1 ? uint8_t(b | mask) : uint8_t(b & ~mask);
        }
    }
    void skip_ue() {
        int zeros = 0;
        while (zeros < 32 && read(1) == 0) ++zeros;
        read(zeros);
    }
};

// Writes the new initial delays into a buffering period that opens an SEI
// NAL unit; false when the unit is not one.
bool rewrite_buffering_period(codec_context* codec, const enc_coded_slice* record,
                              std::vector<uint8_t>* rbsp) {
    const hrd_record* hrd = nal_hrd(codec);
    if (!hrd || record->length < 3 || (record->data[0] & 0x1F) != 6 || record->data[1] != 0)
        return false;
    *rbsp = unescape(record->data + 1, record->length - 1);
    bit_cursor c{rbsp, 8};
    while (c.read(8) == 0xFF) {
    }
    c.skip_ue();  // seq_parameter_set_id
    enc_state* e = codec->enc;
    for (int i = 0; i < hrd->cpb_cnt; ++i) {
        c.write(hrd->initial_cpb_removal_delay_length, e->initial_cpb_removal_delay);
        c.write(hrd->initial_cpb_removal_delay_length, e->initial_cpb_removal_delay_offset);
    }
    return c.bit / 8 < rbsp->size();
}

}  // namespace

enc_coded_slice* hrd_track_nal(codec_context* codec, enc_coded_slice* record) {
    enc_state* e = codec->enc;
    auto& h = e->hrd;
    if (h.rate_128 <= 0 || !record) return record;
    // A new access unit begins with each picture's first NAL unit.
    if (record->au_start && h.au_bytes > 0) {
        int64_t t = 0, arrival = 0;
        if (!h.tracking) {
            h.base = e->initial_cpb_removal_delay;
            t = e->initial_cpb_removal_delay;
        } else {
            t = h.clock_tick * h.units + h.base;
            if (h.period_in_au) {
                t -= h.final_arrival;
                h.base = t;
                h.final_arrival = 0;
                h.units = 0;
                arrival = std::max<int64_t>(0, t - e->initial_cpb_removal_delay);
            } else {
                arrival =
                    std::max<int64_t>(h.final_arrival, t - e->initial_cpb_removal_delay -
                                                           e->initial_cpb_removal_delay_offset);
            }
        }
        // 90000 / 128 = 5625 / 8: bytes x 5625 / (rate / 128) ticks, in 64 bits.
        const int64_t final_arrival = arrival + 1 + h.au_bytes * 5625 / h.rate_128;
        h.final_arrival = std::min(final_arrival, t);
        h.tracking = 1;
        h.period_in_au = 0;
        ++h.units;
        h.au_bytes = 0;
    }
    if ((record->data[0] & 0x1F) == 6 && record->length > 1 && record->data[1] == 0) {
        h.period_in_au = 1;
        if (h.tracking) {
            const int64_t t = h.clock_tick * h.units + h.base;
            const int64_t x = (t - h.final_arrival - 1) | 1;
            const int64_t excess = std::max<int64_t>(0, int64_t(h.reset_delay) - x);
            e->initial_cpb_removal_delay = uint32_t(int64_t(h.reset_delay) - excess);
            e->initial_cpb_removal_delay_offset = uint32_t(int64_t(h.reset_offset) + excess);
            std::vector<uint8_t> rbsp;
            enc_coded_slice* fresh = nullptr;
            if (rewrite_buffering_period(codec, record, &rbsp) &&
                (fresh = coded_slice_get(&e->queue)) != nullptr) {
                // Escaped again into a fresh record: the length may change.
                int32_t n = 0;
                int zeros = 0;
                bool fits = true;
                fresh->data[n++] = record->data[0];
                for (uint8_t b : rbsp) {
                    if (n + 2 > fresh->capacity) {
                        fits = false;
                        break;
                    }
                    if (zeros >= 2 && b <= 3) {
                        fresh->data[n++] = 3;
                        zeros = 0;
                    }
                    fresh->data[n++] = b;
                    zeros = b == 0 ? zeros + 1 : 0;
                }
                if (fits) {
                    std::memcpy(fresh->info, record->info, sizeof record->info);
                    fresh->marker = record->marker;
                    fresh->last_in_picture = record->last_in_picture;
                    fresh->au_start = record->au_start;
                    fresh->length = n;
                    // The old record goes back to the free list.
                    record->next = e->queue.free;
                    e->queue.free = record;
                    e->queue.current = fresh;
                    record = fresh;
                } else {
                    fresh->next = e->queue.free;
                    e->queue.free = fresh;
                }
            }
        }
    }
    h.au_bytes += int64_t(record->length) + 4;
    return record;
}

}  // namespace vcodec
