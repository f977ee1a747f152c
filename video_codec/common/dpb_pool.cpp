// The DPB context's pools: pictures, blank records, MB arrays, side records.
#include <cstdlib>
#include <cstring>

#include "video_codec/common/dpb.h"
#include "video_codec/common/picture.h"

namespace vcodec {

void dpb_reset(dpb_context* dpb) {
    std::memset(dpb, 0, sizeof(*dpb));
    dpb->prev_poc_lsb = -1;
    dpb->output_delay_setting = -1;
}

static void free_side_list(picture_side_record** list, int32_t* count,
                           side_record_release_fn release) {
    for (int i = 0; i < *count; ++i) {
        if (release) release(list[i]);
        list[i] = nullptr;
    }
    *count = 0;
}

void dpb_destroy(dpb_context* dpb) {
    // Non-existing frames still held as references are not pool pictures.
    for (int i = 0; i < dpb->num_ref_frames; ++i) {
        if (dpb->ref_frames[i] && dpb->ref_frames[i]->borrowed)
            picture_free(dpb->ref_frames[i], dpb->release_side_record);
        dpb->ref_frames[i] = nullptr;
    }
    dpb->num_ref_frames = 0;
    // Nothing may lead to the records freed below.
    for (auto& slot : dpb->long_term_slots) slot = nullptr;
    dpb->num_long_term_slots = 0;
    for (auto& out : dpb->output_queue) out = nullptr;
    dpb->num_output = 0;
    dpb->current = nullptr;
    dpb->last_ref_frame = nullptr;
    for (int i = 0; i < dpb->num_all_pictures; ++i) {
        picture_free(dpb->all_pictures[i], dpb->release_side_record);
        dpb->all_pictures[i] = nullptr;
    }
    dpb->num_all_pictures = 0;
    dpb->num_free_pictures = 0;
    for (int i = 0; i < dpb->num_free_blank_records; ++i) {
        picture_free(dpb->free_blank_records[i], dpb->release_side_record);
        dpb->free_blank_records[i] = nullptr;
    }
    dpb->num_free_blank_records = 0;
    for (int i = 0; i < dpb->num_all_mb_arrays; ++i) {
        aligned_free(dpb->all_mb_arrays[i]);
        dpb->all_mb_arrays[i] = nullptr;
    }
    dpb->num_all_mb_arrays = 0;
    dpb->num_free_mb_arrays = 0;
    free_side_list(dpb->free_frame_side_records, &dpb->num_free_frame_side_records,
                   dpb->release_side_record);
    free_side_list(dpb->free_field_side_records, &dpb->num_free_field_side_records,
                   dpb->release_side_record);
}

codec_picture* dpb_get_free_picture(dpb_context* dpb) {
    if (dpb->num_free_pictures > 0) {
        codec_picture* pic = dpb->free_pictures[--dpb->num_free_pictures];
        if (pic->width != dpb->width || pic->height != dpb->height) {
            // The picture size changed: new planes, field views rebuilt on use.
            picture_free(pic->top_field, dpb->release_side_record);
            picture_free(pic->bottom_field, dpb->release_side_record);
            pic->top_field = pic->bottom_field = nullptr;
            picture_free_planes(pic);
            if (picture_alloc_planes(pic, dpb->width, dpb->height) != CODEC_OK) {
                pic->width = pic->height = 0;  // retried on the next request
                dpb->free_pictures[dpb->num_free_pictures++] = pic;
                return nullptr;
            }
        }
        return pic;
    }
    if (dpb->num_all_pictures >= DPB_MAX_POOL_PICTURES) return nullptr;
    codec_picture* pic = picture_alloc(dpb->width, dpb->height, 0);
    if (!pic) return nullptr;
    dpb->all_pictures[dpb->num_all_pictures++] = pic;
    return pic;
}

// Returns an MB array to the pool; arrays not allocated by this pool (or a
// full free list, which cannot happen for pooled arrays) are left alone.
void dpb_give_back_mb_array(dpb_context* dpb, mb_info* array) {
    if (!array) return;
    for (int i = 0; i < dpb->num_free_mb_arrays; ++i)
        if (dpb->free_mb_arrays[i] == array) return;  // already free
    if (dpb->num_free_mb_arrays < DPB_MAX_MB_ARRAYS)
        dpb->free_mb_arrays[dpb->num_free_mb_arrays++] = array;
}

void dpb_return_mb_array(dpb_context* dpb, codec_picture* pic) {
    if (pic->borrowed) return;
    dpb_give_back_mb_array(dpb, pic->mb_array);
    pic->mb_array = nullptr;
}

static void side_record_give_back(dpb_context* dpb, picture_side_record* rec, bool field) {
    if (!rec) return;
    picture_side_record** list =
        field ? dpb->free_field_side_records : dpb->free_frame_side_records;
    int32_t* count = field ? &dpb->num_free_field_side_records : &dpb->num_free_frame_side_records;
    int cap = field ? DPB_MAX_FIELD_SIDE_RECORDS : DPB_MAX_FRAME_SIDE_RECORDS;
    if (*count < cap) {
        list[(*count)++] = rec;
    } else if (dpb->release_side_record) {
        dpb->release_side_record(rec);
    }
}

bool dpb_planes_lent(const dpb_context* dpb, const codec_picture* pic) {
    if (pic->borrowed || !pic->y) return false;
    for (int i = 0; i < dpb->num_ref_frames; ++i) {
        const codec_picture* r = dpb->ref_frames[i];
        if (r && r->borrowed && r->y == pic->y) return true;
    }
    return false;
}

void dpb_release_picture(dpb_context* dpb, codec_picture* pic) {
    pic->output_state = 0;
    if (pic->pins > 0) {
        pic->release_pending = 1;
        return;
    }
    pic->release_pending = 0;
    if (dpb_planes_lent(dpb, pic)) {
        // A non-existing frame held as a reference still shows these planes
        // and MB array: handed out now, the picture would be decoded into
        // while it is predicted from. It goes back with the last such frame.
        pic->lent = 1;
        return;
    }
    pic->lent = 0;
    codec_picture* views[2] = {pic->top_field, pic->bottom_field};
    for (codec_picture* view : views) {
        if (!view) continue;
        if (!view->borrowed) dpb_give_back_mb_array(dpb, view->mb_array);
        view->mb_array = nullptr;
        side_record_give_back(dpb, view->side_record, true);
        view->side_record = nullptr;
        picture_clear_info(view);
    }
    if (!pic->borrowed) {
        dpb_give_back_mb_array(dpb, pic->mb_array);
        pic->mb_array = nullptr;
    }
    side_record_give_back(dpb, pic->side_record, false);
    pic->side_record = nullptr;
    picture_clear_info(pic);
    if (pic->borrowed) {
        const uint8_t* shown = pic->y;
        if (dpb->num_free_blank_records < DPB_MAX_BLANK_RECORDS)
            dpb->free_blank_records[dpb->num_free_blank_records++] = pic;
        else
            picture_free(pic, dpb->release_side_record);
        // The picture whose planes it showed, released meanwhile, goes back
        // once no other non-existing frame shows them.
        for (int i = 0; shown && i < dpb->num_all_pictures; ++i) {
            codec_picture* owner = dpb->all_pictures[i];
            if (owner->lent && owner->y == shown && !dpb_planes_lent(dpb, owner))
                dpb_release_picture(dpb, owner);
        }
    } else {
        // A pool picture is listed in all_pictures; never add it twice.
        for (int i = 0; i < dpb->num_free_pictures; ++i)
            if (dpb->free_pictures[i] == pic) return;
        if (dpb->num_free_pictures < DPB_MAX_POOL_PICTURES)
            dpb->free_pictures[dpb->num_free_pictures++] = pic;
    }
}

void dpb_pin_picture(codec_picture* pic) { ++pic->pins; }

void dpb_unpin_picture(dpb_context* dpb, codec_picture* pic) {
    if (--pic->pins == 0 && pic->release_pending) dpb_release_picture(dpb, pic);
}

codec_picture* dpb_get_blank_record(dpb_context* dpb) {
    if (dpb->num_free_blank_records > 0)
        return dpb->free_blank_records[--dpb->num_free_blank_records];
    codec_picture* rec = picture_record_alloc(0);
    if (!rec) return nullptr;
    rec->borrowed = 1;
    return rec;
}

}  // namespace vcodec
