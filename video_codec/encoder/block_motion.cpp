#include "video_codec/encoder/block_motion.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "video_codec/common/codec_types.h"

namespace vcodec {

namespace {

// What the per-shape evaluators read.
struct bm_shape_private {
    pixel_cost2_fn single_plane;
    pixel_cost2_fn two_plane;
    const uint8_t** row_address;  // first luma sample of each block row
    int32_t stride;
    const ref_planes* reference;
    int16_t block_width, block_height;
    int32_t covered_width, covered_height;
    uint16_t mv_cost[256];
};

struct bm_shape_object {
    block_motion_field field;
    bm_shape_private state;
};

bm_shape_private* shape_state(block_motion_field* object) {
    return static_cast<bm_shape_private*>(object->priv);
}

inline bool in_window(const block_motion_field* o, int32_t x, int32_t y) {
    return x >= o->window_x_low && x <= o->window_x_high && y >= o->window_y_low &&
           y <= o->window_y_high;
}

inline void keep_if_better(block_motion_field* o, int32_t a, int32_t b, int32_t total,
                           int32_t mv_cost) {
    bm_entry* e = o->current;
    if (total < e->cost) {
        e->cost = total;
        e->mv_cost = mv_cost;
        e->mvx = int16_t(a);
        e->mvy = int16_t(b);
    }
}

// Candidate (a, b) in units of 1 << (2 - mode) quarter samples.
template <int Mode>
void eval_shape(block_motion_field* o, int32_t a, int32_t b) {
    constexpr int shift = 2 - Mode;  // whole: 2, half: 1, quarter: 0 (in quarter samples)
    const int32_t x = o->block_x + (a >> Mode);
    const int32_t y = o->block_y + (b >> Mode);
    if (!in_window(o, x, y)) return;
    bm_shape_private* s = shape_state(o);
    const int32_t qx = (a << shift) & 3, qy = (b << shift) & 3;
    const int phase = qx + 4 * qy;
    const ref_planes* ref = s->reference;
    if (phase != 0 && ref->level < 1) return;  // no half-sample planes: whole samples only
    const int32_t ix = std::min(std::abs(a - o->pred_x) << shift, 255);
    const int32_t iy = std::min(std::abs(b - o->pred_y) << shift, 255);
    const int32_t mv_cost = s->mv_cost[ix] + s->mv_cost[iy];
    const uint8_t* cur = s->row_address[o->block_y / s->block_height] + o->block_x;
    const uint8_t* r0 =
        (phase ? ref->pairs[phase].base : ref->plane[0]) + ptrdiff_t(y) * ref->stride + x;
    const size_t delta = phase ? ref->pairs[phase].delta : 0;
    const int32_t distortion = delta ? s->two_plane(cur, s->stride, r0, r0 + delta, ref->stride)
                                     : s->single_plane(cur, s->stride, r0, r0, ref->stride);
    keep_if_better(o, a, b, distortion + mv_cost, mv_cost);
}

bm_shape_record g_template[2 * SHAPE_COUNT] = {
    // lw lh step mode parent weight
    {nullptr, 4, 4, 32, 2, -1, 8, nullptr, nullptr, nullptr, nullptr},
    {nullptr, 4, 3, 1, 2, 0, 12, nullptr, nullptr, nullptr, nullptr},
    {nullptr, 3, 4, 1, 2, 0, 12, nullptr, nullptr, nullptr, nullptr},
    {nullptr, 3, 3, 2, 2, 0, 16, nullptr, nullptr, nullptr, nullptr},
    {nullptr, 3, 2, 1, 2, 3, 16, nullptr, nullptr, nullptr, nullptr},
    {nullptr, 2, 3, 1, 2, 3, 16, nullptr, nullptr, nullptr, nullptr},
    {nullptr, 2, 2, 1, 2, 3, 16, nullptr, nullptr, nullptr, nullptr},
    {nullptr, 4, 4, 32, 2, -1, 8, nullptr, nullptr, nullptr, nullptr},
    {nullptr, 4, 3, 1, 2, 0, 12, nullptr, nullptr, nullptr, nullptr},
    {nullptr, 3, 4, 1, 2, 0, 12, nullptr, nullptr, nullptr, nullptr},
    {nullptr, 3, 3, 2, 2, 0, 16, nullptr, nullptr, nullptr, nullptr},
    {nullptr, 3, 2, 1, 2, 3, 24, nullptr, nullptr, nullptr, nullptr},
    {nullptr, 2, 3, 1, 2, 3, 24, nullptr, nullptr, nullptr, nullptr},
    {nullptr, 2, 2, 1, 2, 3, 48, nullptr, nullptr, nullptr, nullptr},
};
std::once_flag g_template_once;

}  // namespace

const bm_algorithm bm_search_algorithms[2] = {
    {"Original NBMA(one pass)", [](block_motion_field*) {}, bm_nbma_search,
     [](block_motion_field*) {}},
    {"Full Search", [](block_motion_field*) {}, bm_full_search, [](block_motion_field*) {}},
};

bm_field bm_field_alloc(int32_t blocks_across, int32_t blocks_down) {
    const size_t rows = size_t(blocks_down) + 2, cols = size_t(blocks_across) + 2;
    void* block = std::malloc(rows * sizeof(bm_entry*) + rows * cols * sizeof(bm_entry));
    if (!block) return nullptr;
    bm_entry** pointers = static_cast<bm_entry**>(block);
    bm_entry* entries = reinterpret_cast<bm_entry*>(pointers + rows);
    for (size_t r = 0; r < rows; ++r) pointers[r] = entries + r * cols + 1;
    return pointers + 1;
}

void bm_field_free(bm_field field) {
    if (field) std::free(field - 1);
}

bool bm_picture_field_open(block_motion_field* object, int32_t width, int32_t height,
                           bm_eval_fn evaluate, void* priv) {
    block_motion_field& f = *object;
    f.log2_block_width = f.log2_block_height = 3;
    f.first_column = f.first_row = 0;
    f.blocks_across = width / 8;
    f.blocks_down = height / 8;
    f.end_column = int16_t(f.blocks_across);
    f.end_row = int16_t(f.blocks_down);
    f.refine_step = 16;
    f.refine_threshold = 128;
    f.search_range = 16;
    f.x_min = 0;
    f.x_max = (f.blocks_across - 1) * 8;
    f.y_min = 0;
    f.y_max = (f.blocks_down - 1) * 8;
    f.evaluate = evaluate;
    f.priv = priv;
    f.rows = bm_field_alloc(f.blocks_across, f.blocks_down);
    if (!f.rows) return false;
    bm_search_algorithms[0].init(object);
    return true;
}

void bm_picture_field_close(block_motion_field* object) {
    bm_search_algorithms[0].release(object);
    bm_field_free(object->rows);
}

void bm_field_reset(block_motion_field* object) {
    if (!object->rows) return;
    for (int32_t r = -1; r <= object->blocks_down; ++r)
        for (int32_t c = -1; c <= object->blocks_across; ++c)
            object->rows[r][c] = bm_entry{0, 0, kBmUnsearchedCost, 0};
}

void bm_mv_cost_table(uint16_t table[256], int32_t m) {
    table[0] = uint16_t(m);
    for (int k = 1; k <= 8; ++k)
        for (int v = 1 << (k - 1); v < (1 << k); ++v) table[v] = uint16_t(m * (2 * k + 1));
}

const bm_shape_record* bm_template_init() {
    std::call_once(g_template_once, [] {
        const enc_kernels& t = enc_kernels_portable();
        for (int s = 0; s < SHAPE_COUNT; ++s) {
            bm_shape_record& sad = g_template[s];
            bm_shape_record& satd = g_template[SHAPE_COUNT + s];
            sad.distortion = t.sad[s];
            sad.single_plane = t.sad_uni[s];
            sad.two_plane = t.sad_bi[s];
            satd.distortion = t.satd[s];
            satd.single_plane = t.satd_uni[s];
            satd.two_plane = t.satd_bi[s];
        }
    });
    return g_template;
}

int32_t bm_shape_create(bm_shape_record* record, int32_t width, int32_t height, int32_t flags,
                        int32_t search_range) {
    auto* obj = new (std::nothrow) bm_shape_object{};
    if (!obj) return CODEC_ERR_NO_MEMORY;
    block_motion_field& f = obj->field;
    const int32_t lw = record->log2_block_width, lh = record->log2_block_height;
    f.log2_block_width = lw;
    f.log2_block_height = lh;
    f.blocks_across = width >> lw;
    f.blocks_down = height >> lh;
    f.first_column = f.first_row = 0;
    f.end_column = int16_t(f.blocks_across);
    f.end_row = int16_t(f.blocks_down);
    // A displaced block may lie up to 8 samples outside the picture.
    f.x_min = -8;
    f.x_max = (f.blocks_across << lw) - (1 << lw) + 8;
    f.y_min = -8;
    f.y_max = (f.blocks_down << lh) - (1 << lh) + 8;
    f.search_range = search_range;
    f.priv = &obj->state;
    obj->state.row_address = new (std::nothrow) const uint8_t*[size_t(f.blocks_down) + 1];
    if (!(flags & BM_FLAG_NO_FIELD)) f.rows = bm_field_alloc(f.blocks_across, f.blocks_down);
    if (!obj->state.row_address || (!(flags & BM_FLAG_NO_FIELD) && !f.rows)) {
        delete[] obj->state.row_address;
        bm_field_free(f.rows);
        delete obj;
        return CODEC_ERR_NO_MEMORY;
    }
    switch (record->subsample_mode) {
        case 0:
            f.evaluate = eval_shape<0>;
            break;
        case 1:
            f.evaluate = eval_shape<1>;
            break;
        default:
            f.evaluate = eval_shape<2>;
            break;
    }
    record->object = &f;
    record->algorithm = &bm_search_algorithms[std::min(flags & 3, 1)];
    record->algorithm->init(&f);
    return 0;
}

void bm_shape_destroy(bm_shape_record* record) {
    if (!record->object) return;
    auto* obj = reinterpret_cast<bm_shape_object*>(record->object);
    delete[] obj->state.row_address;
    record->algorithm->release(&obj->field);
    bm_field_free(obj->field.rows);
    delete obj;
    record->object = nullptr;
}

void bm_shape_search(bm_shape_record* record, const bm_shape_record* parent, const uint8_t* current,
                     int32_t stride, const ref_planes* reference, int32_t qp) {
    block_motion_field* f = record->object;
    if (!f) return;
    const int32_t lw = f->log2_block_width, lh = f->log2_block_height;
    const int32_t m = (qp * record->cost_weight) >> 5;
    f->refine_step = record->step_base << record->subsample_mode;
    f->refine_threshold = m << (lw + lh - 2);

    bm_shape_private* s = shape_state(f);
    s->single_plane = record->single_plane;
    s->two_plane = record->two_plane;
    bm_mv_cost_table(s->mv_cost, m);
    s->reference = reference;
    s->block_width = int16_t(1 << lw);
    s->block_height = int16_t(1 << lh);
    s->covered_width = f->blocks_across << lw;
    s->covered_height = f->blocks_down << lh;
    s->stride = stride;
    for (int32_t i = 0; i < f->blocks_down; ++i)
        s->row_address[i] = current + ptrdiff_t(i) * stride * s->block_height;

    if (parent && parent->object && f->rows) {
        const block_motion_field* p = parent->object;
        const int32_t dy = p->log2_block_height - lh, dx = p->log2_block_width - lw;
        for (int32_t r = -1; r <= f->blocks_down; ++r)
            for (int32_t c = -1; c <= f->blocks_across; ++c) {
                const bm_entry& src = p->rows[r >> dy][c >> dx];
                f->rows[r][c] = bm_entry{src.mvx, src.mvy, kBmUnsearchedCost, 0};
            }
    }
    record->algorithm->search(f);
}

void bm_field_to_quarter(bm_shape_record* record) {
    block_motion_field* f = record->object;
    if (!f || !f->rows) return;
    const int shift = 2 - record->subsample_mode;
    for (int32_t r = -1; r <= f->blocks_down; ++r)
        for (int32_t c = -1; c <= f->blocks_across; ++c) {
            bm_entry& e = f->rows[r][c];
            e.mvx = int16_t(e.mvx * (1 << shift));
            e.mvy = int16_t(e.mvy * (1 << shift));
        }
}

int32_t bm_slot_create(bm_shape_record slot[SHAPE_COUNT], int32_t width, int32_t height,
                       int32_t sad_type, int32_t pel_resolution, int32_t subdiv, int32_t range) {
    const bm_shape_record* preset = bm_template_init() + (sad_type ? SHAPE_COUNT : 0);
    for (int s = 0; s < SHAPE_COUNT; ++s) {
        slot[s] = preset[s];
        slot[s].subsample_mode = pel_resolution;
        if (!(subdiv & (1 << s))) slot[s].step_base = 0;
    }
    for (int s = 0; s < SHAPE_COUNT; ++s) {
        if (!slot[s].step_base) continue;
        if (bm_shape_create(&slot[s], width, height, 0, 255) != 0) {
            bm_slot_destroy(slot);
            return CODEC_ERR_NO_MEMORY;
        }
    }
    slot[SHAPE_16x16].step_base = range;
    return 0;
}

void bm_slot_destroy(bm_shape_record slot[SHAPE_COUNT]) {
    for (int s = 0; s < SHAPE_COUNT; ++s) bm_shape_destroy(&slot[s]);
}

void bm_slot_search(bm_shape_record slot[SHAPE_COUNT], const uint8_t* current, int32_t stride,
                    const ref_planes* reference, int32_t qp) {
    if (slot[SHAPE_16x16].object) bm_field_reset(slot[SHAPE_16x16].object);
    for (int s = 0; s < SHAPE_COUNT; ++s) {
        if (!slot[s].object) continue;
        const bm_shape_record* parent = slot[s].parent >= 0 ? &slot[slot[s].parent] : nullptr;
        bm_shape_search(&slot[s], parent, current, stride, reference, qp);
    }
    for (int s = 0; s < SHAPE_COUNT; ++s)
        if (slot[s].object && slot[s].subsample_mode != 2) bm_field_to_quarter(&slot[s]);
}

}  // namespace vcodec
