#include "video_codec/decoder/decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "video_codec/common/dpb.h"
#include "video_codec/common/param_sets.h"
#include "video_codec/common/picture.h"
#include "video_codec/common/predict/cpu_features.h"
#include "video_codec/common/ref_lists.h"
#include "video_codec/common/slice_ctx.h"
#include "video_codec/decoder/conceal.h"
#include "video_codec/decoder/dec_lookahead.h"
#include "video_codec/decoder/dec_slice_tasks.h"
#include "video_codec/decoder/dec_state.h"
#include "video_codec/decoder/dec_threads.h"
#include "video_codec/decoder/mb.h"
#include "video_codec/decoder/parse_ps.h"
#include "video_codec/decoder/sei.h"
#include "video_codec/decoder/slice.h"
#include "video_codec/decoder/slice_data.h"
#include "video_codec/decoder/status.h"

namespace vcodec {

int picture_pool_index(const dpb_context* dpb, const codec_picture* pic) {
    for (int i = 0; i < dpb->num_all_pictures; ++i)
        if (dpb->all_pictures[i] == pic) return i;
    return -1;
}

namespace {

// ---- NAL dispatch ----

typedef void (*nal_handler_fn)(codec_context*, const orvh_nal_unit*, bit_reader*);

int nal_dispatch(codec_context* codec, const orvh_nal_unit* unit);

void nal_ignore(codec_context*, const orvh_nal_unit*, bit_reader*) {}

// Jobs read the parameter sets they were given: a new one waits for them.
void settle_for_parameter_sets(codec_context* codec) {
    if (!dec_threads_active(codec)) return;
    dec_slices_flush(codec);
    dec_settle_open_picture(codec);
    dec_threads_sync(codec);
    dec_output_settle(codec);
}

void nal_parse_sps(codec_context* codec, const orvh_nal_unit* unit, bit_reader* br) {
    settle_for_parameter_sets(codec);
    parse_sps(codec, unit, br);
}

void nal_parse_pps(codec_context* codec, const orvh_nal_unit* unit, bit_reader* br) {
    settle_for_parameter_sets(codec);
    parse_pps(codec, unit, br);
}

void nal_parse_sei(codec_context* codec, const orvh_nal_unit* unit, bit_reader* br) {
    finish_picture(codec);
    sei_parse_messages(codec, br, codec, dec_sei_callback);
    dec_state* dec = codec->dec;
    if (dec->pending_user_data != nullptr)
        user_data_store_append(dec->pending_user_data, unit->data, unit->size);
}

// Access unit delimiter, end of sequence, end of stream.
void nal_finish_picture(codec_context* codec, const orvh_nal_unit*, bit_reader*) {
    finish_picture(codec);
}

bool is_aggregate(int type) { return type >= 24 && type <= 29; }

// STAP-A met on the decode path (caller-owned mode, or inside Annex B input).
void nal_stap_a(codec_context* codec, const orvh_nal_unit* unit, bit_reader*) {
    const int32_t size = unit->size;
    const uint8_t* data = unit->data;
    if (size <= 3) return;
    for (int32_t p = 3; p < size;) {
        const int32_t u = (data[p - 2] << 8) | data[p - 1];
        if (u > size - p) break;
        // Aggregates inside an aggregate are not unpacked (no nesting).
        if (u > 0 && !is_aggregate(data[p] & 0x1F)) {
            orvh_nal_unit inner{u, const_cast<uint8_t*>(data + p), unit->time_a, unit->time_b};
            nal_dispatch(codec, &inner);
        }
        p += u + 2;
    }
}

// FU-A met on the decode path; reassembled in the state's buffer.
void nal_fu_a(codec_context* codec, const orvh_nal_unit* unit, bit_reader* br) {
    dec_state* dec = codec->dec;
    if (unit->size < 2) return;  // no FU header
    const uint8_t* data = unit->data;
    const bool start = (data[1] & 0x80) != 0;
    const bool end = (data[1] & 0x40) != 0;
    const int32_t payload = unit->size - 2;
    const int64_t need = int64_t{start ? 1 : dec->fu_length} + payload;
    if (need > kNalMaxSize) {
        dec->fu_length = 0;
        br->status = DEC_ERR_NO_MEMORY;
        return;
    }
    if (need > dec->fu_capacity) {
        auto* grown = static_cast<uint8_t*>(std::realloc(dec->fu_data, static_cast<size_t>(need)));
        if (grown == nullptr) {
            std::free(dec->fu_data);
            dec->fu_data = nullptr;
            dec->fu_capacity = 0;
            dec->fu_length = 0;
            br->status = DEC_ERR_NO_MEMORY;
            return;
        }
        dec->fu_data = grown;
        dec->fu_capacity = static_cast<int32_t>(need);
    }
    if (start) {
        if (dec->fu_length > 0 && (dec->fu_data[0] & 0x1F) != 28) {
            // A unit whose end never arrived is still decoded as it stands.
            orvh_nal_unit partial{dec->fu_length, dec->fu_data, dec->fu_time_a, dec->fu_time_b};
            nal_dispatch(codec, &partial);
            br->status = DEC_ERR_FU_A_INCOMPLETE;
        }
        dec->fu_data[0] = static_cast<uint8_t>((data[0] & 0xE0) | (data[1] & 0x1F));
        dec->fu_length = 1;
        dec->fu_time_a = unit->time_a;
        dec->fu_time_b = unit->time_b;
    } else if (dec->fu_length == 0) {
        br->status = DEC_ERR_FU_A_INCOMPLETE;
        return;
    }
    if (payload > 0)
        std::memcpy(dec->fu_data + dec->fu_length, data + 2, static_cast<size_t>(payload));
    dec->fu_length += payload;
    if (end) {
        const int type = dec->fu_data[0] & 0x1F;
        if (!is_aggregate(type)) {
            orvh_nal_unit whole{dec->fu_length, dec->fu_data, dec->fu_time_a, dec->fu_time_b};
            br->status = nal_dispatch(codec, &whole);
        }
        dec->fu_length = 0;
    }
}

nal_handler_fn nal_handler(int type) {
    switch (type) {
        case 1:
        case 5:
            return dec_slice_nal;
        case 6:
            return nal_parse_sei;
        case 7:
            return nal_parse_sps;
        case 8:
            return nal_parse_pps;
        case 9:
        case 10:
        case 11:
            return nal_finish_picture;
        case 24:
            return nal_stap_a;
        case 28:
            return nal_fu_a;
        default:
            return nal_ignore;
    }
}

int nal_dispatch(codec_context* codec, const orvh_nal_unit* unit) {
    if (unit == nullptr || unit->data == nullptr || unit->size <= 0) return 0;
    bit_reader br;
    bitreader_init(&br, unit->data + 1, unit->size - 1);
    nal_handler(unit->data[0] & 0x1F)(codec, unit, &br);
    return br.status;
}

// ---- User data stores ----

// Gives the SEI units collected since the previous frame to the frame just
// completed, taking its old store in exchange.
void user_data_attach(codec_context* codec, codec_picture* frame) {
    dec_state* dec = codec->dec;
    if (dec->pending_user_data == nullptr) return;
    const int index = picture_pool_index(&codec->dpb, frame);
    if (index < 0) {
        user_data_store_reset(dec->pending_user_data);
        return;
    }
    user_data_store* old = dec->picture_user_data[index];
    if (old == nullptr) old = user_data_store_create();
    if (old == nullptr) {
        user_data_store_reset(dec->pending_user_data);  // keep collecting in place
        return;
    }
    dec->picture_user_data[index] = dec->pending_user_data;
    user_data_store_reset(old);
    dec->pending_user_data = old;
}

void free_picture_user_data(dec_state* dec) {
    for (auto& store : dec->picture_user_data) {
        user_data_store_free(store);
        store = nullptr;
    }
}

// ---- Output ----

void dec_build_composite(codec_context* codec, int parity) {
    dec_state* dec = codec->dec;
    if (dec->composite_picture == nullptr) {
        codec_picture* pic = dpb_get_free_picture(&codec->dpb);
        if (pic == nullptr) return;
        picture_clear_info(pic);
        pic->output_state = 3;  // never queued, never released by the store
        dec->composite_picture = pic;
    }
    codec_picture* dst = dec->composite_picture;
    const codec_picture* src = dec->output_picture;
    if (src == nullptr || dst->width != src->width || dst->height != src->height) return;
    for (int plane = 0; plane < 3; ++plane) {
        uint8_t* d = plane == 0 ? dst->y : plane == 1 ? dst->u : dst->v;
        const uint8_t* s = plane == 0 ? src->y : plane == 1 ? src->u : src->v;
        const int stride = plane == 0 ? src->luma_stride : src->chroma_stride;
        const int rows = plane == 0 ? src->height : src->height / 2;
        for (int row = parity; row < rows; row += 2)
            std::memcpy(d + row * stride, s + row * stride, static_cast<size_t>(stride));
    }
    // The information words travel with the picture.
    dst->display_width = src->display_width;
    dst->display_height = src->display_height;
    dst->crop = src->crop;
    const size_t first = offsetof(orvh_picture, slice_type);
    const size_t last = offsetof(orvh_picture, luma_stride);
    std::memcpy(reinterpret_cast<uint8_t*>(static_cast<orvh_picture*>(dst)) + first,
                reinterpret_cast<const uint8_t*>(static_cast<const orvh_picture*>(src)) + first,
                last - first);
}

bool input_empty(const dec_state* dec) {
    return dec->queue != nullptr ? dec->queue->head == nullptr : dec->ring.read == dec->ring.write;
}

void hold_output(dec_state* dec, codec_picture* pic) {
    dec->held_output[dec->num_held] = pic;
    dec->held_marking[dec->num_held] = pic->ref_marking;
    ++dec->num_held;
}

// ---- Output timeline of decoding on workers ----

// The earliest mark at which a picture may still be found complete.
int64_t output_barrier(codec_context* codec) {
    return std::min(dec_threads_barrier(codec), dec_slices_barrier(codec));
}

bool output_deferred(codec_context* codec) {
    return dec_threads_active(codec) &&
           (codec->dec->output_log_count > 0 || output_barrier(codec) != INT64_MAX);
}

int deferred_stores(const dec_state* dec) {
    int n = 0;
    for (int i = 0; i < dec->output_log_count; ++i) n += dec->output_log[i].pic != nullptr ? 1 : 0;
    return n;
}

// In order of sequence numbers, after the events of the same number.
bool log_insert(dec_state* dec, const output_event& e) {
    if (dec->output_log_count >= kOutputLogCapacity) return false;
    int at = dec->output_log_count;
    while (at > 0 && dec->output_log[at - 1].seq > e.seq) --at;
    std::memmove(dec->output_log + at + 1, dec->output_log + at,
                 sizeof(output_event) * static_cast<size_t>(dec->output_log_count - at));
    dec->output_log[at] = e;
    ++dec->output_log_count;
    return true;
}

int64_t next_mark(const dec_state* dec) { return 2 * (dec->output_next_seq + 1); }

void log_append(dec_state* dec, output_event e) {
    e.seq = next_mark(dec);
    if (log_insert(dec, e)) ++dec->output_next_seq;
}

// Replays the events before `limit`: the output points choose what the
// caller's thread would have chosen then, for output once the caller asks.
void output_catch_up(codec_context* codec, int64_t limit) {
    dec_state* dec = codec->dec;
    dpb_context* dpb = &codec->dpb;
    while (dec->output_log_count > 0 && dec->output_log[0].seq < limit) {
        const output_event e = dec->output_log[0];
        --dec->output_log_count;
        std::memmove(dec->output_log, dec->output_log + 1,
                     sizeof(output_event) * static_cast<size_t>(dec->output_log_count));
        if (e.pic == nullptr) {
            sps_record* sps = codec->active_sps;
            pps_record* pps = codec->active_pps;
            codec->active_sps = const_cast<sps_record*>(e.sps);
            codec->active_pps = const_cast<pps_record*>(e.pps);
            while (dec->num_held < DPB_MAX_OUTPUT) {
                codec_picture* next = dpb_bump(codec);
                if (next == nullptr) break;
                hold_output(dec, next);
            }
            codec->active_sps = sps;
            codec->active_pps = pps;
        } else if (dpb_queue_for_output(dpb, e.pic) == CODEC_OK) {
            dpb->output_delay = e.delay;
        } else {
            e.pic->output_state = 0;
            if (e.pic->ref_marking == 0) dpb_release_picture(dpb, e.pic);
        }
    }
}

// The picture just stored (queued for output, leaving the output delay
// `delay` before) goes into the timeline instead while earlier events
// wait there or a picture may still be found complete before it.
void defer_store(codec_context* codec, codec_picture* pic, int32_t delay, int64_t mark) {
    if (pic == nullptr || !output_deferred(codec)) return;
    dec_state* dec = codec->dec;
    dpb_context* dpb = &codec->dpb;
    int at = 0;
    while (at < dpb->num_output && dpb->output_queue[at] != pic) ++at;
    if (at == dpb->num_output || dec->output_log_count >= kOutputLogCapacity) return;
    for (int k = at + 1; k < dpb->num_output; ++k) dpb->output_queue[k - 1] = dpb->output_queue[k];
    dpb->output_queue[--dpb->num_output] = nullptr;
    output_event e{0, pic, dpb->output_delay, nullptr, nullptr};
    dpb->output_delay = delay;
    if (mark <= 0) mark = dec->store_mark;
    if (mark > 0) {
        e.seq = mark - 1;
        log_insert(dec, e);
    } else {
        log_append(dec, e);
    }
}

// Jobs found done place their pictures; an open picture whose job is done
// is stored when it was completed.
void output_resolve(codec_context* codec, bool wait) {
    if (!wait && dec_job_open(codec) && dec_job_open_idle(codec)) dec_settle_open_picture(codec);
    dec_threads_resolve(codec, wait);
}

int dec_output_step(codec_context* codec) {
    dec_state* dec = codec->dec;
    const int b = (dec->settings.flags & ORVH_DEC_BOTTOM_FIRST) ? 1 : 0;
    if (dec->pairing_state == 3) {
        if (dec->repeat_count > 0)
            --dec->repeat_count;
        else
            dec->pairing_state = 0;
        return 1;
    }
    if (dec->pairing_state == 1 || dec->pairing_state == 2) {
        if (b == 2 - dec->pairing_state) {
            dec->pairing_state = 0;
            return 1;
        }
        dec_build_composite(codec, b);
        dec->pairing_state *= 4;
    }
    if (dec->output_picture != nullptr) {
        codec_picture* done = dec->output_picture;
        done->output_state = 0;
        dec->output_picture = nullptr;
        if (done->ref_marking == 0) dpb_release_picture(&codec->dpb, done);
    }
    if (dec_threads_active(codec)) {
        output_resolve(codec, false);
        output_catch_up(codec, output_barrier(codec));
        if (output_deferred(codec)) {
            // The caller's thread would choose now from a store whose
            // content is not known yet: with input queued, decoding goes on
            // and the choice is made once it is known. Pictures chosen
            // before still go out.
            const bool room =
                codec->dpb.num_output + dec->num_held + deferred_stores(dec) < DPB_MAX_OUTPUT / 2 &&
                dec->output_log_count < kOutputLogCapacity;
            if (!input_empty(dec) && room) {
                if (dec->num_held == 0 || dec_picture_in_flight(codec, dec->held_output[0])) {
                    const output_event* last = dec->output_log_count > 0
                                                   ? &dec->output_log[dec->output_log_count - 1]
                                                   : nullptr;
                    // Output points with nothing stored between choose alike;
                    // a pending picture may still land after the last one.
                    if (last == nullptr || last->pic != nullptr || last->sps != codec->active_sps ||
                        last->pps != codec->active_pps || last->seq < dec->last_mark_taken)
                        log_append(
                            dec, output_event{0, nullptr, 0, codec->active_sps, codec->active_pps});
                    return 0;
                }
            } else {
                dec_output_settle(codec);
            }
        }
    }
    codec_picture* pic = dec->num_held > 0 ? dec->held_output[0] : dpb_bump(codec);
    if (pic == nullptr) return 0;
    const int32_t marking = dec->num_held > 0 ? dec->held_marking[0] : pic->ref_marking;
    if (dec_picture_in_flight(codec, pic)) {
        // With input queued the caller's thread goes on decoding meanwhile
        // (not so far that the output queue could fill). What it would
        // choose before the next unit is chosen now, in its order: chosen
        // later, from a store that holds later pictures, the order and the
        // pictures still queued (whose POC a frame_num gap changes) would
        // follow the workers' pace.
        if (!input_empty(dec) && codec->dpb.num_output + dec->num_held < DPB_MAX_OUTPUT / 2) {
            if (dec->num_held == 0) hold_output(dec, pic);
            while (codec_picture* next = dpb_bump(codec)) hold_output(dec, next);
            return 0;
        }
        dec_wait_picture(codec, pic);
    }
    if (dec->num_held > 0) {
        --dec->num_held;
        std::memmove(dec->held_output, dec->held_output + 1,
                     sizeof(*dec->held_output) * dec->num_held);
        std::memmove(dec->held_marking, dec->held_marking + 1,
                     sizeof(*dec->held_marking) * dec->num_held);
    }
    dec->output_marking = marking;
    dec->output_picture = pic;
    if (dec->pending_user_data != nullptr) {
        const int index = picture_pool_index(&codec->dpb, pic);
        if (index >= 0) {
            user_data_store* mine = dec->picture_user_data[index];
            dec->picture_user_data[index] = dec->output_user_data;
            dec->output_user_data = mine;
        }
    }
    int p = 0;
    if (dec->settings.flags & ORVH_DEC_PIC_STRUCT) {
        p = pic->pic_struct;
        pic->pic_struct = 0;
    }
    if (dec->pairing_state == 4 || dec->pairing_state == 8) {
        const int e = dec->pairing_state == 4 ? 1 : 0;
        if ((b == 0 && (p == 4 || p == 6)) || (b == 1 && (p == 3 || p == 5))) {
            dec_build_composite(codec, e);
            dec->pairing_state = p > 4 ? 3 : 2 - e;
            return 2;
        }
    }
    if (p > 6) {
        dec->pairing_state = 3;
        dec->repeat_count = p - 7;
    } else if (p == 5) {
        dec->pairing_state = 1;
    } else if (p == 6) {
        dec->pairing_state = 2;
    } else {
        dec->pairing_state = 0;
    }
    return 1;
}

void dec_copy_out(codec_context* codec, int what, orvh_picture* out) {
    if (out == nullptr) return;
    dec_state* dec = codec->dec;
    const codec_picture* src = what == 1   ? dec->output_picture
                               : what == 2 ? dec->composite_picture
                                           : nullptr;
    // A picture carries the cropping of the SPS it was decoded with: the
    // pictures of a sequence still come out after the next one's SPS is
    // active.
    if (src != nullptr) {
        *out = *static_cast<const orvh_picture*>(src);
        if (what == 1) out->ref_marking = dec->output_marking;
        dec->output_crop = src->crop;
    } else {
        out->width = codec->dpb.width;
        out->height = codec->dpb.height;
        out->y = out->u = out->v = nullptr;
        dec->output_crop = orvh_crop{};
        dec_crop_of_sps(codec->active_sps, out, &dec->output_crop);
    }
}

void dec_slice_group_map_build(codec_context* codec, const sps_record* sps, const pps_record*,
                               const slice_header* header) {
    dec_state* dec = codec->dec;
    if (dec == nullptr || codec->active_pps == nullptr) return;
    dec->fmo_status = fmo_prepare_picture(&dec->fmo, sps, codec->active_pps, header);
}

void free_slice_lists(dec_state* dec) {
    for (auto& views : dec->slice_lists) {
        for (stored_slice_lists& kept : views) {
            std::free(kept.ids);
            std::free(kept.b_slice);
            kept = stored_slice_lists{};
        }
    }
    std::free(dec->col_maps);
    std::free(dec->col_maps_b);
    dec->col_maps = nullptr;
    dec->col_maps_b = nullptr;
    dec->col_maps_capacity = 0;
}

stored_slice_lists* slice_lists_of(codec_context* codec, const codec_picture* pic) {
    if (pic == nullptr) return nullptr;
    const codec_picture* frame = pic->frame != nullptr ? pic->frame : pic;
    const int index = picture_pool_index(&codec->dpb, frame);
    if (index < 0) return nullptr;
    const int view = pic == frame ? 0 : pic == frame->top_field ? 1 : 2;
    return &codec->dec->slice_lists[index][view];
}

void dec_state_free(codec_context* codec) {
    dec_state* dec = codec->dec;
    if (dec == nullptr) return;
    free_slice_lists(dec);
    dec_threads_shutdown(codec);
    nal_queue_free(dec->queue);
    if (dec->ring.slots != nullptr) nal_ring_clear(&dec->ring, dec->release);
    std::free(dec->fu_data);
    user_data_store_free(dec->pending_user_data);
    user_data_store_free(dec->output_user_data);
    free_picture_user_data(dec);
    std::free(dec->slice_table);
    std::free(dec->slice_ids);
    fmo_work_free(&dec->fmo);
    mb_decoder_destroy(dec->slice_state.mb);
    conceal_state_free(codec);
    std::free(dec);
    codec->dec = nullptr;
}

}  // namespace

// ---- Picture end and size reset ----

void dec_crop_of_sps(const sps_record* sps, orvh_picture* pic, orvh_crop* crop) {
    // An SPS of another size than the picture's planes has no say on them.
    if (sps == nullptr || 16 * sps->pic_width_in_mbs != pic->width ||
        16 * sps->frame_height_in_mbs != pic->height)
        return;
    const int shift_y = (sps->frame_mbs_only_flag ? 1 : 2) - (sps->chroma_format_idc == 0 ? 1 : 0);
    crop->left = 2 * sps->frame_crop_left_offset;
    crop->right = 2 * sps->frame_crop_right_offset;
    crop->top = sps->frame_crop_top_offset << shift_y;
    crop->bottom = sps->frame_crop_bottom_offset << shift_y;
    pic->display_width = pic->width - crop->left - crop->right;
    pic->display_height = pic->height - crop->top - crop->bottom;
}

void dec_crop_to_sps(codec_picture* pic, const sps_record* sps) {
    dec_crop_of_sps(sps, pic, &pic->crop);
}

void dec_keep_slice_lists(codec_context* codec, const codec_picture* coded) {
    if (coded == nullptr) return;
    dec_state* dec = codec->dec;
    const codec_picture* frame = coded->frame != nullptr ? coded->frame : coded;
    const int index = picture_pool_index(&codec->dpb, frame);
    if (index < 0) return;
    stored_slice_lists* views = dec->slice_lists[index];
    const int view = coded == frame ? 0 : coded == frame->top_field ? 1 : 2;
    // The tables of a frame and of its fields never stand together: those
    // of the record's earlier use go.
    if (view == 0)
        views[1].count = views[2].count = 0;
    else
        views[0].count = 0;
    stored_slice_lists* kept = &views[view];
    kept->count = 0;
    const int n = std::min(dec->slice_count, dec->slice_ids_capacity);
    bool apart = false;
    for (int i = 1; i < n && !apart; ++i)
        apart = dec->slice_ids[i].same_as != 0 ||
                dec->slice_table[i].slice_type != dec->slice_table[0].slice_type;
    if (!apart) return;  // the picture's own tables serve every slice
    if (n > kept->capacity) {
        auto* ids = static_cast<slice_ref_ids*>(
            std::realloc(kept->ids, sizeof(slice_ref_ids) * static_cast<size_t>(n)));
        if (ids != nullptr) kept->ids = ids;
        auto* b = static_cast<uint8_t*>(std::realloc(kept->b_slice, static_cast<size_t>(n)));
        if (b != nullptr) kept->b_slice = b;
        if (ids == nullptr || b == nullptr) return;
        kept->capacity = n;
    }
    std::memcpy(kept->ids, dec->slice_ids, sizeof(slice_ref_ids) * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) kept->b_slice[i] = dec->slice_table[i].slice_type == 1 ? 1 : 0;
    kept->count = n;
}

bool dec_col_slice_maps(codec_context* codec, slice_context* slice, const slice_header* h) {
    slice->col_per_slice_map = nullptr;
    slice->col_per_slice_b = nullptr;
    slice->col_per_slice_count = 0;
    if (h->slice_type != 1 || h->direct_spatial_mv_pred_flag || slice->sps_mbaff_flag ||
        slice->no_colocated || slice->col_pic == nullptr)
        return true;
    const stored_slice_lists* kept = slice_lists_of(codec, slice->col_pic);
    if (kept == nullptr || kept->count == 0) return true;
    dec_state* dec = codec->dec;
    const int n = kept->count;
    if (n > dec->col_maps_capacity) {
        std::free(dec->col_maps);
        std::free(dec->col_maps_b);
        dec->col_maps_capacity = 0;
        dec->col_maps = static_cast<int8_t(*)[2][CODEC_MAX_REFS]>(
            std::malloc(sizeof(*dec->col_maps) * static_cast<size_t>(n)));
        dec->col_maps_b = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
        if (dec->col_maps == nullptr || dec->col_maps_b == nullptr) return false;
        dec->col_maps_capacity = n;
    }
    for (int i = 0; i < n; ++i) {
        const int same = kept->ids[i].same_as;
        if (same >= 0 && same < i) {
            std::memcpy(dec->col_maps[i], dec->col_maps[same], sizeof(dec->col_maps[i]));
        } else {
            for (int r = 0; r < CODEC_MAX_REFS; ++r) {
                dec->col_maps[i][0][r] =
                    static_cast<int8_t>(col_ref_index(slice, kept->ids[i].l0[1 + r]));
                dec->col_maps[i][1][r] =
                    static_cast<int8_t>(col_ref_index(slice, kept->ids[i].l1[1 + r]));
            }
        }
        dec->col_maps_b[i] = kept->b_slice[i];
    }
    slice->col_per_slice_map = dec->col_maps;
    slice->col_per_slice_b = dec->col_maps_b;
    slice->col_per_slice_count = n;
    return true;
}

namespace {

bool mmco5(const codec_context* codec) {
    const slice_header* h = codec->cur_header;
    if (h == nullptr || !h->adaptive_ref_pic_marking_mode_flag || h->mmco == nullptr) return false;
    for (int i = 0; i < h->num_mmco; ++i)
        if (h->mmco[i].op == 5) return true;
    return false;
}

}  // namespace

int64_t dec_output_mark(codec_context* codec) {
    codec->dec->last_mark_taken = next_mark(codec->dec);
    return codec->dec->last_mark_taken;
}

void dec_output_move_store(codec_context* codec, const codec_picture* pic, int64_t mark) {
    dec_state* dec = codec->dec;
    for (int i = 0; i < dec->output_log_count; ++i) {
        if (dec->output_log[i].pic != pic) continue;
        output_event e = dec->output_log[i];
        --dec->output_log_count;
        std::memmove(dec->output_log + i, dec->output_log + i + 1,
                     sizeof(output_event) * static_cast<size_t>(dec->output_log_count - i));
        e.seq = mark - 1;
        log_insert(dec, e);
        return;
    }
}

void dec_output_settle(codec_context* codec) {
    if (!dec_threads_active(codec)) return;
    dec_slices_flush(codec);
    if (dec_job_open(codec)) dec_settle_open_picture(codec);
    output_resolve(codec, true);
    output_catch_up(codec, INT64_MAX);
}

void picture_done(codec_context* codec) {
    dec_state* dec = codec->dec;
    dpb_context* dpb = &codec->dpb;
    codec_picture* frame = dpb->current;
    const int32_t qp_sum = take_picture_qp_sum(codec);
    if (dec_job_open(codec)) {
        // The job finishes the picture's samples and words; it is queued
        // for output now and goes out once the job has ended.
        const int64_t mark = dec_job_store_mark(codec);
        dec_job_end(codec);
        const int32_t delay = dpb->output_delay;
        dpb_store_picture(codec, 1, 0);
        defer_store(codec, frame, delay, mark);
        if (frame != nullptr) user_data_attach(codec, frame);
        dec->slice_count = 0;
        dec->decoded_mbs = 0;
        dec->picture_error = 0;
        ++dec->pictures_begun;
        return;
    }
    if (frame != nullptr) {
        codec_picture* coded = frame;
        if (dpb->structure == 1 || dpb->structure == 4) coded = frame->top_field;
        if (dpb->structure == 2 || dpb->structure == 3) coded = frame->bottom_field;
        if (dec->picture_error != 0 && frame->status == 0) frame->status = dec->picture_error;
        frame->slice_count += dec->slice_count;
        if (coded != nullptr && coded != frame) coded->slice_count = dec->slice_count;
        const bool completes_frame = dpb->structure == 0 || dpb->structure >= 3;
        if (completes_frame && codec->mbs_per_unit > 0) {
            int32_t total = codec->mbs_per_unit;
            if (codec->active_sps != nullptr && !codec->active_sps->frame_mbs_only_flag) total *= 2;
            frame->avg_qp = (qp_sum + total / 2) / total;
        }
        const int ref = coded != nullptr ? coded->ref_marking != 0 : 0;
        if (ref) dec_keep_slice_lists(codec, coded);
        if (dec->settings.flags & ORVH_DEC_CONCEAL_HISTORY) conceal_note_picture_done(codec, frame);
        // An IDR picture and memory_management_control_operation 5 renumber
        // the pictures queued for output: those of the timeline up to it.
        if (dec_threads_active(codec) && completes_frame && (frame->idr_flag || mmco5(codec))) {
            dec_threads_resolve(codec, true);
            output_catch_up(codec, dec->store_mark > 0 ? dec->store_mark : next_mark(dec));
        }
        const int32_t delay = dpb->output_delay;
        dpb_store_picture(codec, 1, ref);
        if (completes_frame) defer_store(codec, frame, delay, 0);
        if (completes_frame) user_data_attach(codec, frame);
    }
    dec->slice_count = 0;
    dec->decoded_mbs = 0;
    dec->picture_error = 0;
    ++dec->pictures_begun;
}

int dec_settle_open_picture(codec_context* codec) {
    bool completed = false;
    const int status = dec_job_settle(codec, &completed);
    if (completed) picture_done(codec);
    return status;
}

void finish_picture(codec_context* codec) {
    dec_state* dec = codec->dec;
    if (dec == nullptr) return;
    dec_slices_flush(codec);
    if (dec->slice_count == 0) return;
    if (dec_job_open(codec)) {
        picture_done(codec);
        return;
    }
    dpb_context* dpb = &codec->dpb;
    codec_picture* frame = dpb->current;
    if (frame != nullptr) {
        const bool field = dpb->structure != 0;
        int32_t expected = codec->mbs_per_unit;
        if (!field && codec->active_sps != nullptr && !codec->active_sps->frame_mbs_only_flag)
            expected *= 2;
        // A failed slice keeps its own status; otherwise the picture is
        // marked as completed with missing macroblocks.
        int status = dec->picture_error;
        if (status == 0 && dec->decoded_mbs < expected) status = DEC_ERR_MISSING_MBS;
        if (status != 0 && frame->status == 0) frame->status = status;
        if (dec->decoded_mbs < expected) conceal_and_deblock_picture(codec);
    }
    picture_done(codec);
}

namespace {

// One plane of the missing field, in field rows of `stride` (twice the
// frame's): every missing frame line is the average of the lines above and
// below it, the outermost one repeats its only neighbour.
void interpolate_field_plane(uint8_t* dst, const uint8_t* src, int stride, int width, int rows,
                             bool bottom_missing) {
    if (rows <= 0) return;
    if (bottom_missing) {
        for (int k = 0; k + 1 < rows; ++k) {
            const uint8_t* a = src + k * stride;
            const uint8_t* b = a + stride;
            uint8_t* d = dst + k * stride;
            for (int x = 0; x < width; ++x) d[x] = static_cast<uint8_t>((a[x] + b[x]) >> 1);
        }
        std::memcpy(dst + (rows - 1) * stride, src + (rows - 1) * stride, width);
    } else {
        std::memcpy(dst, src, width);
        for (int k = 1; k < rows; ++k) {
            const uint8_t* a = src + (k - 1) * stride;
            const uint8_t* b = a + stride;
            uint8_t* d = dst + k * stride;
            for (int x = 0; x < width; ++x) d[x] = static_cast<uint8_t>((a[x] + b[x]) >> 1);
        }
    }
}

}  // namespace

void complete_field_pair(codec_context* codec) {
    dec_state* dec = codec->dec;
    dpb_context* dpb = &codec->dpb;
    codec_picture* frame = dpb->current;
    if (frame == nullptr || (dpb->structure != 1 && dpb->structure != 2)) return;
    const bool bottom_missing = dpb->structure == 1;
    codec_picture* have = bottom_missing ? frame->top_field : frame->bottom_field;
    codec_picture* missing = bottom_missing ? frame->bottom_field : frame->top_field;
    if (have == nullptr || missing == nullptr) return;
    interpolate_field_plane(missing->y, have->y, have->luma_stride, have->width, have->height,
                            bottom_missing);
    interpolate_field_plane(missing->u, have->u, have->chroma_stride, have->width / 2,
                            have->height / 2, bottom_missing);
    interpolate_field_plane(missing->v, have->v, have->chroma_stride, have->width / 2,
                            have->height / 2, bottom_missing);
    // The made-up field stands in for its partner wherever later pictures
    // refer to it: same numbers, same marking, no motion to borrow.
    missing->slice_type = have->slice_type;
    missing->frame_num = have->frame_num;
    missing->idr_flag = have->idr_flag;
    missing->qp = have->qp;
    missing->poc = have->poc;
    missing->ref_marking = have->ref_marking;
    slice_context* slice = &codec->slice;
    if (slice->mb_array != nullptr) {
        for (int32_t i = 0; i < codec->mbs_per_unit; ++i) {
            mb_info* mb = &slice->mb_array[i];
            mb->intra = 1;
            mb->slice_num = 0;
            mb->ref_idx_l0[0] = mb->ref_idx_l0[1] = mb->ref_idx_l0[2] = mb->ref_idx_l0[3] = -1;
            mb->ref_idx_l1[0] = mb->ref_idx_l1[1] = mb->ref_idx_l1[2] = mb->ref_idx_l1[3] = -1;
        }
    }
    dpb->structure += 2;
    dec->slice_count = 1;
    if (dec->picture_error == 0) dec->picture_error = DEC_ERR_MISSING_MBS;
    // No marking commands of any slice belong to the made-up field.
    slice_header no_marking{};
    slice_header* own = codec->cur_header;
    codec->cur_header = &no_marking;
    picture_done(codec);
    codec->cur_header = own;
}

void complete_lone_field(codec_context* codec) {
    dpb_context* dpb = &codec->dpb;
    if (dpb->current == nullptr || (dpb->structure != 1 && dpb->structure != 2)) return;
    // Workers may still read the field: they are done before the missing one
    // is interpolated from it, as without workers.
    dec_threads_sync(codec);
    complete_field_pair(codec);
}

void dec_reset_for_new_size(codec_context* codec) {
    dec_state* dec = codec->dec;
    dec_threads_sync(codec);
    conceal_state_free(codec);
    fmo_work_free(&dec->fmo);
    std::free(dec->slice_table);
    dec->slice_table = nullptr;
    dec->slice_capacity = 0;
    std::free(dec->slice_ids);
    dec->slice_ids = nullptr;
    dec->slice_ids_capacity = 0;
    free_picture_user_data(dec);
    for (auto& views : dec->slice_lists)
        for (stored_slice_lists& kept : views) kept.count = 0;
    // The caller's output option outlives the pictures.
    const int32_t option = codec->dpb.output_delay_setting;
    dpb_destroy(&codec->dpb);
    dpb_reset(&codec->dpb);
    codec->dpb.output_delay_setting = option;
    slice_ctx_free(&codec->slice);
    slice_ctx_clear(&codec->slice);
    codec->mbs_per_unit = 0;
    dec->pictures_begun = 0;
    dec->decoded_mbs = 0;
    dec->slice_count = 0;
    dec->deblocked_up_to = 0;
    dec->output_picture = nullptr;
    dec->num_held = 0;
    dec->output_log_count = 0;
    dec->store_mark = 0;
    dec->sei_pic_struct = 0;
    dec->composite_picture = nullptr;
    dec->pairing_state = 0;
    dec->repeat_count = 0;
    dec->store_width_mbs = 0;
    dec->store_height_mbs = 0;
    codec->active_pps = nullptr;
    codec->active_sps = nullptr;
}

// A unit whose error reached a picture is counted by that picture's status:
// where its slice decodes (and so whether this call or a later one learns the
// status) depends on the workers' pace, the picture's status does not.
void dec_count_refusal(dec_state* dec, int status) {
    if (status >= 0 || status == DEC_ERR_SIZE_CHANGE_WAIT || dec->unit_in_picture) return;
    if (dec->refused_units == 0) dec->first_refused_status = status;
    if (dec->refused_units < INT32_MAX) ++dec->refused_units;
}

}  // namespace vcodec

