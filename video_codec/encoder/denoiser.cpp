#include "video_codec/encoder/denoiser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "video_codec/common/enc_pixel/cost.h"
#include "video_codec/encoder/block_motion.h"

namespace vcodec {

struct dn_state {
    block_motion_field engine{};  // 8x8 luma blocks, whole samples, within the picture
    std::vector<const uint8_t*> current_rows, reference_rows;
    int32_t current_stride = 0, reference_stride = 0;
    std::vector<uint8_t> band_a, band_b;
    // Where each block of a band came from (see block_origin).
    std::vector<int32_t> origin_a, origin_b;
    uint16_t cost_table[256];
    int16_t strong[511], mild[511];
    const int16_t* active = nullptr;
    int32_t width = 0, field_height = 0, height = 0;
    int32_t have_reference = 0;
    int32_t fields = 0;
    std::vector<uint8_t> ref_y, ref_u, ref_v;
    std::vector<uint8_t> spare_y, spare_u, spare_v;
    int32_t rows_ready = 0;
    int32_t filter_luma = 1, filter_chroma = 1;
    int32_t block_limit = 0;
    int32_t refresh = 0, refresh_phase = -1, refresh_counter = 0;
    int32_t motion_gate = 0;
    int32_t edge_smoothing = 0;
};

namespace {

// Mean block cost above which a gated picture is left alone, and above which
// it takes the mild luma table.
constexpr int32_t kSkipLimit = 88 * 64 / 8, kMildLimit = 45 * 64 / 8;

constexpr dn_settings kLevels[6] = {
    {3200, {0, 12, 24}, 1, 2, 0, 4, 1},   {3600, {0, 16, 32}, 0, 0, 1, 8, 1},
    {4400, {0, 32, 48}, 0, 0, 1, 16, 1},  {6000, {16, 32, 48}, 0, 0, 0, 24, 1},
    {8800, {32, 64, 96}, 0, 0, 0, 40, 0}, {44000, {64, 96, 128}, 0, 0, 0, 48, 0},
};

void dn_eval(block_motion_field* o, int32_t a, int32_t b) {
    const int32_t x = o->block_x + a, y = o->block_y + b;
    if (x < o->window_x_low || x > o->window_x_high || y < o->window_y_low || y > o->window_y_high)
        return;
    auto* dn = static_cast<dn_state*>(o->priv);
    const int32_t total =
        sad_8x8(dn->current_rows[size_t(o->block_y)] + o->block_x, dn->current_stride,
                dn->reference_rows[size_t(y)] + x, dn->reference_stride) +
        dn->cost_table[std::min(std::abs(a - o->pred_x), 255)] +
        dn->cost_table[std::min(std::abs(b - o->pred_y), 255)];
    bm_entry* e = o->current;
    if (total < e->cost) *e = bm_entry{int16_t(a), int16_t(b), total, 0};
}

// The fade from a full half-way pull at t = 0 to nothing at t = D.
int32_t fade(int64_t k, int64_t d, int64_t t) {
    if (d <= 0) return int32_t(k);
    const int64_t d3 = d * d * d;
    return int32_t((d3 + k * (2 * d3 - t * (d * d + 2 * d * t - t * t))) / (2 * d3));
}

void set_rows(std::vector<const uint8_t*>& rows, const uint8_t* plane, int32_t stride, int32_t n) {
    for (int32_t r = 0; r < n; ++r) rows[size_t(r)] = plane + ptrdiff_t(r) * stride;
}

// Where a block of the prediction was copied from: the current picture, or
// the reference moved by a vector. Two neighbours of the same origin are one
// contiguous piece of a picture, so the edge between them is no artefact of
// the prediction; smoothing it anyway would soften every still picture a
// little more each time round the recursion.
constexpr int32_t kFromCurrent = 0x7fffffff;
int32_t block_origin(bool from_reference, int32_t mvx, int32_t mvy) {
    return from_reference ? int32_t(uint32_t(uint16_t(mvx)) | uint32_t(mvy) << 16) : kFromCurrent;
}

void copy_plane(uint8_t* dst, int32_t dst_stride, const uint8_t* src, int32_t src_stride,
                int32_t width, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(dst + ptrdiff_t(r) * dst_stride, src + ptrdiff_t(r) * src_stride,
                    size_t(width));
}

void copy_block(uint8_t* dst, int32_t dst_stride, const uint8_t* const* rows, int32_t x, int32_t y,
                int32_t size) {
    for (int32_t j = 0; j < size; ++j)
        std::memcpy(dst + j * dst_stride, rows[y + j] + x, size_t(size));
}

// Metrics of the horizontal edge between band A (above) and band B (below)
// for the 8 columns from x; the source's first row below the edge is y.
void edge_metrics_h(const dn_state* dn, const uint8_t* a, const uint8_t* b, int32_t stride,
                    int32_t x, int32_t y, int32_t out[3]) {
    int32_t step_p = 0, step_s = 0, grad = 0;
    const uint8_t* const* s = dn->current_rows.data();
    for (int32_t i = x; i < x + 8; ++i) {
        step_p += a[6 * stride + i] + 2 * a[7 * stride + i] - 2 * b[i] - b[stride + i];
        step_s += s[y - 2][i] + 2 * s[y - 1][i] - 2 * s[y][i] - s[y + 1][i];
        grad += s[y - 4][i] - s[y + 3][i];
    }
    out[0] = std::abs(step_p - step_s);
    out[1] = std::abs(step_s);
    out[2] = std::abs(grad);
}

void dn_build_luma_band(dn_state* dn, int32_t h, uint8_t* dst, int32_t* origin) {
    const int32_t stride = dn->width;
    const bm_entry* row = dn->engine.rows[h >> 3];
    for (int32_t k = 0; k < dn->width / 8; ++k) {
        const int32_t x = 8 * k;
        const bm_entry& e = row[k];
        const bool from_reference = e.cost < dn->block_limit;
        if (from_reference)
            copy_block(dst + x, stride, dn->reference_rows.data(), x + e.mvx, h + e.mvy, 8);
        else
            copy_block(dst + x, stride, dn->current_rows.data(), x, h, 8);
        origin[k] = block_origin(from_reference, e.mvx, e.mvy);
        if (dn->edge_smoothing && k > 0 && origin[k] != origin[k - 1]) {
            int32_t m[3];
            dn_edge_metrics_v(dst, stride, dn->current_rows[size_t(h)], dn->current_stride, x, m);
            const bool strong = dn_edge_is_artefact(m[0], m[1], m[2]) != 0;
            for (int32_t j = 0; j < 8; ++j) {
                uint8_t* p = dst + j * stride + x;
                strong ? dn_smooth_strong(p, 1) : dn_smooth_mild(p, 1);
            }
        }
    }
}

void blend(const int16_t* table, uint8_t* plane, int32_t stride, const uint8_t* pred,
           int32_t pred_stride, int32_t width, int32_t rows) {
    const int16_t* t = table + 255;
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* s = plane + ptrdiff_t(r) * stride;
        const uint8_t* q = pred + r * pred_stride;
        for (int32_t i = 0; i < width; ++i) s[i] = uint8_t(s[i] + t[q[i] - s[i]]);
    }
}

void dn_filter_luma(dn_state* dn, uint8_t* plane, int32_t stride, const uint8_t* ref,
                    int32_t ref_stride) {
    if (!dn->rows_ready) {
        set_rows(dn->current_rows, plane, stride, dn->field_height);
        set_rows(dn->reference_rows, ref, ref_stride, dn->field_height);
        dn->current_stride = stride;
        dn->reference_stride = ref_stride;
    }
    const int32_t w = dn->width, fh = dn->field_height;
    uint8_t* a = dn->band_a.data();
    uint8_t* b = dn->band_b.data();
    int32_t* origin_a = dn->origin_a.data();
    int32_t* origin_b = dn->origin_b.data();
    dn_build_luma_band(dn, 0, a, origin_a);
    for (int32_t h = 0; h < fh; h += 8) {
        if (h < fh - 8) {
            dn_build_luma_band(dn, h + 8, b, origin_b);
            if (dn->edge_smoothing)
                for (int32_t x = 0; x < w; x += 8) {
                    if (origin_a[x / 8] == origin_b[x / 8]) continue;
                    int32_t m[3];
                    edge_metrics_h(dn, a, b, w, x, h + 8, m);
                    const bool strong = dn_edge_is_artefact(m[0], m[1], m[2]) != 0;
                    // The line runs from A's row 4 to B's row 3: one pointer
                    // cannot step between the two buffers, so gather it.
                    for (int32_t i = x; i < x + 8; ++i) {
                        uint8_t line[8];
                        for (int j = 0; j < 4; ++j) {
                            line[j] = a[(4 + j) * w + i];
                            line[4 + j] = b[j * w + i];
                        }
                        strong ? dn_smooth_strong(line + 4, 1) : dn_smooth_mild(line + 4, 1);
                        for (int j = 0; j < 4; ++j) {
                            a[(4 + j) * w + i] = line[j];
                            b[j * w + i] = line[4 + j];
                        }
                    }
                }
        }
        blend(dn->active, plane + ptrdiff_t(h) * stride, stride, a, w, w, 8);
        std::swap(a, b);
        std::swap(origin_a, origin_b);
    }
    dn->rows_ready = 0;
}

void dn_build_chroma_band(dn_state* dn, int32_t h, uint8_t* dst, int32_t* origin) {
    const int32_t stride = dn->width / 2;
    const bm_entry* row = dn->engine.rows[h >> 2];
    const uint8_t* const* cur = dn->current_rows.data();
    const uint8_t* const* ref = dn->reference_rows.data();
    for (int32_t k = 0; k < dn->width / 8; ++k) {
        const int32_t x = 4 * k;
        const int32_t cx = row[k].mvx / 2, cy = row[k].mvy / 2;
        const int32_t d =
            sad_4x4(cur[h] + x, dn->current_stride, ref[h + cy] + x + cx, dn->reference_stride);
        const bool from_reference = d <= dn->block_limit / 16;
        if (from_reference)
            copy_block(dst + x, stride, ref, x + cx, h + cy, 4);
        else
            copy_block(dst + x, stride, cur, x, h, 4);
        origin[k] = block_origin(from_reference, cx, cy);
        if (dn->edge_smoothing && k > 0 && origin[k] != origin[k - 1])
            for (int32_t j = 0; j < 4; ++j) dn_smooth_mild(dst + j * stride + x, 1);
    }
}

void dn_filter_chroma(dn_state* dn, uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* ref_u,
                      const uint8_t* ref_v, int32_t ref_stride) {
    const int32_t cw = dn->width / 2, ch = dn->field_height / 2;
    dn->current_stride = stride;
    dn->reference_stride = ref_stride;
    for (int plane = 0; plane < 2; ++plane) {
        uint8_t* p = plane == 0 ? u : v;
        set_rows(dn->current_rows, p, stride, ch);
        set_rows(dn->reference_rows, plane == 0 ? ref_u : ref_v, ref_stride, ch);
        uint8_t* a = dn->band_a.data();
        uint8_t* b = dn->band_b.data();
        int32_t* origin_a = dn->origin_a.data();
        int32_t* origin_b = dn->origin_b.data();
        dn_build_chroma_band(dn, 0, a, origin_a);
        for (int32_t h = 0; h < ch; h += 4) {
            if (h < ch - 4) {
                dn_build_chroma_band(dn, h + 4, b, origin_b);
                if (dn->edge_smoothing)
                    for (int32_t i = 0; i < cw; ++i) {
                        if (origin_a[i / 4] == origin_b[i / 4]) continue;
                        uint8_t line[4] = {a[2 * cw + i], a[3 * cw + i], b[i], b[cw + i]};
                        dn_smooth_mild(line + 2, 1);
                        a[2 * cw + i] = line[0];
                        a[3 * cw + i] = line[1];
                        b[i] = line[2];
                        b[cw + i] = line[3];
                    }
            }
            blend(dn->active, p + ptrdiff_t(h) * stride, stride, a, cw, cw, 4);
            std::swap(a, b);
            std::swap(origin_a, origin_b);
        }
    }
    dn->rows_ready = 0;
}

// Searches the luma of one picture or field; skip and mild from the mean
// block cost when the motion gate is on.
void dn_motion_search(dn_state* dn, const uint8_t* plane, int32_t stride, const uint8_t* ref,
                      int32_t ref_stride, bool* skip, bool* mild) {
    *skip = *mild = false;
    set_rows(dn->current_rows, plane, stride, dn->field_height);
    set_rows(dn->reference_rows, ref, ref_stride, dn->field_height);
    dn->current_stride = stride;
    dn->reference_stride = ref_stride;
    dn->rows_ready = 1;
    bm_field_reset(&dn->engine);
    bm_search_algorithms[0].search(&dn->engine);
    if (!dn->motion_gate) return;
    const int32_t across = dn->engine.blocks_across, down = dn->engine.blocks_down;
    const int64_t n = int64_t(across) * down;
    int64_t sum = 0;
    for (int32_t r = 0; r < down; ++r)
        for (int32_t c = 0; c < across; ++c) sum += dn->engine.rows[r][c].cost;
    const int64_t mean = (sum + n / 2) / n;
    *skip = mean > kSkipLimit;
    *mild = mean > kMildLimit;
}

// One picture or one field: planes at their first row with their strides.
void filter_once(dn_state* dn, uint8_t* y, uint8_t* u, uint8_t* v, int32_t ls, int32_t cs,
                 const uint8_t* ry, const uint8_t* ru, const uint8_t* rv, int32_t rls,
                 int32_t rcs) {
    bool skip = false, mild = false;
    dn_motion_search(dn, y, ls, ry, rls, &skip, &mild);
    dn->active = mild ? dn->mild : dn->strong;
    if (dn->filter_luma && !skip) dn_filter_luma(dn, y, ls, ry, rls);
    if (dn->filter_chroma && !skip) {
        dn->active = dn->mild;
        dn_filter_chroma(dn, u, v, cs, ru, rv, rcs);
    }
    dn->rows_ready = 0;
}

void store(dn_state* dn, std::vector<uint8_t>& dy, std::vector<uint8_t>& du,
           std::vector<uint8_t>& dv, const uint8_t* y, const uint8_t* u, const uint8_t* v,
           int32_t ls, int32_t cs) {
    const int32_t w = dn->width, h = dn->height;
    copy_plane(dy.data(), w, y, ls, w, h);
    copy_plane(du.data(), w / 2, u, cs, w / 2, h / 2);
    copy_plane(dv.data(), w / 2, v, cs, w / 2, h / 2);
}

}  // namespace

