#include "video_codec/encoder/preanalysis.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "video_codec/common/codec_types.h"

namespace vcodec {

struct pa_engine {
    block_motion_field field;
    const uint8_t** current_rows;
    const uint8_t** reference_rows;
    int32_t stride;
};

namespace {

constexpr int32_t kEngineStep = 64, kEngineThreshold = 64, kEngineRange = 64;

void pa_eval(block_motion_field* o, int32_t a, int32_t b) {
    const int32_t x = o->block_x + a, y = o->block_y + b;
    if (x < o->window_x_low || x > o->window_x_high || y < o->window_y_low || y > o->window_y_high)
        return;
    auto* engine = static_cast<pa_engine*>(o->priv);
    const int32_t total = sad_8x8(engine->current_rows[o->block_y] + o->block_x, engine->stride,
                                  engine->reference_rows[y] + x, engine->stride);
    bm_entry* e = o->current;
    if (total < e->cost) *e = bm_entry{int16_t(a), int16_t(b), total, 0};
}

pa_engine* pa_engine_create(int32_t w8, int32_t h8) {
    auto* engine = new (std::nothrow) pa_engine{};
    if (!engine) return nullptr;
    engine->current_rows = new (std::nothrow) const uint8_t*[size_t(h8)];
    engine->reference_rows = new (std::nothrow) const uint8_t*[size_t(h8)];
    if (!engine->current_rows || !engine->reference_rows) {
        delete[] engine->current_rows;
        delete[] engine->reference_rows;
        delete engine;
        return nullptr;
    }
    block_motion_field& f = engine->field;
    f.log2_block_width = f.log2_block_height = 3;
    f.blocks_across = w8 / 8;
    f.blocks_down = h8 / 8;
    f.end_column = int16_t(f.blocks_across);
    f.end_row = int16_t(f.blocks_down);
    f.refine_step = kEngineStep;
    f.refine_threshold = kEngineThreshold;
    f.search_range = kEngineRange;
    f.x_min = 0;
    f.x_max = w8 - 8;
    f.y_min = 0;
    f.y_max = h8 - 8;
    f.evaluate = pa_eval;
    f.priv = engine;
    engine->stride = w8;
    bm_search_algorithms[0].init(&f);
    return engine;
}

void pa_engine_free(pa_engine* engine) {
    if (!engine) return;
    delete[] engine->current_rows;
    delete[] engine->reference_rows;
    bm_search_algorithms[0].release(&engine->field);
    delete engine;
}

void pa_search(preanalysis_state* st, pa_part* part, const uint8_t* reference) {
    pa_engine* engine = st->engine;
    for (int32_t r = 0; r < st->padded_height; ++r) {
        engine->current_rows[r] = part->picture + ptrdiff_t(r) * st->stride;
        engine->reference_rows[r] = reference + ptrdiff_t(r) * st->stride;
    }
    engine->field.rows = part->field;  // lent for this search
    bm_field_reset(&engine->field);
    bm_search_algorithms[0].search(&engine->field);
    engine->field.rows = nullptr;
}

int32_t bit_length(int32_t v) {
    int32_t n = 0;
    for (uint32_t u = uint32_t(std::abs(v)); u; u >>= 1) ++n;
    return n;
}

// Cost block size in reduced samples: 8 at s = 1, 4 at s = 2 (one macroblock).
int32_t intra_cost(const preanalysis_state* st, const uint8_t* block, bool top, bool left) {
    return st->scale == 1 ? pa_intra_cost_8x8(block, st->stride, top, left)
                          : pa_intra_cost_4x4(block, st->stride, top, left);
}

// Intra costs, and with a reference the best costs along the part's vectors.
void pa_motion_map(preanalysis_state* st, pa_part* part, const uint8_t* reference, bool with_best) {
    const int32_t bs = 16 >> st->scale;
    int32_t intra_total = 0, best_total = 0;
    int32_t i = 0;
    for (int32_t my = 0; my < st->mbs_down; ++my) {
        for (int32_t mx = 0; mx < st->mbs_across; ++mx, ++i) {
            const int32_t x = mx * bs, y = my * bs;
            const uint8_t* block = part->picture + ptrdiff_t(y) * st->stride + x;
            const int16_t intra = int16_t(intra_cost(st, block, y != 0, x != 0));
            part->intra_map[i] = intra;
            intra_total += intra;
            if (!with_best) continue;
            int16_t best = intra;
            if (reference) {
                const bm_entry& v = part->field[y >> 3][x >> 3];
                const uint8_t* ref = reference + ptrdiff_t(y + v.mvy) * st->stride + x + v.mvx;
                const int16_t inter =
                    int16_t(st->scale == 1 ? pa_inter_cost_8x8(block, ref, st->stride)
                                           : pa_inter_cost_4x4(block, ref, st->stride));
                best = std::min(intra, inter);
            }
            part->best_map[i] = best;
            best_total += best;
        }
    }
    part->intra_total = intra_total;
    part->best_total = with_best ? best_total : 0;
}

bool part_alloc(preanalysis_state* st, pa_part* part) {
    if (part->picture) return true;
    const size_t map_count = size_t(st->mbs_across) * st->mbs_down;
    part->picture = new (std::nothrow) uint8_t[size_t(st->padded_width) * st->padded_height];
    part->intra_map = new (std::nothrow) int16_t[map_count + 1];
    if (st->enabled) {
        part->best_map = new (std::nothrow) int16_t[map_count + 1];
        part->field = bm_field_alloc(st->padded_width / 8, st->padded_height / 8);
    }
    const bool ok =
        part->picture && part->intra_map && (!st->enabled || (part->best_map && part->field));
    if (!ok) {
        delete[] part->picture;
        delete[] part->intra_map;
        delete[] part->best_map;
        bm_field_free(part->field);
        *part = pa_part{};
    }
    return ok;
}

void part_free(pa_part* part) {
    delete[] part->picture;
    delete[] part->intra_map;
    delete[] part->best_map;
    bm_field_free(part->field);
    *part = pa_part{};
}

// One part: reduce, then measure against `reference` (null: intra only).
void analyse_part(preanalysis_state* st, pa_part* part, const uint8_t* luma, int32_t stride,
                  int32_t height, const uint8_t* reference) {
    pa_downscale(luma, part->picture, st->width, height, stride, st->scale);
    if (!st->enabled) {
        pa_motion_map(st, part, nullptr, false);
        return;
    }
    if (reference) pa_search(st, part, reference);
    pa_motion_map(st, part, reference, true);
}

}  // namespace

int32_t pa_motion_enabled(const orvh_enc_params& p) {
    return p.rc_mb_update > 0 || p.rc_qp_modulation > 0 || (p.me_flags & 0xc) != 0;
}

int32_t pa_create(preanalysis_state* st, int32_t scale, int32_t structure, int32_t mt_disable,
                  int32_t max_refs, int32_t bframes, int32_t width, int32_t height,
                  int32_t enabled) {
    *st = preanalysis_state{};
    const bool fields = structure == 1 || structure == 2;
    st->enabled = enabled ? 1 : 0;
    st->structure = structure;
    st->scale = scale == 1 ? 1 : 2;
    st->width = width;
    st->height = height;
    st->reduced_width = width >> st->scale;
    st->reduced_height = height >> (fields ? st->scale + 1 : st->scale);
    st->padded_width = (st->reduced_width + 7) & ~7;
    st->padded_height = (st->reduced_height + 7) & ~7;
    st->stride = st->padded_width;
    st->mbs_across = st->reduced_width >> (4 - st->scale);
    st->mbs_down = st->reduced_height >> (4 - st->scale);
    st->first_slot = structure == 2 ? 1 : 0;
    const int32_t b1 = std::max(bframes, 0) + 1;
    if (mt_disable == 0)
        st->ring_size = 32 * b1;
    else if (fields)
        st->ring_size = ((max_refs + 1) >> 1) * b1 + 1;
    else
        st->ring_size = max_refs * b1 + 1;
    st->ring_size = std::max(st->ring_size, 1);
    st->records = new (std::nothrow) preanalysis_record[size_t(st->ring_size)]();
    if (!st->records) return CODEC_ERR_NO_MEMORY;
    return 0;
}

int32_t pa_reserve_picture(preanalysis_state* st, int32_t structure) {
    const int32_t pos = st->ring_position;
    preanalysis_record* rec = &st->records[pos];
    const bool fields = structure == 1 || structure == 2;
    const bool reused = rec->parts[0].picture || rec->parts[1].picture;
    // Storage first: a failed allocation leaves the ring as it was.
    const bool ok = fields ? part_alloc(st, &rec->parts[1]) && part_alloc(st, &rec->parts[2])
                           : part_alloc(st, &rec->parts[0]);
    if (!ok) return CODEC_ERR_NO_MEMORY;
    if (st->enabled && !st->engine) {
        st->engine = pa_engine_create(st->padded_width, st->padded_height);
        if (!st->engine) return CODEC_ERR_NO_MEMORY;
    }
    // No record may link to the slot being overwritten.
    if (reused) st->records[(pos + 1) % st->ring_size].previous = nullptr;
    rec->previous = st->current;
    rec->ring_index = pos;
    st->current = rec;
    st->ring_position = (pos + 1) % st->ring_size;
    return pos;
}

void pa_measure_picture(preanalysis_state* st, int32_t index, const uint8_t* luma,
                        int32_t luma_stride, int32_t structure) {
    preanalysis_record* rec = &st->records[index];
    const preanalysis_record* prev = rec->previous;
    if (structure != 1 && structure != 2) {
        const uint8_t* reference = prev ? prev->parts[0].picture : nullptr;
        analyse_part(st, &rec->parts[0], luma, luma_stride, st->height, reference);
    } else {
        const int32_t p = st->first_slot;
        pa_part* top = &rec->parts[1 + p];
        pa_part* bottom = &rec->parts[2 - p];
        const uint8_t* reference = prev ? prev->parts[2 - p].picture : nullptr;
        analyse_part(st, top, luma, luma_stride * 2, st->height / 2, reference);
        analyse_part(st, bottom, luma + luma_stride, luma_stride * 2, st->height / 2, top->picture);
    }
}

int32_t pa_analyse_picture(preanalysis_state* st, const uint8_t* luma, int32_t luma_stride,
                           int32_t structure) {
    const int32_t pos = pa_reserve_picture(st, structure);
    if (pos >= 0) pa_measure_picture(st, pos, luma, luma_stride, structure);
    return pos;
}

void pa_free(preanalysis_state* st) {
    if (st->records)
        for (int32_t i = 0; i < st->ring_size; ++i)
            for (pa_part& part : st->records[i].parts) part_free(&part);
    pa_engine_free(st->engine);
    delete[] st->records;
    *st = preanalysis_state{};
}

int32_t pa_weighted_sum(int64_t factor, const int16_t* values, int32_t count) {
    if (count <= 0) return 0;
    int64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += values[i];
    // A factor of up to 2^41 (bits per cost, Q10) times a sum of up to 2^29.
    const __int128 product = (__int128(factor) * sum) >> 10;
    return int32_t(std::clamp<__int128>(product, INT32_MIN, INT32_MAX));
}

namespace {

// One output row: the rounded mean of each N x N block (N known here, so the
// inner loops unroll and vectorise).
template <int N>
void downscale_row(const uint8_t* src, int32_t src_stride, uint8_t* out, int32_t out_w) {
    constexpr int32_t kRound = N * N / 2, kShift = N == 4 ? 4 : N == 2 ? 2 : 0;
    for (int32_t x = 0; x < out_w; ++x) {
        int32_t sum = 0;
        for (int32_t j = 0; j < N; ++j)
            for (int32_t i = 0; i < N; ++i) sum += src[ptrdiff_t(j) * src_stride + x * N + i];
        out[x] = uint8_t((sum + kRound) >> kShift);
    }
}

}  // namespace

void pa_downscale(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                  int32_t src_stride, int32_t scale) {
    const int32_t n = 1 << scale;
    const int32_t out_w = width >> scale, rows = height >> scale;
    const int32_t dst_stride = (out_w + 7) & ~7;
    const int32_t round = (n * n) / 2;
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* out = dst + ptrdiff_t(y) * dst_stride;
        const uint8_t* row = src + ptrdiff_t(y * n) * src_stride;
        if (n == 4) {
            downscale_row<4>(row, src_stride, out, out_w);
        } else if (n == 2) {
            downscale_row<2>(row, src_stride, out, out_w);
        } else {
            for (int32_t x = 0; x < out_w; ++x) {
                int32_t sum = 0;
                for (int32_t j = 0; j < n; ++j) {
                    const uint8_t* s = row + ptrdiff_t(j) * src_stride + x * n;
                    for (int32_t i = 0; i < n; ++i) sum += s[i];
                }
                out[x] = uint8_t((sum + round) >> (2 * scale));
            }
        }
        if (out_w > 0) std::memset(out + out_w, out[out_w - 1], size_t(dst_stride - out_w));
    }
    const int32_t padded_rows = (rows + 7) & ~7;
    for (int32_t y = rows; y < padded_rows && rows > 0; ++y)
        std::memcpy(dst + ptrdiff_t(y) * dst_stride, dst + ptrdiff_t(rows - 1) * dst_stride,
                    size_t(dst_stride));
}