using namespace vcodec;

// ---- Interface ----

int orvh_dec_open(codec_context** handle, orvh_dec_settings* settings) {
    if (handle == nullptr) return DEC_ERR_NO_MEMORY;
    *handle = nullptr;
    dsp_init(CPU_MMX | CPU_SSE | CPU_SSE2);
    auto* codec = static_cast<codec_context*>(std::calloc(1, sizeof(codec_context)));
    if (codec == nullptr) return DEC_ERR_NO_MEMORY;
    codec->cur_header = static_cast<slice_header*>(std::calloc(1, sizeof(slice_header)));
    codec->prev_header = static_cast<slice_header*>(std::calloc(1, sizeof(slice_header)));
    auto* dec = static_cast<dec_state*>(std::calloc(1, sizeof(dec_state)));
    if (codec->cur_header == nullptr || codec->prev_header == nullptr || dec == nullptr) {
        std::free(dec);
        codec_ctx_free(codec);
        return DEC_ERR_NO_MEMORY;
    }
    dec->slice_state.mb = mb_decoder_create();
    if (dec->slice_state.mb == nullptr) {
        std::free(dec);
        codec_ctx_free(codec);
        return DEC_ERR_NO_MEMORY;
    }
    dpb_reset(&codec->dpb);
    slice_ctx_clear(&codec->slice);
    if (settings != nullptr && (settings->flags & ORVH_DEC_CONCEAL_HISTORY)) {
        // Concealment with history runs on the caller's thread only.
        settings->worker_count = 0;
        settings->flags &= ~(ORVH_DEC_THREAD_ROWS | ORVH_DEC_THREAD_AHEAD);
    }
    if (settings != nullptr) dec->settings = *settings;
    dec->sei_time_a = dec->sei_time_b = -1;
    dec->last_time_a = dec->last_time_b = -1;
    if (dec->settings.flags & ORVH_DEC_CALLER_OWNED_NAL) {
        if (!nal_ring_init(&dec->ring)) {
            mb_decoder_destroy(dec->slice_state.mb);
            std::free(dec);
            codec_ctx_free(codec);
            return DEC_ERR_NO_MEMORY;
        }
        dec->release =
            dec->settings.release_nal != nullptr ? dec->settings.release_nal : nal_buffer_release;
    } else {
        dec->queue = nal_queue_create(dec->settings.nal_buffer_size);
        if (dec->queue == nullptr) {
            mb_decoder_destroy(dec->slice_state.mb);
            std::free(dec);
            codec_ctx_free(codec);
            return DEC_ERR_NO_MEMORY;
        }
        dec->release = nal_buffer_release;
    }
    if (dec->settings.flags & ORVH_DEC_KEEP_SEI) {
        dec->pending_user_data = user_data_store_create();
        if (dec->pending_user_data == nullptr) {
            codec->dec = dec;
            dec_state_free(codec);
            codec_ctx_free(codec);
            return DEC_ERR_NO_MEMORY;
        }
    }
    codec->dec = dec;
    codec->slice_group_map_build = dec_slice_group_map_build;
    // Workers when asked for; without them the caller's thread decodes.
    dec_threads_init(codec);
    *handle = codec;
    return DEC_OK;
}