dn_settings dn_level_settings(int32_t level) {
    return level >= 1 && level <= 6 ? kLevels[level - 1] : kLevels[0];
}

void dn_build_tables(const dn_settings& s, int16_t strong[511], int16_t mild[511]) {
    const int64_t a = std::min(s.points[0], s.points[1]), b = s.points[1];
    const int64_t c = std::max(s.points[1], s.points[2]);
    const int64_t b2 = (3 * b + 2) / 4, c2 = (3 * c + 2) / 4;
    const int64_t a3 = a * a * a;
    for (int64_t i = 0; i <= 255; ++i) {
        const int64_t k = (i + 1) >> 1;
        int32_t t;
        if (i < a) {
            const int64_t w = i * i * (5 * a - 3 * i);
            t = int32_t((a3 + i * (2 * a3 - w) + k * w) / (2 * a3));
        } else if (i < b) {
            t = int32_t(k);
        } else if (i <= c) {
            t = fade(k, c - b, i - b);
        } else {
            t = 0;
        }
        strong[255 + i] = int16_t(t);
        strong[255 - i] = int16_t(-t);
        const int32_t m = i < b2 ? int32_t(k) : i <= c2 ? fade(k, c2 - b2, i - b2) : 0;
        mild[255 + i] = int16_t(m);
        mild[255 - i] = int16_t(-m);
    }
}

