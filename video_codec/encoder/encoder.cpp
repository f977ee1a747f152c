#include "video_codec/encoder/encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "video_codec/common/dpb.h"
#include "video_codec/common/param_sets.h"
#include "video_codec/common/picture.h"
#include "video_codec/encoder/enc_context.h"
#include "video_codec/encoder/enc_threads.h"
#include "video_codec/encoder/encoder_info.h"
#include "video_codec/encoder/field_coding.h"
#include "video_codec/encoder/input_adaptation.h"
#include "video_codec/encoder/mb_rd.h"
#include "video_codec/encoder/param_check.h"
#include "video_codec/encoder/params.h"
#include "video_codec/encoder/status.h"

using namespace vcodec;

// A missing record is refused (-3) rather than written through.

void orvh_enc_default_params(orvh_enc_params* params) {
    if (params != nullptr) enc_param_defaults(params);
}

int orvh_enc_preset_baseline(orvh_enc_params* params) {
    return params != nullptr ? enc_preset_baseline(params) : ENC_ERR_BAD_ARGUMENT;
}

int orvh_enc_preset_main(orvh_enc_params* params) {
    return params != nullptr ? enc_preset_main(params) : ENC_ERR_BAD_ARGUMENT;
}

int orvh_enc_read_param_file(orvh_enc_params* params, const char* path) {
    if (params == nullptr) return ENC_ERR_BAD_ARGUMENT;
    return enc_param_read_file(params, path) == 0 ? ENC_OK : ENC_ERR_PARAM_FILE;
}

int orvh_enc_parse_params(orvh_enc_params* params, char** lines) {
    if (params == nullptr) return ENC_ERR_BAD_ARGUMENT;
    enc_param_parse(params, lines);
    return ENC_OK;
}

int orvh_enc_write_param_file(const orvh_enc_params* params, const char* path) {
    if (params == nullptr) return ENC_ERR_BAD_ARGUMENT;
    orvh_enc_params copy = *params;
    copy.dump_enabled = 1;
    copy.dump_path[0] = '\0';
    if (path != nullptr) std::strncat(copy.dump_path, path, sizeof(copy.dump_path) - 1);
    enc_param_dump(&copy);
    return ENC_OK;
}

// ---- The encoder ----

namespace {

// Settings whose coding does not exist yet.
bool unsupported(const orvh_enc_params& p) {
    return enc_bad_fields(p) || (p.fmo_num_slice_groups > 1 && p.fmo_type != 0 && p.fmo_type != 1);
}

void close_codec(codec_context* codec) {
    // Workers finish what they run before anything they use goes.
    enc_stop_threads(codec);
    enc_free_context(codec);
    codec->cur_header = nullptr;
    codec_ctx_free(codec);
}

enc_state* state_of(codec_context* handle) { return handle ? handle->enc : nullptr; }

}  // namespace

