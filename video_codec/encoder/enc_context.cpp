#include "video_codec/encoder/enc_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "video_codec/common/dpb.h"
#include "video_codec/common/picture.h"
#include "video_codec/common/predict/cpu_features.h"
#include "video_codec/encoder/field_coding.h"
#include "video_codec/encoder/input_adaptation.h"
#include "video_codec/encoder/status.h"

namespace vcodec {

void slice_queue_init(enc_slice_queue* queue, int32_t capacity) {
    *queue = enc_slice_queue{};
    queue->capacity = capacity;
}

enc_coded_slice* coded_slice_get(enc_slice_queue* queue) {
    enc_coded_slice* record = queue->free;
    if (record) {
        queue->free = record->next;
    } else {
        const size_t bytes = sizeof(enc_coded_slice) + size_t(queue->capacity);
        record = static_cast<enc_coded_slice*>(std::calloc(1, bytes));
        if (!record) return nullptr;
        record->data = reinterpret_cast<uint8_t*>(record + 1);
        record->capacity = queue->capacity;
    }
    record->next = nullptr;
    record->length = 0;
    record->marker = 0;
    record->last_in_picture = 0;
    record->au_start = 0;
    record->hold = 0;
    record->picture = nullptr;
    record->picture_number = 0;
    return record;
}

void coded_slice_append(enc_slice_queue* queue, enc_coded_slice* record) {
    record->next = nullptr;
    if (queue->tail)
        queue->tail->next = record;
    else
        queue->head = record;
    queue->tail = record;
}

enc_coded_slice* coded_slice_pop(enc_slice_queue* queue) {
    if (queue->current) {
        queue->current->next = queue->free;
        queue->free = queue->current;
        queue->current = nullptr;
    }
    enc_coded_slice* record = queue->head;
    if (!record) return nullptr;
    queue->head = record->next;
    if (!queue->head) queue->tail = nullptr;
    record->next = nullptr;
    queue->current = record;
    return record;
}

static void free_list(enc_coded_slice* record) {
    while (record) {
        enc_coded_slice* next = record->next;
        std::free(record);
        record = next;
    }
}

void coded_slice_queue_free(enc_slice_queue* queue) {
    std::free(queue->current);
    free_list(queue->free);
    free_list(queue->head);
    *queue = enc_slice_queue{};
}

void layout_fill_raster(int32_t total, int32_t per_slice, slice_layout* layout) {
    per_slice = std::max(per_slice, 1);
    int32_t count = (total + per_slice - 1) / per_slice;
    if (count > ENC_MAX_LAYOUT_SLICES) count = ENC_MAX_LAYOUT_SLICES;
    for (int32_t s = 0; s < count; ++s) {
        const int32_t first = s * per_slice;
        // The last slice takes what the slice table cannot hold.
        const int32_t n = s + 1 == count ? total - first : per_slice;
        layout->first_mb[s] = uint16_t(first);
        layout->mb_count[s] = uint16_t(n);
    }
    layout->slice_count = count;
    layout->total = total;
}

void layout_split_threads(slice_layout* layout, int32_t runs) {
    const int32_t s = layout->slice_count;
    const int32_t n = std::clamp(std::min(runs, s), 1, int32_t(ENC_MAX_RUNS));
    int32_t first = 0;
    for (int32_t r = 0; r < n; ++r) {
        const int32_t slices = s / n + (r < s % n ? 1 : 0);
        int32_t mbs = 0;
        for (int32_t i = first; i < first + slices; ++i) mbs += layout->mb_count[i];
        layout->run_first[r] = uint16_t(first);
        layout->run_slices[r] = uint16_t(slices);
        layout->run_mbs[r] = uint16_t(mbs);
        first += slices;
    }
    layout->run_count = n;
}

void enc_build_slice_layouts(enc_state* e, int32_t total) {
    const orvh_enc_params& p = e->params;
    int32_t per[3] = {16384, 16384, 16384};
    if (p.slice_mode == 1) {
        per[0] = p.slice_i_param > 0 ? p.slice_i_param : p.slice_param;
        per[1] = p.slice_param;
        per[2] = p.slice_b_param > 0 ? p.slice_b_param : p.slice_param;
    }
    for (int k = 0; k < 3; ++k) {
        layout_fill_raster(total, per[k], &e->layouts[k]);
        layout_split_threads(&e->layouts[k], 1);
    }
}

int enc_build_slice_groups(codec_context* codec) {
    enc_state* e = codec->enc;
    pps_record* pps = codec->active_pps;
    e->group_count = 1;
    e->group_first[0] = 0;
    if (!pps || pps->num_slice_groups <= 1) return ENC_OK;
    if (fmo_build_map(&e->fmo, codec->active_sps, pps) != 0) return ENC_ERR_NO_MEMORY;
    e->group_count = std::min<int32_t>(pps->num_slice_groups, FMO_MAX_GROUPS);
    for (int32_t g = 0; g < e->group_count; ++g) {
        e->group_first[g] = -1;
        for (int32_t i = 0; i < e->fmo.unit_count; ++i)
            if (e->fmo.groups[i] == g) {
                e->group_first[g] = i;
                break;
            }
    }
    return ENC_OK;
}

int32_t enc_slice_capacity(const orvh_enc_params* p) {
    const int32_t mbs = ((p->width + 15) / 16) * ((p->height + 15) / 16);
    if (p->slice_mode == 2) return p->slice_param + 1024;
    // Room for the largest macroblock of every slice: 512 bytes each is
    // beyond any CAVLC macroblock at these profiles.
    if (p->slice_mode != 1) return 512 * mbs;
    const int32_t largest = std::max({p->slice_param, p->slice_i_param, p->slice_b_param, 1});
    return 512 * std::min(largest, mbs);
}

enc_picture_info* enc_info_of(codec_context* codec, const codec_picture* pic) {
    const dpb_context& dpb = codec->dpb;
    for (int32_t i = 0; i < dpb.num_all_pictures; ++i)
        if (dpb.all_pictures[i] == pic) return &codec->enc->info[i];
    return nullptr;
}

int enc_alloc_context(codec_context* codec, const orvh_enc_params* params) {
    auto* e = new (std::nothrow) enc_state{};
    if (!e) return ENC_ERR_NO_MEMORY;
    codec->enc = e;
    e->params = *params;
    const orvh_enc_params& p = e->params;
    // The shared tables (block copies, transforms, interpolation, deblocking)
    // are set up once per process before anything of this encoder reads
    // them; a decoder opened later on another thread finds them done. Every
    // search record and cost kernel below copies from the encoder's own table.
    const uint32_t cpu_mask = 0x5Cu & ~static_cast<uint32_t>(std::abs(p.cpu_disable));
    enc_init_kernels(dsp_init(cpu_mask) & cpu_mask, &e->kernels);
    for (enc_picture_info& info : e->info) {
        ref_planes_reset(&info.planes);
        info.pa_index = -1;
    }
    const int32_t width = (p.width + 15) & ~15, height = (p.height + 15) & ~15;
    int status = pa_create(&e->pa, p.me_scale, p.interlace_mode, p.mt_disable, p.me_max_refs,
                           p.gop_bframes, width, height, pa_motion_enabled(p));
    slice_queue_init(&e->queue, enc_slice_capacity(&p));
    if (status == 0)
        status = rc_create(&e->rc, &e->pa, rc_params_from(p), width, height, p.interlace_mode,
                           p.gop_keyframes, p.gop_bframes);
    e->refs_per_mb = std::max(p.me_max_refs, 1);
    if (status == 0) {
        e->me = me_init(p, enc_me_records(p), e->kernels);
        if (!e->me) status = ENC_ERR_NO_MEMORY;
    }
    e->expected_loss = p.error_resilience_initial_expected_loss_percent;
    e->region_height = p.error_resilience_me_region_height_in_mbs;
    if (status == 0) {
        status = er_init(
            &e->er, p.error_resilience_enable, width, height,
            p.error_resilience_intra_update_method, p.error_resilience_full_motion_update_period,
            p.error_resilience_fast_motion_update_period, e->region_height, e->expected_loss);
        e->er_ready = status == 0;
    }
    if (status == 0 && deblock_open(&e->deblock, width) != 0) status = ENC_ERR_NO_MEMORY;
    if (status == 0) {
        e->motion_grid_count = SHAPE_COUNT * e->refs_per_mb;
        e->motion_grids = new (std::nothrow) bm_field[size_t(e->motion_grid_count)]();
        if (!e->motion_grids) status = ENC_ERR_NO_MEMORY;
        for (int32_t i = 0; status == 0 && i < e->motion_grid_count; ++i) {
            const int shape = i % SHAPE_COUNT;
            e->motion_grids[i] = bm_field_alloc(width / block_shape_width[shape],
                                                height / block_shape_height[shape]);
            if (!e->motion_grids[i]) status = ENC_ERR_NO_MEMORY;
        }
    }
    if (status == 0) status = enc_adaptation_create(e, width, height, codec->dpb.height);
    if (status != 0) {
        enc_free_context(codec);
        return ENC_ERR_NO_MEMORY;
    }
    return ENC_OK;
}

void enc_free_context(codec_context* codec) {
    enc_state* e = codec->enc;
    if (!e) return;
    for (int32_t i = 0; i < DPB_MAX_POOL_PICTURES; ++i) {
        enc_picture_info& info = e->info[i];
        if (info.rc && e->rc.release_picture) e->rc.release_picture(e->rc.state, info.rc);
        ref_planes_free(&info.planes);
        enc_free_sei_list(&info.sei);
    }
    if (e->segment && e->rc.free_segment) e->rc.free_segment(e->segment);
    if (e->rc.destroy) e->rc.destroy(e->rc.state);
    pa_free(&e->pa);
    enc_adaptation_free(e);
    enc_free_field_infos(e);
    me_free(e->me);
    if (e->er_ready) er_free(&e->er);
    deblock_close(&e->deblock);
    for (int32_t i = 0; e->motion_grids && i < e->motion_grid_count; ++i)
        bm_field_free(e->motion_grids[i]);
    delete[] e->motion_grids;
    fmo_work_free(&e->fmo);
    coded_slice_queue_free(&e->queue);
    picture_free(e->psnr.source, nullptr);
    delete e;
    codec->enc = nullptr;
}

namespace {

// Whether coded slices of `pic` wait in the queue: with workers a picture can
// be coded and released before the caller takes its slices, and until then
// it still holds the reconstruction they describe.
bool slices_waiting_for(const enc_slice_queue& queue, const codec_picture* pic) {
    for (const enc_coded_slice* r = queue.head; r; r = r->next)
        if (r->picture == pic) return true;
    return false;
}

}  // namespace

codec_picture* enc_get_free_picture(codec_context* codec) {
    codec_picture* held[DPB_MAX_POOL_PICTURES];
    int held_count = 0;
    codec_picture* pic = dpb_get_free_picture(&codec->dpb);
    while (pic && slices_waiting_for(codec->enc->queue, pic) &&
           held_count < DPB_MAX_POOL_PICTURES) {
        held[held_count++] = pic;
        pic = dpb_get_free_picture(&codec->dpb);
    }
    for (int i = 0; i < held_count; ++i) dpb_release_picture(&codec->dpb, held[i]);
    if (pic && slices_waiting_for(codec->enc->queue, pic)) {
        dpb_release_picture(&codec->dpb, pic);
        pic = nullptr;
    }
    if (!pic) return nullptr;
    picture_clear_info(pic);
    if (enc_picture_info* info = enc_info_of(codec, pic)) {
        enc_free_sei_list(&info->sei);
        info->with_caller = 1;
    }
    pic->display_width = codec->enc->params.width;
    pic->display_height = codec->enc->params.height;
    pic->output_state = 0;
    return pic;
}

void enc_pad_input(codec_picture* pic, int32_t right, int32_t bottom) {
    uint8_t* planes[3] = {pic->y, pic->u, pic->v};
    for (int k = 0; k < 3; ++k) {
        const int32_t shift = k == 0 ? 0 : 1;
        const int32_t w = pic->width >> shift, h = pic->height >> shift;
        const int32_t stride = k == 0 ? pic->luma_stride : pic->chroma_stride;
        const int32_t r = right >> shift, b = bottom >> shift;
        uint8_t* plane = planes[k];
        if (r > 0 && r < w)
            for (int32_t y = 0; y < h - b; ++y) {
                uint8_t* row = plane + ptrdiff_t(y) * stride;
                std::memset(row + w - r, row[w - r - 1], size_t(r));
            }
        if (b > 0 && b < h)
            for (int32_t y = h - b; y < h; ++y)
                std::memcpy(plane + ptrdiff_t(y) * stride, plane + ptrdiff_t(h - b - 1) * stride,
                            size_t(w));
    }
}

int enc_queue_input(codec_context* codec, codec_picture* pic, const int32_t* options, bool defer,
                    bool measure_later) {
    enc_state* e = codec->enc;
    if (e->input_count >= ENC_MAX_INPUT) return ENC_ERR_QUEUE_FULL;
    const sps_record* sps = codec->active_sps;
    if (sps && sps->frame_cropping_flag)
        enc_pad_input(pic, 2 * sps->frame_crop_right_offset,
                      2 * sps->frame_crop_bottom_offset * (sps->frame_mbs_only_flag ? 1 : 2));
    e->input[e->input_count++] = pic;
    enc_picture_info* info = enc_info_of(codec, pic);
    const orvh_enc_params& p = e->params;
    info->pa_index = measure_later
                         ? pa_reserve_picture(&e->pa, p.interlace_mode)
                         : pa_analyse_picture(&e->pa, pic->y, pic->luma_stride, p.interlace_mode);
    info->measured = measure_later && info->pa_index >= 0 ? 0 : 1;
    info->counted = 0;
    if (!defer) {
        enc_decide_picture_type(codec, pic, options);
        return ENC_OK;
    }
    // Decided by the scheduler, in input order, once nothing before it can
    // be coded: the decision reads rate-control state the coding moves.
    info->decided = 0;
    info->queue_state = 2;
    for (int k = 0; k < 3; ++k) info->options[k] = options ? options[k] : -1;
    return ENC_OK;
}

void enc_flush_input(codec_context* codec) {
    enc_state* e = codec->enc;
    if (e->input_count == 0) return;
    enc_picture_info* info = enc_info_of(codec, e->input[e->input_count - 1]);
    // A picture waiting for a later reference becomes that reference itself.
    if (!info || info->reference) return;
    info->type = 0;
    info->reference = 1;
    info->qp = -1;
}

void enc_prune_input(codec_context* codec) {
    enc_state* e = codec->enc;
    int32_t taken = 0;
    while (taken < e->input_count) {
        const enc_picture_info* info = enc_info_of(codec, e->input[taken]);
        if (info && info->queue_state == 2) break;
        ++taken;
    }
    if (taken == 0) return;
    std::memmove(e->input, e->input + taken,
                 sizeof(codec_picture*) * size_t(e->input_count - taken));
    e->input_count -= taken;
}

void enc_free_sei_list(enc_sei_node** head) {
    enc_sei_node* node = *head;
    *head = nullptr;
    while (node && node->magic == ENC_SEI_MAGIC) {
        enc_sei_node* next = node->next;
        std::free(node->data);
        std::free(node);
        node = next;
    }
}

}  // namespace vcodec