dn_state* dn_create(int32_t level_index, int32_t width, int32_t height, int32_t fields,
                    int32_t filter_luma, int32_t filter_chroma) {
    const int32_t level = level_index >= 0 && level_index <= 5 ? level_index + 1 : 1;
    return dn_create_with(dn_level_settings(level), width, height, fields, filter_luma,
                          filter_chroma);
}

dn_state* dn_create_with(const dn_settings& s, int32_t width, int32_t height, int32_t fields,
                         int32_t filter_luma, int32_t filter_chroma) {
    // The bands need whole 8x8 luma blocks in every picture or field.
    if (width < 16 || height < 16 || width % 16 != 0 || height % 16 != 0) return nullptr;
    auto* dn = new (std::nothrow) dn_state;
    if (!dn) return nullptr;
    dn->width = width;
    dn->height = height;
    dn->fields = fields ? 1 : 0;
    dn->field_height = fields ? height / 2 : height;
    dn->filter_luma = filter_luma ? 1 : 0;
    dn->filter_chroma = filter_chroma ? 1 : 0;
    dn->block_limit = (s.block_cost_limit + 2) >> 2;
    dn->refresh = s.refresh;
    dn->refresh_phase = s.refresh ? s.refresh_period - 1 : -1;
    dn->motion_gate = s.motion_gate;
    dn->edge_smoothing = s.edge_smoothing;
    const size_t luma = size_t(width) * size_t(height), chroma = luma / 4;
    try {
        dn->current_rows.resize(size_t(height));
        dn->reference_rows.resize(size_t(height));
        dn->band_a.assign(size_t(width) * 8, 0);
        dn->band_b.assign(size_t(width) * 8, 0);
        dn->origin_a.assign(size_t(width / 8), 0);
        dn->origin_b.assign(size_t(width / 8), 0);
        dn->ref_y.assign(luma, 0);
        dn->ref_u.assign(chroma, 0);
        dn->ref_v.assign(chroma, 0);
        if (s.refresh) {
            dn->spare_y.assign(luma, 0);
            dn->spare_u.assign(chroma, 0);
            dn->spare_v.assign(chroma, 0);
        }
    } catch (const std::bad_alloc&) {
        delete dn;
        return nullptr;
    }
    bm_mv_cost_table(dn->cost_table, s.mv_cost);
    dn_build_tables(s, dn->strong, dn->mild);
    dn->active = dn->strong;
    if (!bm_picture_field_open(&dn->engine, width, dn->field_height, dn_eval, dn)) {
        delete dn;
        return nullptr;
    }
    return dn;
}