codec_context* orvh_dec_open_default() {
    codec_context* handle = nullptr;
    orvh_dec_open(&handle, nullptr);
    return handle;
}

int orvh_dec_set_option(codec_context* handle, int n) {
    handle->dpb.output_delay_setting = n < 0 ? -1 : n >= 16 ? 15 : n;
    return DEC_OK;
}

int orvh_dec_set_output_delay(codec_context* handle, int n) {
    handle->dpb.output_delay = n < 0 ? -1 : n >= 16 ? 15 : n;
    return DEC_OK;
}

int orvh_dec_feed_ts(codec_context* handle, const uint8_t* data, int32_t size, int kind,
                     int32_t time_a, int32_t time_b) {
    dec_state* dec = handle->dec;
    if (dec->queue == nullptr) return DEC_ERR_NO_INPUT_PATH;
    if (data == nullptr || size <= 0) {
        dec->end_of_stream = 1;
        return nal_queue_end_nal(dec->queue);
    }
    if (kind == ORVH_FEED_RTP) return nal_queue_put_rtp(dec->queue, data, size, time_a, time_b);
    int rc = nal_queue_put_annexb(dec->queue, data, size, time_a, time_b);
    if (rc == 0 && kind == ORVH_FEED_ANNEXB_END) rc = nal_queue_end_nal(dec->queue);
    return rc;
}

