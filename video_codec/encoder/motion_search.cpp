#include "video_codec/encoder/motion_search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "video_codec/encoder/tables.h"

namespace vcodec {

namespace {

constexpr int kShapeWidth[SHAPE_COUNT] = {16, 16, 8, 8, 8, 4, 4};
constexpr int kShapeHeight[SHAPE_COUNT] = {16, 8, 16, 8, 4, 8, 4};

int log2_of(int v) {
    int l = 0;
    while ((1 << l) < v) ++l;
    return l;
}

int shape_of(int bw, int bh) {
    for (int j = 0; j < SHAPE_COUNT; ++j)
        if (kShapeWidth[j] == bw && kShapeHeight[j] == bh) return j;
    return SHAPE_16x16;
}

}  // namespace

int me_level_range(int level_idc) {
    const level_limits_row* row = level_limits(level_index(level_idc));
    if (!row) return 511;
    return std::min(row->max_vmv_range - 1, 511);
}

int me_record_init(int width, int height, int bw, int bh, me_search_record* rec, int enable,
                   int field_bank, uint16_t* table16, uint16_t* table16x8, uint16_t* table8,
                   uint32_t range, const enc_kernels& kernels) {
    me_record_release(rec);
    rec->mb_row_counter = -1;
    rec->cached_qp = -1;
    rec->row_base = 0;
    rec->range = range <= 511u ? static_cast<int32_t>(range) : 511;
    rec->pic_width = width;
    rec->pic_height = height;
    rec->bw = static_cast<uint8_t>(bw);
    rec->bh = static_cast<uint8_t>(bh);
    rec->rows_per_mb = 16 / bh;
    rec->mb_level = (bw == 16 || bh == 16) ? 1 : 0;
    rec->field_bank = field_bank;
    rec->enable = static_cast<uint8_t>(enable);
    int e = 0;
    while (e < 10 && (enable >> e) != 1) ++e;
    rec->max_step_exp = static_cast<uint8_t>(2 + (e < 10 ? e : 10));
    rec->row_len = width / bw + 2;
    rec->rows_held =
        static_cast<uint8_t>(field_bank ? 2 * rec->rows_per_mb + 1 : rec->rows_per_mb + 1);
    rec->storage = static_cast<packed_mv*>(
        std::calloc(static_cast<size_t>(rec->rows_held) * rec->row_len, sizeof(packed_mv)));
    if (!rec->storage) return CODEC_ERR_NO_MEMORY;
    for (int i = 0; i < 33; ++i)
        rec->rows[i] = i < rec->rows_held ? rec->storage + i * rec->row_len + 1 : nullptr;
    std::memset(rec->blk_x, 0, sizeof rec->blk_x);
    std::memset(rec->blk_y, 0, sizeof rec->blk_y);
    if (rec->mb_level) {
        rec->partitions = bw + bh == 32 ? 1 : 2;
        if (bw == 16 && bh == 8) rec->blk_y[1] = 8;
        if (bw == 8 && bh == 16) rec->blk_x[1] = 8;
        const bool big = bw + bh == 32;
        rec->cost_weight = big ? 8 : 12;
        rec->cost_table = big ? table16 : table16x8;
    } else {
        rec->cost_weight = 16;
        rec->cost_table = table8;
        rec->partitions = static_cast<uint8_t>(64 / (bw * bh));
        for (int k = 0; k < 4; ++k) {
            const int ox = 8 * (k & 1), oy = 8 * (k >> 1);
            for (int s = 0; s < 4; ++s) {
                int dx = 0, dy = 0;
                if (bw == 8 && bh == 4) dy = s == 1 ? 4 : 0;
                if (bw == 4 && bh == 8) dx = s == 1 ? 4 : 0;
                if (bw == 4 && bh == 4) dx = 4 * (s & 1), dy = 4 * (s >> 1);
                rec->blk_x[4 * k + s] = static_cast<uint8_t>(ox + dx);
                rec->blk_y[4 * k + s] = static_cast<uint8_t>(oy + dy);
            }
        }
    }
    const int shape = shape_of(bw, bh);
    rec->plain = kernels.sad_uni[shape];
    rec->averaging = kernels.sad_bi[shape];
    rec->log2_bw = static_cast<uint8_t>(log2_of(bw));
    rec->log2_bh = static_cast<uint8_t>(log2_of(bh));
    for (int i = 0; i < 16; ++i) {
        rec->blk_col[i] = static_cast<uint8_t>(rec->blk_x[i] >> rec->log2_bw);
        rec->blk_row[i] = static_cast<uint8_t>(rec->blk_y[i] >> rec->log2_bh);
    }
    rec->win_left = -8;
    rec->win_top = -8;
    rec->win_right = width + 8;
    rec->win_bottom = height + 8;
    return CODEC_OK;
}

void me_record_release(me_search_record* rec) {
    std::free(rec->storage);
    rec->storage = nullptr;
    std::memset(rec->rows, 0, sizeof rec->rows);
}

void me_set_ref_ranges(me_set* set, int total, int list0) {
    set->ref_ranges[0] = 0;
    set->ref_ranges[1] = static_cast<uint8_t>(list0);
    set->ref_ranges[2] = static_cast<uint8_t>(list0);
    set->ref_ranges[3] = static_cast<uint8_t>(total - list0);
}

me_set* me_init(const orvh_enc_params& params, int refs_per_mb, const enc_kernels& kernels) {
    me_set* set = static_cast<me_set*>(std::calloc(1, sizeof(me_set)));
    if (!set) return nullptr;
    refs_per_mb = std::clamp(refs_per_mb, 1, static_cast<int>(ME_MAX_REFS));
    const int range = me_level_range(params.level_idc);
    const bool mbaff = params.interlace_mode == 3;
    // The stored vectors cover the coded picture: whole macroblocks.
    const int width = (params.width + 15) & ~15, height = (params.height + 15) & ~15;
    int status = CODEC_OK;
    for (int j = 0; j < SHAPE_COUNT; ++j) {
        const bool on = (params.me_subdiv >> j) & 1;
        for (int r = 0; r < refs_per_mb; ++r) {
            me_search_record* rec = &set->banks[0][r][j];
            if (!on) {
                rec->enable = 0;
                continue;
            }
            status |=
                me_record_init(width, height, kShapeWidth[j], kShapeHeight[j], rec, j == 0 ? 16 : 1,
                               mbaff ? 1 : 0, set->cost_tables[0], set->cost_tables[1],
                               set->cost_tables[2], static_cast<uint32_t>(range), kernels);
        }
        if (!mbaff) continue;
        for (int bank = 1; bank < ME_BANKS; ++bank)
            for (int r = 0; r < std::min(2 * refs_per_mb, static_cast<int>(ME_MAX_REFS)); ++r) {
                me_search_record* rec = &set->banks[bank][r][j];
                if (!on) {
                    rec->enable = 0;
                    continue;
                }
                status |=
                    me_record_init(width, params.height, kShapeWidth[j], kShapeHeight[j], rec,
                                   j == 0 ? 16 : 1, 0, set->cost_tables[0], set->cost_tables[1],
                                   set->cost_tables[2], static_cast<uint32_t>(range), kernels);
            }
    }
    if (status != CODEC_OK) {
        me_free(set);
        return nullptr;
    }
    return set;
}

void me_free(me_set* set) {
    if (!set) return;
    for (auto& bank : set->banks)
        for (auto& ref : bank)
            for (auto& rec : ref) me_record_release(&rec);
    std::free(set);
}

void me_build_mv_cost_table(uint16_t* t16, uint16_t* t16x8, uint16_t* t8, int32_t cached_qp,
                            int qp) {
    if (qp == cached_qp) return;
    const int weights[3] = {8, 12, 16};
    uint16_t* tables[3] = {t16, t16x8, t8};
    for (int t = 0; t < 3; ++t) {
        const int l = (qp * weights[t]) >> 5;
        tables[t][0] = static_cast<uint16_t>(l);
        for (int m = 1; m <= 8; ++m)
            for (int d = 1 << (m - 1); d < (1 << m); ++d)
                tables[t][d] = static_cast<uint16_t>(l * (2 * m + 1));
    }
}

void me_clear_vectors(me_set* me) {
    for (auto& bank : me->banks)
        for (auto& ref : bank)
            for (me_search_record& rec : ref)
                if (rec.storage)
                    std::fill_n(rec.storage, size_t(rec.rows_held) * size_t(rec.row_len),
                                packed_mv{});
}

void me_slice_init(int qp, int pic_height, const ref_planes* planes, me_search_record* rec,
                   const uint8_t* source) {
    rec->source = source;
    rec->pic_height = pic_height;
    if (qp != rec->cached_qp) {
        rec->cached_qp = qp;
        rec->threshold = ((qp * rec->cost_weight) >> 5) << (rec->log2_bw + rec->log2_bh - 2);
    }
    rec->mb_row_counter = -1;
    rec->planes = planes;
    rec->mb_x = rec->mb_y = -32;
    rec->weighting = 0;
}

namespace {

// A new macroblock (or pair) row: the bottom block row of the row just
// finished becomes the row above.
void start_record_row(me_search_record* rec) {
    packed_mv* last = rec->rows[rec->rows_held - 1];
    for (int i = rec->rows_held - 1; i > 0; --i) rec->rows[i] = rec->rows[i - 1];
    rec->rows[0] = last;
    rec->mb_col = 0;
}

}  // namespace

int me_record_begin_mb(int x, int y, me_search_record* rec, int restricted, int left, int top,
                       int right, int bottom) {
    rec->mb_x = x;
    rec->mb_y = y;
    // One macroblock, not a pair's bottom one.
    rec->row_base = 0;
    if (x != 0) {
        rec->mb_col = x >> rec->log2_bw;
    } else {
        start_record_row(rec);
        ++rec->mb_row_counter;
    }
    me_record_set_window(rec, restricted, left, top, right, bottom);
    return 1;
}

void me_record_set_window(me_search_record* rec, int restricted, int left, int top, int right,
                          int bottom) {
    if (restricted) {
        rec->win_left = left;
        rec->win_top = top;
        rec->win_right = right;
        rec->win_bottom = bottom;
    } else {
        rec->win_left = -8;
        rec->win_top = -8;
        rec->win_right = rec->pic_width + 8;
        rec->win_bottom = rec->pic_height + 8;
    }
}

int me_record_begin_mb_pair(int x, int y, me_search_record* rec) {
    // Same pair: same column and pair row (a one-pair-wide picture has x 0
    // throughout).
    if (x != rec->mb_x || (y >> 5) != (rec->mb_y >> 5)) {
        rec->mb_x = x;
        if (x != 0) {
            rec->mb_col = x >> rec->log2_bw;
        } else {
            start_record_row(rec);
        }
    }
    rec->mb_y = y;
    rec->row_base = (y & 16) ? rec->rows_per_mb : 0;
    return 1;
}

namespace {

template <bool Pair>
void fill_mb_vectors(me_search_record* group, int x, int y, packed_mv v) {
    for (int j = 0; j < SHAPE_COUNT; ++j) {
        me_search_record* rec = &group[j];
        if (!rec->storage || (j > 0 && !rec->enable)) continue;
        if (Pair)
            me_record_begin_mb_pair(x, y, rec);
        else
            me_record_begin_mb(x, y, rec, 0, 0, 0, 0, 0);
        me_fill_begun_mb(rec, v);
    }
}

}  // namespace

void me_fill_begun_mb(me_search_record* rec, packed_mv v) {
    for (int r = 0; r < 16 / rec->bh; ++r)
        for (int c = 0; c < 16 / rec->bw; ++c)
            rec->rows[rec->row_base + 1 + r][rec->mb_col + c] = v;
}

void me_fill_mb_vectors(me_search_record* group, int x, int y, packed_mv v) {
    fill_mb_vectors<false>(group, x, y, v);
}

void me_fill_mb_vectors_pair(me_search_record* group, int x, int y, packed_mv v) {
    fill_mb_vectors<true>(group, x, y, v);
}

void me_record_set_weight(me_search_record* rec, const slice_context* slice, int ref) {
    const pred_weight_record& wp = slice->wp;
    const bool list0 = slice->slice_type == 1 || ref < slice->num_ref_l0;
    const int i = list0 ? ref : ref - slice->num_ref_l0;
    if (i < 0 || i >= CODEC_MAX_REFS) return;
    const uint8_t flag = list0 ? wp.luma_weight_l0_flag[i] : wp.luma_weight_l1_flag[i];
    if (!flag) return;
    rec->weighting = 1;
    rec->log2_denom = wp.luma_log2_weight_denom;
    rec->weight = list0 ? wp.weight_l0[i][0] : wp.weight_l1[i][0];
    rec->offset = list0 ? wp.offset_l0[i][0] : wp.offset_l1[i][0];
}

packed_mv* me_record_mv_slot(me_search_record* rec, int k, int s) {
    const int i = 4 * k + s;
    return rec->rows[rec->row_base + rec->blk_row[i] + 1] + rec->mb_col + rec->blk_col[i];
}

namespace {

struct search_state {
    const me_search_record* rec;
    const uint8_t* src;
    int bx, by;
    int px, py;  // predictor
    int32_t best_cost;
    int32_t best_mv_cost;
    int best_x, best_y;
};

// Evaluates (x, y); true when it became the best.
bool try_candidate(search_state& st, int x, int y) {
    const me_search_record* rec = st.rec;
    const int32_t mv_cost = rec->cost_table[std::min(std::abs(x - st.px), 255)] +
                            rec->cost_table[std::min(std::abs(y - st.py), 255)];
    const uint8_t *ref0, *ref1;
    ref_planes_candidate(rec->planes, st.bx, st.by, x, y, &ref0, &ref1);
    const int32_t dist = ref0 == ref1 ? rec->plain(st.src, 16, ref0, ref0, rec->planes->stride)
                                      : rec->averaging(st.src, 16, ref0, ref1, rec->planes->stride);
    const int32_t cost = dist + mv_cost;
    if (cost >= st.best_cost) return false;
    st.best_cost = cost;
    st.best_mv_cost = mv_cost;
    st.best_x = x;
    st.best_y = y;
    return true;
}

constexpr int kDirX[4] = {1, 0, -1, 0};
constexpr int kDirY[4] = {0, 1, 0, -1};

}  // namespace

int me_search_block(me_search_record* rec, int k, int s, packed_mv start, packed_mv pred,
                    int32_t* out_cost, int32_t* out_mv_cost, packed_mv** out_slot, int level) {
    const int i = 4 * k + s;
    const int ox = rec->blk_x[i], oy = rec->blk_y[i];
    search_state st{};
    st.rec = rec;
    st.src = rec->source + ox + 16 * oy;
    st.bx = rec->mb_x + ox;
    st.by = rec->mb_y + oy;
    st.best_cost = ME_START_COST;
    int n = 5 - level;
    // In a slice's first row the stored row above is no neighbour: only the
    // predictor is a candidate. Vector costs still count from the predictor,
    // as the stream codes the difference to it; counted from (0, 0) they
    // would pull the row away from the motion around it.
    if (rec->mb_row_counter == 0 && oy == 0) n = 1;
    st.px = mv_x(pred);
    st.py = mv_y(pred);
    int min_x = (rec->win_left - st.bx) * 4, max_x = (rec->win_right - st.bx - rec->bw) * 4;
    int min_y = (rec->win_top - st.by) * 4, max_y = (rec->win_bottom - st.by - rec->bh) * 4;
    const packed_mv first = mv_pack(std::clamp<int>(mv_x(start), min_x, max_x),
                                    std::clamp<int>(mv_y(start), min_y, max_y));
    try_candidate(st, mv_x(first), mv_y(first));
    st.best_x = mv_x(first);
    st.best_y = mv_y(first);
    packed_mv* slot = me_record_mv_slot(rec, k, s);
    const packed_mv* above =
        rec->rows[rec->row_base + rec->blk_row[i]] + rec->mb_col + rec->blk_col[i];
    const packed_mv candidates[5] = {pred, slot[-1], above[-1], above[0], above[1]};
    int evaluated = 1;
    for (int c = 0; c < n; ++c) {
        const packed_mv v = candidates[c];
        bool repeated = v == first;
        for (int e = 0; e < c && !repeated; ++e) repeated = candidates[e] == v;
        if (repeated) continue;
        const int x = mv_x(v), y = mv_y(v);
        if (x < min_x || x > max_x || y < min_y || y > max_y) continue;
        try_candidate(st, x, y);
        ++evaluated;
    }
    const int32_t thr = rec->threshold;
    if (st.best_cost >= thr) {
        const int range = rec->range;
        max_x = std::min(max_x, range);
        max_y = std::min(max_y, range);
        min_x = std::max(min_x, -range);
        min_y = std::max(min_y, -range);
        const int c3 = st.best_cost < 3 * thr ? 1 : 0;
        const int c2 = st.best_cost < 2 * thr ? 1 : 0;
        int e = (evaluated > 1 && st.best_x == 0 && st.best_y == 0) ? 1 - c3
                                                                    : rec->max_step_exp - c3 - c2;
        bool first_round = true;
        int prev_dir = -1;
        int last_dir = -1;
        while (e >= 0) {
            const int step = 1 << e;
            const int cx = st.best_x, cy = st.best_y;
            const int xs[4] = {std::min(cx + step, max_x), cx, std::max(cx - step, min_x), cx};
            const int ys[4] = {cy, std::min(cy + step, max_y), cy, std::max(cy - step, min_y)};
            int d = -1;
            for (int dir = 0; dir < 4; ++dir)
                if (try_candidate(st, xs[dir], ys[dir])) d = dir;
            const bool walk =
                d >= 0 && (first_round || (prev_dir >= 0 && (prev_dir & 1) != (d & 1)));
            if (walk) {
                const int wx = st.best_x, wy = st.best_y;
                for (int j = 1; j <= 5; ++j) {
                    const int x = wx + j * step * kDirX[d], y = wy + j * step * kDirY[d];
                    if (x <= min_x || x >= max_x || y >= max_y || y <= min_y) break;
                    if (!try_candidate(st, x, y)) break;
                }
            }
            last_dir = d;
            first_round = false;
            prev_dir = d;
            e = (d < 0 && e > 1) ? e - 2 : e - 1;
        }
        if (last_dir >= 0) {
            const int d = last_dir;
            const int x0 = st.best_x, y0 = st.best_y;
            const int pxs[2] = {x0 - kDirY[d], x0 + kDirY[d]};
            const int pys[2] = {y0 + kDirX[d], y0 - kDirX[d]};
            for (int p = 0; p < 2; ++p)
                if (pxs[p] >= min_x && pxs[p] <= max_x && pys[p] >= min_y && pys[p] <= max_y)
                    try_candidate(st, pxs[p], pys[p]);
        }
    }
    *slot = mv_pack(st.best_x, st.best_y);
    int32_t cost = st.best_cost;
    if (rec->weighting) {
        // 64-bit: a weight of up to 127 times a large cost stays exact; a
        // negative weight must not make a candidate look free.
        const int64_t r = rec->log2_denom >= 1 ? int64_t{1} << (rec->log2_denom - 1) : 0;
        const int64_t w = (static_cast<int64_t>(rec->weight) * cost + r) >> rec->log2_denom;
        cost = static_cast<int32_t>(std::clamp<int64_t>(w, 0, INT32_MAX));
    }
    if (out_cost) *out_cost = cost;
    if (out_mv_cost) *out_mv_cost = st.best_mv_cost;
    if (out_slot) *out_slot = slot;
    return cost;
}

void me_fetch_prediction(const me_search_record* rec, int x, int y, uint8_t* out) {
    const ref_planes* planes = rec->planes;
    const ref_plane_pair& pair = planes->pairs[(x & 3) + 4 * (y & 3)];
    const uint8_t* a = pair.base + static_cast<ptrdiff_t>(y >> 2) * planes->stride + (x >> 2);
    for (int r = 0; r < rec->bh; ++r, a += planes->stride, out += 16)
        for (int c = 0; c < rec->bw; ++c)
            out[c] =
                pair.delta == 0 ? a[c] : static_cast<uint8_t>((a[c] + a[c + pair.delta] + 1) >> 1);
}

int coarse_motion_chain(const preanalysis_state* engine, coarse_node current, coarse_node reference,
                        int column, int row, int32_t* out_x, int32_t* out_y) {
    *out_x = 0;
    *out_y = 0;
    if (!engine || !engine->records || !engine->enabled) return -1;
    const int ring = engine->ring_size;
    if (current.index < 0 || current.index >= ring || reference.index < 0 ||
        reference.index >= ring)
        return -1;
    const int across = engine->padded_width / 8, down = engine->padded_height / 8;
    const bool fields = current.field >= 0;
    // The pre-analysis measures the top field first: it refers to the bottom
    // field of the picture before, the bottom field to the top one.
    constexpr int kBaseParity = 0;
    const preanalysis_record* node = &engine->records[current.index];
    int parity = fields ? current.field & 1 : 0;
    int32_t sum_x = 0, sum_y = 0;
    // Each step leaves a node or a field behind, so the ring bounds the walk.
    for (int steps = 0; steps <= 2 * ring + 1; ++steps) {
        if (node->ring_index == reference.index && (!fields || parity == (reference.field & 1))) {
            *out_x = sum_x;
            *out_y = sum_y;
            return 0;
        }
        const bool leaves_node = !fields || (parity ^ 1) != kBaseParity;
        // A node without a predecessor was never measured against one.
        if (leaves_node && !node->previous) return -1;
        const pa_part& part = node->parts[fields ? 1 + (parity ^ engine->first_slot) : 0];
        if (!part.field) return -1;
        // A vector may lead the walk off the field; the nearest block stands in.
        column = std::clamp(column, 0, across - 1);
        row = std::clamp(row, 0, down - 1);
        const bm_entry& e = part.field[row][column];
        const int bx = e.mvx >> 3, by = e.mvy >> 3;
        sum_x += bx * 8;
        sum_y += by * 8;
        column += bx;
        row += by;
        if (fields) parity ^= 1;
        if (leaves_node) node = node->previous;
    }
    return -1;
}

}  // namespace vcodec