int orvh_enc_open(codec_context** handle, orvh_enc_params* params) {
    if (!handle || !params) return ENC_ERR_BAD_ARGUMENT;
    if (params->auto_config == 1) enc_auto_config(params);
    if (params->auto_config == 2) enc_preset_arib(params);
    const int checked = enc_param_check(params);
    if (checked < 0) return checked;
    if (unsupported(*params)) return ORVH_ENC_ERR_UNSUPPORTED;
    params->cpu_count = enc_cpu_count();
    auto* codec = static_cast<codec_context*>(std::calloc(1, sizeof(codec_context)));
    if (!codec) return ENC_ERR_NO_MEMORY;
    dpb_reset(&codec->dpb);
    codec->dpb.width = (params->width + 15) & ~15;
    codec->dpb.height = params->interlace_mode != 0 || (params->interlace_flags & 0x8)
                            ? (params->height + 31) & ~31
                            : (params->height + 15) & ~15;
    if (enc_alloc_context(codec, params) != ENC_OK) {
        close_codec(codec);
        return ENC_ERR_NO_MEMORY;
    }
    enc_state* e = codec->enc;
    const orvh_enc_params& p = e->params;
    enc_init_encoder_info(&e->identification, &p);
    int status = enc_build_sps(codec, &p, &e->nals);
    if (status == ENC_OK) status = write_pps(codec, &p, &e->nals);
    e->quant_ctx = enc_quant_context{codec, &e->params, &e->nals, &e->quant, &e->kernels};
    if (status == ENC_OK) status = quant_matrices_init(&e->quant_ctx);
    e->header.params = &e->params;
    e->header.quant = &e->quant_ctx;
    e->header.er = e->er_ready ? &e->er : nullptr;
    e->coder.flags = p.high_compression_mode;
    mb_analysis_init(&e->analysis, e->kernels, p.me_sad_type,
                     static_cast<uint32_t>(p.high_compression_mode), e->me,
                     e->er_ready ? &e->er : nullptr, e->refs_per_mb);
    mb_rd_configure(&e->analysis, &e->coder, p.rd_enable_i, p.rd_enable_p, p.rd_enable_b);
    e->analysis.p_field_pairs = enc_p_pairs_may_be_fields(p) ? 1 : 0;
    e->analysis.b_field_pairs = enc_b_pairs_may_be_fields(p) ? 1 : 0;
    e->analysis.rc = e->rc.state;
    e->analysis.rc_mb_qp = e->rc.mb_qp;
    if (status == ENC_OK && p.calc_snr) {
        e->psnr.source = picture_alloc(codec->dpb.width, codec->dpb.height, 0);
        if (!e->psnr.source) status = ENC_ERR_NO_MEMORY;
    }
    if (status == ENC_OK) status = activate_parameter_sets(codec, &codec->slice, 0);
    if (status == ENC_OK) enc_frame_picture_units(codec);
    if (status != ENC_OK) {
        close_codec(codec);
        return ENC_ERR_NO_MEMORY;
    }
    enc_build_slice_layouts(e, codec->mbs_per_unit);
    if (enc_build_slice_groups(codec) != ENC_OK || enc_init_threads(codec) != ENC_OK) {
        close_codec(codec);
        return ENC_ERR_NO_MEMORY;
    }
    if (p.dump_enabled) enc_param_dump(&p);
    *handle = codec;
    return checked;
}

int orvh_enc_close(codec_context* handle) {
    if (!handle) return ENC_ERR_BAD_ARGUMENT;
    close_codec(handle);
    return ENC_OK;
}

orvh_picture* orvh_enc_get_free_frame(codec_context* handle) {
    if (!state_of(handle)) return nullptr;
    codec_lock_guard lock(enc_pool(handle));
    codec_picture* pic = enc_get_free_picture(handle);
    // None free: let the workers start what they can, so that pictures
    // come back; the caller asks again.
    if (!pic && handle->enc->threads) enc_schedule(handle);
    return pic;
}

int orvh_enc_set_frame(codec_context* handle, orvh_picture* picture,
                       const orvh_enc_frame_opts* options) {
    if (!state_of(handle)) return ENC_ERR_BAD_ARGUMENT;
    codec_lock_guard lock(enc_pool(handle));
    const bool threaded = handle->enc->threads != nullptr;
    if (!picture) {
        if (threaded)
            enc_threaded_flush(handle);
        else
            enc_flush_input(handle);
        return ENC_OK;
    }
    auto* pic = static_cast<codec_picture*>(picture);
    // Only a picture this encoder handed out and has not had back: never one
    // queued or serving as a reference.
    enc_picture_info* info = enc_info_of(handle, pic);
    if (!info || !info->with_caller) return ENC_ERR_BAD_ARGUMENT;
    if (!enc_captions_valid(pic)) return ENC_ERR_BAD_ARGUMENT;
    enc_denoise_input(handle->enc, pic);
    const int32_t words[3] = {options ? options->type : -1, options ? options->idr : -1,
                              options ? options->qp : -1};
    const int status =
        threaded ? enc_threaded_set_frame(handle, pic, words) : enc_queue_input(handle, pic, words);
    if (status == ENC_OK) info->with_caller = 0;
    return status;
}