void dn_free(dn_state* dn) {
    if (!dn) return;
    bm_picture_field_close(&dn->engine);
    delete dn;
}

void dn_process_picture(dn_state* dn, uint8_t* y, uint8_t* u, uint8_t* v, int32_t ls, int32_t cs) {
    if (!dn->have_reference) {
        store(dn, dn->ref_y, dn->ref_u, dn->ref_v, y, u, v, ls, cs);
        dn->have_reference = 1;
        return;
    }
    const bool refresh_now = dn->refresh_counter == dn->refresh_phase;
    if (refresh_now) store(dn, dn->spare_y, dn->spare_u, dn->spare_v, y, u, v, ls, cs);
    const int32_t w = dn->width;
    if (!dn->fields) {
        filter_once(dn, y, u, v, ls, cs, dn->ref_y.data(), dn->ref_u.data(), dn->ref_v.data(), w,
                    w / 2);
    } else {
        filter_once(dn, y, u, v, 2 * ls, 2 * cs, dn->ref_y.data(), dn->ref_u.data(),
                    dn->ref_v.data(), 2 * w, w);
        filter_once(dn, y + ls, u + cs, v + cs, 2 * ls, 2 * cs, dn->ref_y.data() + w,
                    dn->ref_u.data() + w / 2, dn->ref_v.data() + w / 2, 2 * w, w);
    }
    if (refresh_now) {
        std::swap(dn->ref_y, dn->spare_y);
        std::swap(dn->ref_u, dn->spare_u);
        std::swap(dn->ref_v, dn->spare_v);
        dn->refresh_counter = 0;
    } else {
        store(dn, dn->ref_y, dn->ref_u, dn->ref_v, y, u, v, ls, cs);
        if (dn->refresh_phase > 0) ++dn->refresh_counter;
    }
}