int32_t pa_hadamard_bits(const int32_t magnitudes[16]) {
    int32_t d[16];
    std::memcpy(d, magnitudes, sizeof d);
    for (int pass = 0; pass < 2; ++pass) {
        const int step = pass == 0 ? 1 : 4, next = pass == 0 ? 4 : 1;
        for (int k = 0; k < 4; ++k) {
            int32_t* x = d + k * next;
            const int32_t s01 = x[0] + x[step], d01 = x[0] - x[step];
            const int32_t s23 = x[2 * step] + x[3 * step], d23 = x[2 * step] - x[3 * step];
            x[0] = s01 + s23;
            x[step] = d01 + d23;
            x[2 * step] = s01 - s23;
            x[3 * step] = d01 - d23;
        }
    }
    int32_t bits = 1;
    for (int32_t c : d) bits += bit_length(c);
    return bits;
}

int32_t pa_intra_cost_4x4(const uint8_t* block, int32_t stride, bool top, bool left) {
    int32_t dc = 128;
    int32_t sum_top = 0, sum_left = 0;
    if (top)
        for (int i = 0; i < 4; ++i) sum_top += block[-stride + i];
    if (left)
        for (int i = 0; i < 4; ++i) sum_left += block[i * stride - 1];
    if (top && left)
        dc = (sum_top + sum_left + 4) >> 3;
    else if (top)
        dc = (sum_top + 2) >> 2;
    else if (left)
        dc = (sum_left + 2) >> 2;
    int32_t m[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[4 * r + c] = std::abs(block[r * stride + c] - dc);
    return pa_hadamard_bits(m);
}

int32_t pa_intra_cost_8x8(const uint8_t* block, int32_t stride, bool top, bool left) {
    const int32_t c0 = pa_intra_cost_4x4(block, stride, top, left);
    const int32_t c1 = pa_intra_cost_4x4(block + 4, stride, top, true);
    const int32_t c2 = pa_intra_cost_4x4(block + 4 * stride, stride, true, left);
    const int32_t c3 = pa_intra_cost_4x4(block + 4 * stride + 4, stride, true, true);
    return (c0 + c1 + c2 + c3 + 2) >> 2;
}

int32_t pa_inter_cost_4x4(const uint8_t* cur, const uint8_t* ref, int32_t stride) {
    int32_t m[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[4 * r + c] = std::abs(cur[r * stride + c] - ref[r * stride + c]);
    return pa_hadamard_bits(m);
}

int32_t pa_inter_cost_8x8(const uint8_t* cur, const uint8_t* ref, int32_t stride) {
    return (pa_inter_cost_4x4(cur, ref, stride) + pa_inter_cost_4x4(cur + 4, ref + 4, stride) +
            pa_inter_cost_4x4(cur + 4 * stride, ref + 4 * stride, stride) +
            pa_inter_cost_4x4(cur + 4 * stride + 4, ref + 4 * stride + 4, stride) + 2) >>
           2;
}

}  // namespace vcodec