int orvh_dec_feed(codec_context* handle, const uint8_t* data, int32_t size, int kind) {
    return orvh_dec_feed_ts(handle, data, size, kind, -1, -1);
}

int orvh_dec_feed_nal(codec_context* handle, orvh_nal_unit* unit) {
    dec_state* dec = handle->dec;
    if (unit == nullptr) return DEC_ERR_NO_INPUT_PATH;
    if (dec->queue != nullptr)
        return nal_queue_put_rtp(dec->queue, unit->data, unit->size, unit->time_a, unit->time_b);
    return nal_ring_push(&dec->ring, unit) ? DEC_OK : DEC_ERR_NO_MEMORY;
}

int orvh_dec_set_eos(codec_context* handle, int value) {
    dec_state* dec = handle->dec;
    if (dec->end_of_stream && value == 0) dec->pictures_begun = 0;
    dec->end_of_stream = value;
    return DEC_OK;
}

int orvh_dec_decode_frame(codec_context* handle, orvh_picture* out) {
    dec_state* dec = handle->dec;
    if (dec->queue == nullptr && dec->ring.slots == nullptr) return DEC_ERR_NO_INPUT_PATH;
    int rc = 0;
    int r = 0;
    const bool threads = dec_threads_active(handle);
    for (;;) {
        if (threads && input_empty(dec)) {
            // Nothing more to do meanwhile: the caller gets what the
            // caller's thread would have given it.
            if (rc == DEC_STATUS_PENDING) rc = dec_job_last_status(handle);
            dec_output_settle(handle);
        }
        r = dec_output_step(handle);
        if (r != 0) break;
        orvh_nal_unit* unit = dec->queue != nullptr
                                  ? reinterpret_cast<orvh_nal_unit*>(nal_queue_pop(dec->queue))
                                  : nal_ring_pop(&dec->ring);
        if (unit == nullptr) {
            if (dec->end_of_stream) {
                // Draining: the open picture is complete as far as it will
                // ever be, and held pictures come out one per call.
                finish_picture(handle);
                complete_lone_field(handle);
                handle->dpb.output_delay = 0;
                r = dec_output_step(handle);
            }
            break;
        }
        dec->unit_in_picture = false;
        rc = nal_dispatch(handle, unit);
        dec_count_refusal(dec, rc);
        if (rc == DEC_ERR_SIZE_CHANGE_WAIT) {
            if (dec->queue != nullptr)
                nal_queue_push_front(dec->queue, reinterpret_cast<nal_buffer*>(unit));
            else
                nal_ring_push_front(&dec->ring, unit);
            r = dec_output_step(handle);
            break;
        }
        dec_lookahead_unit_done(handle, unit);
        dec->release(unit);
        if (rc <= -100) break;
    }
    // A call that gives a picture returns no slice status: the job that has
    // the last slice goes on meanwhile.
    if (r == 0 && rc == DEC_STATUS_PENDING) rc = dec_job_last_status(handle);
    dec_copy_out(handle, r, out);
    return r != 0 ? r : rc;
}