int32_t dn_edge_is_artefact(int32_t a, int32_t b, int32_t c) {
    if (a < 180 || b > 255 || c > 255) return 0;
    return (c < 100 && ((a >= 255 && b < 120) || (a >= 180 && b < 60))) ||
                   (a >= 400 && b < 200 && c < 200) || (a >= 700 && b < 255 && c < 255)
               ? 1
               : 0;
}

void dn_edge_metrics_v(const uint8_t* pred, int32_t pred_stride, const uint8_t* src,
                       int32_t src_stride, int32_t x, int32_t out[3]) {
    int32_t step_p = 0, step_s = 0, grad = 0;
    for (int32_t j = 0; j < 8; ++j) {
        const uint8_t* p = pred + j * pred_stride + x;
        const uint8_t* s = src + j * src_stride + x;
        step_p += p[-2] + 2 * p[-1] - 2 * p[0] - p[1];
        step_s += s[-2] + 2 * s[-1] - 2 * s[0] - s[1];
        grad += s[-4] - s[3];
    }
    out[0] = std::abs(step_p - step_s);
    out[1] = std::abs(step_s);
    out[2] = std::abs(grad);
}

void dn_smooth_strong(uint8_t* p, int32_t step) {
    auto at = [&](int i) -> uint8_t& { return p[i * step]; };
    const int32_t pp = at(-4), q = at(3);
    at(0) = uint8_t((pp + q + 1) >> 1);
    at(1) = uint8_t((3 * pp + 5 * q + 4) >> 3);
    at(2) = uint8_t((pp + 3 * q + 2) >> 2);
    const int32_t q2 = (pp + 7 * q + 4) >> 3;
    at(3) = uint8_t(q2);
    at(-1) = uint8_t((q2 + pp + 1) >> 1);
    at(-2) = uint8_t((3 * q2 + 5 * pp + 4) >> 3);
    at(-3) = uint8_t((q2 + 3 * pp + 2) >> 2);
    at(-4) = uint8_t((q2 + 7 * pp + 4) >> 3);
}

void dn_smooth_mild(uint8_t* p, int32_t step) {
    auto at = [&](int i) -> uint8_t& { return p[i * step]; };
    const int32_t p0 = (3 * at(0) + at(-1) + 2) >> 2;
    const int32_t m1 = (3 * at(-1) + p0 + 2) >> 2;
    at(1) = uint8_t((p0 + 3 * at(1) + 2) >> 2);
    at(-2) = uint8_t((3 * at(-2) + m1 + 2) >> 2);
    at(0) = uint8_t(p0);
    at(-1) = uint8_t(m1);
}

}  // namespace vcodec
