// The NAL units around a picture's slices: access unit delimiter, the stored
// parameter sets and the SEI NAL unit before it, filler data after it.
#include <algorithm>
#include <cstring>

#include "video_codec/encoder/bit_writer.h"
#include "video_codec/encoder/enc_context.h"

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

// Writes payloadType or payloadSize: 0xFF for every full 255, then the rest.
void put_sei_value(enc_bit_writer* bw, int32_t value) {
    for (; value >= 255; value -= 255) bw_put(bw, 8, 0xFF);
    bw_put(bw, 8, uint32_t(value));
}

}  // namespace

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
    const bool recovery = p.delimiter_flag == 1 && intra && info && !info->key_request;
    if (!recovery) return bytes;
    enc_coded_slice* record = non_slice_record(e, pic);
    if (!record) return bytes;
    enc_bit_writer bw;
    bw_init(&bw, record->data, record->capacity);
    bw_put(&bw, 8, 0x06);
    // recovery_point: recovery_frame_cnt 0, exact_match 1, broken_link 0,
    // changing_slice_group_idc 0: 1 + 1 + 1 + 2 bits, aligned with 1 0 0.
    put_sei_value(&bw, 6);
    put_sei_value(&bw, 1);
    bw_ue(&bw, 0);
    bw_put(&bw, 1, 1);
    bw_put(&bw, 1, 0);
    bw_put(&bw, 2, 0);
    bw_put(&bw, 1, 1);
    bw_put(&bw, 2, 0);
    bw_trailing(&bw);
    record->length = bw_bytes(&bw);
    record->marker = 1;
    coded_slice_append(&e->queue, record);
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