int orvh_dec_close(codec_context* handle) {
    if (handle == nullptr) return DEC_OK;
    dec_state_free(handle);
    handle->slice_group_map_build = nullptr;
    handle->slice_group_map_free = nullptr;
    codec_ctx_free(handle);
    return DEC_OK;
}

int orvh_get_version(int32_t* build_date, int32_t* major, int32_t* minor, int32_t* patch,
                     int32_t* build) {
    if (build_date != nullptr) *build_date = 20101229;
    if (major != nullptr) *major = 3;
    if (minor != nullptr) *minor = 5;
    if (patch != nullptr) *patch = 6;
    if (build != nullptr) *build = 0;
    return DEC_OK;
}

const orvh_user_data* orvh_dec_get_user_data(codec_context* handle, int n) {
    return user_data_store_get(handle->dec->output_user_data, n);
}

const sps_record* orvh_dec_get_active_sps(codec_context* handle) { return handle->active_sps; }

const char* orvh_dec_refusal_text(codec_context* handle) { return handle->dec->refusal_text; }

int32_t orvh_dec_get_refused_units(codec_context* handle, int32_t* first_status) {
    const dec_state* dec = handle->dec;
    if (first_status != nullptr)
        *first_status = dec->refused_units > 0 ? dec->first_refused_status : 0;
    return dec->refused_units;
}