namespace {

// The next record, coding the next picture when none waits (only when
// `may_code`); null with *status set when there is none.
enc_coded_slice* take_record(codec_context* handle, bool may_code, int* status) {
    enc_state* e = handle->enc;
    if (e->threads) {
        e->pending = nullptr;
        e->pending_offset = 0;
        return hrd_track_nal(handle, enc_threaded_take(handle, status));
    }
    // A picture that fails to code leaves what it queued; the caller sees
    // the failure once nothing is left.
    *status = ENC_ERR_NOTHING_TO_OUTPUT;
    if (!e->queue.head && may_code) *status = enc_encode_picture(handle);
    // Whatever was pending belongs to the record now recycled.
    e->pending = nullptr;
    e->pending_offset = 0;
    enc_coded_slice* record = hrd_track_nal(handle, coded_slice_pop(&e->queue));
    if (!record && *status >= 0) *status = ENC_ERR_NOTHING_TO_OUTPUT;
    return record;
}

void copy_words(orvh_coded_slice* out, const enc_coded_slice* record) {
    std::memcpy(out->info, record->info, sizeof out->info);
    out->marker = record->marker;
    out->last_in_picture = record->last_in_picture;
}

}  // namespace

int orvh_enc_get_slice(codec_context* handle, orvh_coded_slice* out) {
    enc_state* e = state_of(handle);
    if (!e || !out) return ENC_ERR_BAD_ARGUMENT;
    codec_lock_guard lock(enc_pool(handle));
    int status = 0;
    const enc_coded_slice* record = take_record(handle, true, &status);
    if (!record) {
        out->length = 0;
        return status;
    }
    out->data = record->data;
    out->length = record->length;
    std::memcpy(out->info, record->info, sizeof out->info);
    out->marker = record->marker;
    out->last_in_picture = record->last_in_picture;
    return ENC_OK;
}

int orvh_enc_get_frame(codec_context* handle, orvh_enc_frame* frame) {
    if (!state_of(handle) || !frame || (!frame->buffer && frame->capacity > 0))
        return ENC_ERR_BAD_ARGUMENT;
    codec_lock_guard lock(enc_pool(handle));
    frame->length = 0;
    frame->bits = 0;
    frame->slice_type = -1;
    bool first_slice = true;
    bool short_buffer = false;
    orvh_coded_slice s{};
    while (orvh_enc_get_slice(handle, &s) == ENC_OK) {
        if (frame->length + 4 + s.length > frame->capacity) {
            short_buffer = true;
        } else {
            static const uint8_t kStart[4] = {0, 0, 0, 1};
            std::memcpy(frame->buffer + frame->length, kStart, 4);
            std::memcpy(frame->buffer + frame->length + 4, s.data, size_t(s.length));
            frame->length += 4 + s.length;
        }
        const int type = s.length > 0 ? s.data[0] & 0x1F : 0;
        if ((type == 1 || type == 5) && first_slice) {
            first_slice = false;
            frame->slice_type = s.info[0];
            frame->frame_num = s.info[1];
            frame->idr = s.info[3];
            frame->qp = s.info[4];
            frame->reference = s.info[7];
        }
        if (type == 5) frame->idr = 1;
        if (s.last_in_picture >= 2) break;
    }
    frame->bits = frame->length * 8;
    if (short_buffer) return ENC_ERR_NO_MEMORY;
    return frame->length > 4 ? ENC_OK : ENC_ERR_NOTHING_TO_OUTPUT;
}