orvh_crop orvh_dec_get_output_crop(codec_context* handle) { return handle->dec->output_crop; }

int orvh_dec_get_sps_info(codec_context* handle, orvh_sps_info* info) {
    const sps_record* sps = handle->active_sps;
    if (sps == nullptr) return DEC_ERR_NO_SPS;
    *info = orvh_sps_info{};
    const int s = sps->chroma_format_idc == 0 ? 1 : 0;
    const int f = sps->frame_mbs_only_flag ? 0 : 1;
    const int t = (sps->frame_crop_top_offset >> s) << f;
    const int b = (sps->frame_crop_bottom_offset >> s) << f;
    const int w = sps->pic_width_in_mbs;
    info->profile_idc = sps->profile_idc;
    info->level_idc = sps->level_idc;
    info->interlaced = sps->frame_mbs_only_flag ? 0 : 1;
    info->width = 16 * w;
    info->height = 16 * sps->frame_height_in_mbs;
    info->frame_cropping_flag = sps->frame_cropping_flag;
    info->luma_offset = 32 * w * t + 2 * sps->frame_crop_left_offset;
    info->chroma_offset = 8 * w * t + sps->frame_crop_left_offset;
    info->visible_width = 2 * (8 * w - sps->frame_crop_left_offset - sps->frame_crop_right_offset);
    info->visible_height = 2 * (8 * sps->frame_height_in_mbs - t - b);
    info->vui_parameters_present_flag = sps->vui_parameters_present_flag;
    if (sps->vui_parameters_present_flag) {
        info->sar = (sps->vui.sar_width & 0xFFFF) | (sps->vui.sar_height << 16);
        info->num_units_in_tick = sps->vui.num_units_in_tick;
        info->time_scale = sps->vui.time_scale;
        info->frame_flags = (sps->vui.fixed_frame_rate_flag & 0xFF) |
                            ((sps->vui.pic_struct_present_flag & 0xFF) << 8);
    }
    info->chroma_format_idc = sps->chroma_format_idc;
    return DEC_OK;
}

int orvh_dec_sps_info_from_nal(codec_context* handle, const orvh_nal_unit* unit,
                               orvh_sps_info* info) {
    if (unit == nullptr || unit->size < 1 || (unit->data[0] & 0x1F) != 7)
        return DEC_ERR_WRONG_NAL_TYPE;
    const int rc = nal_dispatch(handle, unit);
    // A refused SPS must not be answered with the previous one's information.
    if (rc != 0 && rc != DEC_ERR_HRD_CPB_COUNT) return rc;
    return orvh_dec_get_sps_info(handle, info);
}

int orvh_dec_pps_info_from_nal(codec_context* handle, const orvh_nal_unit* unit, uint8_t out[10]) {
    if (unit == nullptr || unit->size < 1 || (unit->data[0] & 0x1F) != 8)
        return DEC_ERR_WRONG_NAL_TYPE;
    settle_for_parameter_sets(handle);
    bit_reader br;
    bitreader_init(&br, unit->data + 1, unit->size - 1);
    const int id = parse_pps(handle, unit, &br);
    if (id < 0) return br.status;
    const pps_record* pps = handle->pps[id];
    out[0] = pps->pic_parameter_set_id;
    out[1] = pps->seq_parameter_set_id;
    out[2] = pps->entropy_coding_mode_flag;
    out[3] = pps->pic_order_present_flag;
    out[4] = pps->num_slice_groups;
    out[5] = static_cast<uint8_t>(pps->pic_init_qp);
    out[6] = pps->deblocking_filter_control_present_flag;
    out[7] = pps->constrained_intra_pred_flag;
    out[8] = pps->redundant_pic_cnt_present_flag;
    out[9] = pps->weighted_pred_flag;
    // A stored set that slices cannot use (its QP out of range) is not a success.
    return br.status;
}