int orvh_enc_get_packet(codec_context* handle, orvh_coded_slice* packet, int32_t mode, int32_t max,
                        int32_t* payload_length) {
    enc_state* e = state_of(handle);
    if (!e || !packet || !packet->data || !payload_length) return ENC_ERR_BAD_ARGUMENT;
    codec_lock_guard lock(enc_pool(handle));
    *payload_length = 0;
    if (mode == 2) return ENC_ERR_PACKET_MODE;
    if (mode != 0 && mode != 1) return ENC_ERR_BAD_ARGUMENT;
    const int32_t capacity = packet->length;
    int status = 0;
    if (mode == 0) {
        enc_coded_slice* record = e->pending;
        if (!record) record = take_record(handle, true, &status);
        if (!record) return status;
        if (capacity < record->length) {
            e->pending = record;  // for a call with a larger buffer
            return ENC_ERR_NO_MEMORY;
        }
        std::memcpy(packet->data, record->data, size_t(record->length));
        copy_words(packet, record);
        *payload_length = record->length;
        e->pending = nullptr;
        return ENC_OK;
    }
    // Packetisation (H.264 RTP payload format): FU-A fragments of long units,
    // STAP-A aggregates of short ones, the others alone.
    if (max < 32 || capacity < max) return ENC_ERR_NO_MEMORY;
    const int32_t room = max - 2;
    uint8_t* out = packet->data;
    enc_coded_slice* record = e->pending;
    if (record && e->pending_offset > 0) {
        const uint8_t header = record->data[0];
        const int32_t left = record->length - e->pending_offset;
        const int32_t n = std::min(room, left);
        const bool last = n == left;
        out[0] = uint8_t((header & 0xE0) | 28);
        out[1] = uint8_t((header & 0x1F) | (last ? 0x40 : 0));
        std::memcpy(out + 2, record->data + e->pending_offset, size_t(n));
        copy_words(packet, record);
        if (!last) packet->last_in_picture = 0;
        *payload_length = n + 2;
        e->pending_offset += n;
        if (last) {
            e->pending = nullptr;
            e->pending_offset = 0;
        }
        return ENC_OK;
    }
    if (!record) record = take_record(handle, true, &status);
    if (!record) return status;
    e->pending = nullptr;
    const uint8_t header = record->data[0];
    const int32_t length = record->length;
    if (length > max) {
        out[0] = uint8_t((header & 0xE0) | 28);
        out[1] = uint8_t((header & 0x1F) | 0x80);
        std::memcpy(out + 2, record->data + 1, size_t(room));
        copy_words(packet, record);
        packet->last_in_picture = 0;
        *payload_length = max;
        e->pending = record;
        e->pending_offset = 1 + room;
        return ENC_OK;
    }
    if (length > max - 16 || record->last_in_picture > 0) {
        std::memcpy(out, record->data, size_t(length));
        copy_words(packet, record);
        *payload_length = length;
        return ENC_OK;
    }
    out[0] = uint8_t((header & 0xE0) | 24);
    int32_t size = 1;
    for (;;) {
        out[size] = uint8_t(record->length >> 8);
        out[size + 1] = uint8_t(record->length);
        std::memcpy(out + size + 2, record->data, size_t(record->length));
        size += 2 + record->length;
        copy_words(packet, record);
        if (record->last_in_picture > 0 || !e->queue.head) break;
        enc_coded_slice* next = e->queue.head;
        if (size + next->length + 4 > max) break;
        record = take_record(handle, false, &status);
        if (!record) break;
    }
    *payload_length = size;
    return ENC_OK;
}

int orvh_enc_change_bitrate(codec_context* handle, int32_t kbps) {
    enc_state* e = state_of(handle);
    if (!e || !e->rc.set_bitrate) return ENC_ERR_QUEUE_FULL;
    codec_lock_guard lock(enc_pool(handle));
    return e->rc.set_bitrate(&e->rc, kbps);
}

int orvh_enc_get_rate_stats(codec_context* handle, orvh_enc_rate_stats* out) {
    enc_state* e = state_of(handle);
    if (!e || !out) return ENC_ERR_BAD_ARGUMENT;
    *out = orvh_enc_rate_stats{};
    if (!e->rc.state || e->params.rc_type == 0) return ENC_ERR_QUEUE_FULL;
    rc_fill_stats(e->rc.state, out);
    return ENC_OK;
}

int orvh_enc_get_params(codec_context* handle, orvh_enc_params* out) {
    enc_state* e = state_of(handle);
    if (!e || !out) return ENC_ERR_BAD_ARGUMENT;
    *out = e->params;
    return ENC_OK;
}

void orvh_enc_get_psnr_average(codec_context* handle, double out[3]) {
    enc_state* e = state_of(handle);
    for (int k = 0; k < 3; ++k)
        out[k] = e && e->psnr.source ? e->psnr.sum[k] / std::max(e->psnr.count, 1) : 0.0;
}

void orvh_enc_get_psnr_last(codec_context* handle, double out[3]) {
    enc_state* e = state_of(handle);
    for (int k = 0; k < 3; ++k) out[k] = e && e->psnr.source ? e->psnr.last[k] : 0.0;
}

int orvh_enc_skip_frame(codec_context* handle) {
    enc_state* e = state_of(handle);
    if (!e) return ENC_ERR_BAD_ARGUMENT;
    codec_lock_guard lock(enc_pool(handle));
    const int32_t index = enc_pick_picture(handle);
    if (index < 0) return ENC_ERR_NOTHING_TO_OUTPUT;
    codec_picture* pic = e->input[index];
    enc_picture_info* info = enc_info_of(handle, pic);
    info->queue_state = 0;
    enc_prune_input(handle);
    enc_free_sei_list(&info->sei);
    // frame_num stays: the sequence allows no gaps, so a skipped reference
    // must not leave one for decoders to treat as loss.
    dpb_release_picture(&handle->dpb, pic);
    enc_coded_slice* record = coded_slice_get(&e->queue);
    if (!record) return ENC_ERR_NO_MEMORY;
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    std::memcpy(record->data, kStart, 4);
    record->length = 4;
    record->last_in_picture = 3;
    coded_slice_append(&e->queue, record);
    return ENC_OK;
}

int orvh_enc_change_rc(codec_context* handle, const orvh_enc_params* block) {
    enc_state* e = state_of(handle);
    if (!e || !block) return ENC_ERR_BAD_ARGUMENT;
    if (!e->rc.configure) return ENC_ERR_QUEUE_FULL;
    codec_lock_guard lock(enc_pool(handle));
    orvh_enc_params p = e->params;
    // Only the rate-control block is taken.
    p.rc_type = block->rc_type;
    p.rc_kbps = block->rc_kbps;
    p.rc_qp_intra = block->rc_qp_intra;
    p.rc_qp_modulation = block->rc_qp_modulation;
    p.rc_scene_detect = block->rc_scene_detect;
    p.rc_qp_delta_p = block->rc_qp_delta_p;
    p.rc_qp_delta_b = block->rc_qp_delta_b;
    p.rc_auto_qp = block->rc_auto_qp;
    p.rc_qp_max = block->rc_qp_max;
    p.rc_qp_min = block->rc_qp_min;
    p.rc_cbr_delay_ms = block->rc_cbr_delay_ms;
    p.rc_vbr_delay_ms = block->rc_vbr_delay_ms;
    p.rc_mb_update = block->rc_mb_update;
    // The adaptive quantiser of mode 2 exists only when the open made it.
    if (p.rc_qp_modulation == 2 && !e->aq) return ORVH_ENC_ERR_UNSUPPORTED;
    enc_check_rate_control(&p);
    if (block->frame_rate_x10000 != 0) p.frame_rate_x10000 = block->frame_rate_x10000;
    e->params = p;
    enc_adaptation_select(e);
    return e->rc.configure(&e->rc, rc_params_from(p), p.interlace_mode, p.gop_keyframes,
                           p.gop_bframes);
}

void orvh_enc_set_expected_loss(codec_context* handle, int32_t percent) {
    if (enc_state* e = state_of(handle)) {
        codec_lock_guard lock(enc_pool(handle));
        e->expected_loss = std::clamp(percent, 0, 100);
    }
}

int orvh_enc_set_high_compression_mode(codec_context* handle, int32_t value) {
    enc_state* e = state_of(handle);
    if (!e) return ENC_ERR_BAD_ARGUMENT;
    codec_lock_guard lock(enc_pool(handle));
    e->params.high_compression_mode = value;
    e->analysis.flags = static_cast<uint32_t>(value);
    e->coder.flags = value;
    return ENC_OK;
}

int orvh_enc_get_sps(codec_context* handle, const uint8_t** data, int32_t* length) {
    enc_state* e = state_of(handle);
    if (!e || !data || !length) return ENC_ERR_BAD_ARGUMENT;
    *data = e->nals.sps;
    *length = e->nals.sps_length;
    return ENC_OK;
}

int orvh_enc_get_pps(codec_context* handle, const uint8_t** data, int32_t* length) {
    enc_state* e = state_of(handle);
    if (!e || !data || !length) return ENC_ERR_BAD_ARGUMENT;
    *data = e->nals.pps;
    *length = e->nals.pps_length;
    return ENC_OK;
}

int orvh_enc_get_slice_info(codec_context* handle, int32_t info[34]) {
    enc_state* e = state_of(handle);
    if (!e || !info) return ENC_ERR_BAD_ARGUMENT;
    if (e->queue.current) std::memcpy(info, e->queue.current->info, sizeof e->queue.current->info);
    return ENC_OK;
}