int orvh_dec_parse_sei(codec_context* handle, const orvh_nal_unit* unit, void* user,
                       orvh_sei_callback callback) {
    if (unit == nullptr || unit->size < 1 || (unit->data[0] & 0x1F) != 6)
        return DEC_ERR_WRONG_NAL_TYPE;
    bit_reader br;
    bitreader_init(&br, unit->data + 1, unit->size - 1);
    sei_parse_messages(handle, &br, user, callback);
    return DEC_OK;
}

int orvh_dec_slice_info_from_nal(codec_context* handle, const orvh_nal_unit* unit,
                                 slice_header* header) {
    if (unit == nullptr || unit->size < 1) return DEC_ERR_WRONG_NAL_TYPE;
    const int type = unit->data[0] & 0x1F;
    if (type != 1 && type != 5) return DEC_ERR_WRONG_NAL_TYPE;
    slice_header local{};
    local.idr_flag = type == 5 ? 1 : 0;
    pred_weight_record weights{};
    bit_reader br;
    bitreader_init(&br, unit->data + 1, unit->size - 1);
    parse_slice_header(handle, unit, &br, &local, &weights);
    std::memcpy(header, &local, offsetof(slice_header, mmco));
    std::free(local.mmco);
    return br.status;
}

void orvh_dec_print_encoder_info(codec_context* handle) {
    const encoder_info& info = handle->dec->enc_info;
    if (!info.present) return;
    std::printf(
        "SEI info of ORV H.264 Encoder v%d.%d.%d.%d (build %d/%d/%d) detected in the stream\n",
        info.major, info.minor, info.build, info.patch, (info.build_date % 10000) / 100,
        info.build_date % 100, info.build_date / 10000);
}

int orvh_default_settings(void* record, int size) {
    if (record == nullptr) return DEC_ERR_WRONG_NAL_TYPE;
    auto* words = static_cast<int32_t*>(record);
    if (size != 60) {
        words[0] = 60;
        return DEC_ERR_NO_MEMORY;
    }
    std::memset(record, 0, 60);
    const int32_t defaults[8] = {60, 100, 4096, 2048, 1, 1, 1, 1};
    std::memcpy(words, defaults, sizeof(defaults));
    return DEC_OK;
}