int orvh_enc_get_queue_state(codec_context* handle, int32_t* records, int32_t* pictures) {
    enc_state* e = state_of(handle);
    if (!e || !records || !pictures) return ENC_ERR_BAD_ARGUMENT;
    codec_lock_guard lock(enc_pool(handle));
    int32_t n = 0;
    for (const enc_coded_slice* r = e->queue.head; r; r = r->next) n += r->length > 0 ? 1 : 0;
    *records = n;
    *pictures = 0;
    for (int32_t i = 0; i < e->input_count; ++i) {
        const enc_picture_info* info = enc_info_of(handle, e->input[i]);
        *pictures += info && info->queue_state == 2 ? 1 : 0;
    }
    return ENC_OK;
}

int orvh_enc_get_pending_count(codec_context* handle, int32_t* count) {
    int32_t records = 0;
    codec_lock_guard lock(enc_pool(handle));
    const int status = orvh_enc_get_queue_state(handle, &records, count);
    if (status == ENC_OK) *count += enc_threaded_busy(handle);
    return status;
}

int orvh_enc_wait(codec_context* handle, int32_t ms) {
    if (!state_of(handle)) return ENC_ERR_BAD_ARGUMENT;
    codec_pool* pool = enc_pool(handle);
    // One finished task per wait; 2 when none finished in time.
    if (pool) return codec_pool_wait(pool, ms) == 0 ? ENC_OK : 2;
    return ENC_OK;
}

int orvh_enc_drain(codec_context* handle, void (*function)(void*, const orvh_coded_slice*),
                   void* user) {
    if (!function) return ENC_OK;
    int first = ENC_OK;
    for (int i = 0; i < 4; ++i) {
        orvh_coded_slice s{};
        const int status = orvh_enc_get_slice(handle, &s);
        if (i == 0) first = status;
        if (status != ENC_OK) break;
        function(user, &s);
    }
    return first;
}

void orvh_enc_set_user_word(codec_context* handle, intptr_t value) {
    if (enc_state* e = state_of(handle)) e->user_word = value;
}

int orvh_enc_add_sei(codec_context* handle, orvh_picture* picture, int32_t type,
                     const uint8_t* data, int32_t size) {
    if (!state_of(handle) || !picture || !data) return ENC_ERR_BAD_ARGUMENT;
    enc_picture_info* info = enc_info_of(handle, static_cast<codec_picture*>(picture));
    if (!info || !info->with_caller) return ENC_ERR_BAD_ARGUMENT;
    // Only what the access-unit writer writes from a payload: user data
    // (its 16-byte UUID at least) and a frame packing record.
    const bool accepted = (type == 5 && size >= 16 && size <= 4096) || (type == 45 && size == 28);
    if (!accepted) return ENC_ERR_BAD_ARGUMENT;
    if (info->sei && info->sei->magic != ENC_SEI_MAGIC) info->sei = nullptr;
    auto* node = static_cast<enc_sei_node*>(std::calloc(1, sizeof(enc_sei_node)));
    if (!node) return ENC_ERR_NO_MEMORY;
    node->data = static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (!node->data) {
        std::free(node);
        return ENC_ERR_NO_MEMORY;
    }
    std::memcpy(node->data, data, size_t(size));
    node->magic = ENC_SEI_MAGIC;
    node->type = type;
    node->size = size;
    node->next = info->sei;
    info->sei = node;
    return ENC_OK;
}

int orvh_enc_set_block_motion(codec_context* handle, int32_t index, const uint8_t* vectors) {
    enc_state* e = state_of(handle);
    if (!e || !vectors || index < 0 || index >= e->motion_grid_count) return ENC_ERR_BAD_ARGUMENT;
    const int shape = index % SHAPE_COUNT;
    const int across = handle->dpb.width / block_shape_width[shape];
    const int down = handle->dpb.height / block_shape_height[shape];
    bm_field grid = e->motion_grids[index];
    for (int r = 0; r < down; ++r)
        for (int c = 0; c < across; ++c, vectors += 8) {
            int16_t x, y;
            int32_t cost;
            std::memcpy(&x, vectors, 2);
            std::memcpy(&y, vectors + 2, 2);
            std::memcpy(&cost, vectors + 4, 4);
            grid[r][c] = bm_entry{x, y, cost, 0};
        }
    return ENC_OK;
}
