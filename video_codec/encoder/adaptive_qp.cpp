#include "video_codec/encoder/adaptive_qp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "video_codec/common/enc_pixel/cost.h"
#include "video_codec/encoder/block_motion.h"

namespace vcodec {

struct aq_state {
    block_motion_field engine{};  // 8x8 blocks, whole samples, within the picture
    std::vector<const uint8_t*> current_rows, reference_rows;
    int32_t stride = 0;
    uint16_t cost_table[256];
    int32_t width = 0, height = 0;
    int32_t mbs_across = 0, mbs_down = 0;
    int32_t base_qp = 26;
    std::vector<uint16_t> ratio, activity, filtered_activity, filtered_ratio;
    int32_t qp_min = 12, qp_max = 51, class_min = -7, class_max = 7;
    aq_thresholds thresholds{};
    int32_t intra = 1;
};

namespace {

constexpr int32_t kCostMultiplier = 16;

// Penalty of a vector component by its magnitude in whole samples.
constexpr uint16_t kVectorPenalty[32] = {0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                                         0,   64,  100, 154, 165, 192, 204, 216, 247, 260, 273,
                                         308, 322, 336, 375, 390, 405, 448, 464, 480, 496};

int32_t penalty_of(int32_t component) { return kVectorPenalty[std::min(std::abs(component), 31)]; }

void aq_eval(block_motion_field* o, int32_t a, int32_t b) {
    const int32_t x = o->block_x + a, y = o->block_y + b;
    if (x < o->window_x_low || x > o->window_x_high || y < o->window_y_low || y > o->window_y_high)
        return;
    auto* aq = static_cast<aq_state*>(o->priv);
    const int32_t total = sad_8x8(aq->current_rows[size_t(o->block_y)] + o->block_x, aq->stride,
                                  aq->reference_rows[size_t(y)] + x, aq->stride) +
                          aq->cost_table[std::min(std::abs(a - o->pred_x), 255)] +
                          aq->cost_table[std::min(std::abs(b - o->pred_y), 255)];
    bm_entry* e = o->current;
    if (total < e->cost) *e = bm_entry{int16_t(a), int16_t(b), total, 0};
}

// Unnormalised 4x4 Walsh-Hadamard transform in place; (sum |c| + 1) >> 1.
int32_t hadamard_satd(int32_t v[16]) {
    for (int r = 0; r < 4; ++r) {
        int32_t* p = v + 4 * r;
        const int32_t s0 = p[0] + p[1], s1 = p[2] + p[3], d0 = p[0] - p[1], d1 = p[2] - p[3];
        p[0] = s0 + s1;
        p[1] = s0 - s1;
        p[2] = d0 - d1;
        p[3] = d0 + d1;
    }
    int32_t sum = 0;
    for (int c = 0; c < 4; ++c) {
        const int32_t s0 = v[c] + v[4 + c], s1 = v[8 + c] + v[12 + c];
        const int32_t d0 = v[c] - v[4 + c], d1 = v[8 + c] - v[12 + c];
        v[c] = s0 + s1;
        v[4 + c] = s0 - s1;
        v[8 + c] = d0 - d1;
        v[12 + c] = d0 + d1;
        sum += std::abs(v[c]) + std::abs(v[4 + c]) + std::abs(v[8 + c]) + std::abs(v[12 + c]);
    }
    return (sum + 1) >> 1;
}

int32_t sampled_activity(int32_t v[16]) {
    const int32_t satd = hadamard_satd(v);
    return satd - std::abs(v[0]) / 2;
}

uint16_t saturate16(int64_t v) { return uint16_t(std::clamp<int64_t>(v, 0, 65535)); }

int32_t median3(int32_t a, int32_t b, int32_t c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

void set_thresholds(aq_state* aq, int32_t mean_activity, int32_t mean_ratio) {
    const aq_thresholds t = aq_make_thresholds(mean_activity, mean_ratio);
    std::memcpy(aq->thresholds.high, t.high, sizeof t.high);
    std::memcpy(aq->thresholds.low, t.low, sizeof t.low);
    // An intra picture keeps the ratio thresholds of the last predicted one.
    if (!aq->intra) std::memcpy(aq->thresholds.ratio, t.ratio, sizeof t.ratio);
}

}  // namespace

aq_state* aq_create(int32_t width, int32_t height, int32_t qp_min, int32_t qp_max,
                    int32_t class_min, int32_t class_max) {
    if (width < 16 || height < 16) return nullptr;
    auto* aq = new (std::nothrow) aq_state;
    if (!aq) return nullptr;
    try {
        aq->current_rows.resize(size_t(height));
        aq->reference_rows.resize(size_t(height));
        const size_t mbs = size_t(width / 16) * size_t(height / 16);
        aq->ratio.assign(mbs, 0);
        aq->activity.assign(mbs, 0);
        aq->filtered_activity.assign(mbs, 0);
        aq->filtered_ratio.assign(mbs, 0);
    } catch (const std::bad_alloc&) {
        delete aq;
        return nullptr;
    }
    aq->width = width;
    aq->height = height;
    aq->mbs_across = width / 16;
    aq->mbs_down = height / 16;
    aq->qp_min = qp_min;
    aq->qp_max = qp_max;
    aq->class_min = class_min;
    aq->class_max = class_max;
    bm_mv_cost_table(aq->cost_table, kCostMultiplier);
    if (!bm_picture_field_open(&aq->engine, width, height, aq_eval, aq)) {
        delete aq;
        return nullptr;
    }
    return aq;
}

void aq_free(aq_state* aq) {
    if (!aq) return;
    bm_picture_field_close(&aq->engine);
    delete aq;
}

void aq_analyse_picture(aq_state* aq, const uint8_t* current, const uint8_t* reference,
                        int32_t stride) {
    const int32_t cols = aq->mbs_across, rows = aq->mbs_down;
    const int32_t n = cols * rows;
    aq->stride = stride;
    for (int32_t r = 0; r < aq->height; ++r) aq->current_rows[size_t(r)] = current + r * stride;
    if (!reference) {
        aq->intra = 1;
        for (int32_t k = 0; k < n; ++k) {
            const uint8_t* mb = current + (k / cols) * 16 * stride + (k % cols) * 16;
            int32_t v[16];
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i) v[4 * j + i] = mb[4 * j * stride + 4 * i];
            aq->activity[size_t(k)] = saturate16(sampled_activity(v));
        }
        const int32_t mean =
            aq_filter_map(aq->activity.data(), cols, rows, aq->filtered_activity.data());
        set_thresholds(aq, mean, 0);
        return;
    }
    aq->intra = 0;
    for (int32_t r = 0; r < aq->height; ++r) aq->reference_rows[size_t(r)] = reference + r * stride;
    bm_field_reset(&aq->engine);
    bm_search_algorithms[0].search(&aq->engine);
    uint8_t prediction[16 * 16];
    for (int32_t k = 0; k < n; ++k) {
        const int32_t x = (k % cols) * 16, y = (k / cols) * 16;
        int64_t cost_sum = 0;
        int32_t penalty_sum = 0;
        for (int b = 0; b < 4; ++b) {
            const int32_t bx = (b & 1) * 8, by = (b >> 1) * 8;
            const bm_entry& e = aq->engine.rows[(y + by) >> 3][(x + bx) >> 3];
            cost_sum += e.cost - e.mv_cost;
            penalty_sum += penalty_of(e.mvx) + penalty_of(e.mvy);
            const uint8_t* src = reference + (y + by + e.mvy) * stride + x + bx + e.mvx;
            for (int j = 0; j < 8; ++j)
                std::memcpy(prediction + (by + j) * 16 + bx, src + j * stride, 8);
        }
        const int32_t penalty = penalty_sum / 4;
        const uint8_t* mb = current + y * stride + x;
        int32_t v[16];
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                v[4 * j + i] = int16_t(mb[4 * j * stride + 4 * i] - prediction[4 * j * 16 + 4 * i]);
        const int32_t residual_activity = sampled_activity(v);
        int32_t sum = 0;
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i) sum += mb[j * stride + i];
        const int32_t mean = sum >> 8;
        int32_t deviation = 0;
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i) deviation += std::abs(mb[j * stride + i] - mean);
        // Saturated rather than wrapped: a wrapped value would rank the
        // busiest macroblocks among the flattest.
        aq->ratio[size_t(k)] =
            deviation == 0 ? 255 : saturate16((cost_sum * 32 + deviation / 2) / deviation);
        aq->activity[size_t(k)] = saturate16(cost_sum + 8 * (residual_activity + 4 * penalty));
    }
    const int32_t mean_activity =
        aq_filter_map(aq->activity.data(), cols, rows, aq->filtered_activity.data());
    const int32_t mean_ratio =
        aq_filter_map(aq->ratio.data(), cols, rows, aq->filtered_ratio.data());
    set_thresholds(aq, mean_activity, mean_ratio);
}

int32_t aq_set_base_qp(aq_state* aq, int32_t qp) {
    const int32_t previous = aq->base_qp;
    aq->base_qp = qp;
    return previous;
}

int32_t aq_get_base_qp(const aq_state* aq) { return aq->base_qp; }

void aq_copy_classes(aq_state* to, const aq_state* from) {
    to->base_qp = from->base_qp;
    to->intra = from->intra;
    to->thresholds = from->thresholds;
    to->filtered_activity = from->filtered_activity;
    to->filtered_ratio = from->filtered_ratio;
    to->qp_min = from->qp_min;
    to->qp_max = from->qp_max;
    to->class_min = from->class_min;
    to->class_max = from->class_max;
}

int32_t aq_mb_qp(int32_t x, int32_t y, void* handle) {
    const auto* aq = static_cast<const aq_state*>(handle);
    const int32_t col = std::clamp(x >> 4, 0, aq->mbs_across - 1);
    const int32_t row = std::clamp(y >> 4, 0, aq->mbs_down - 1);
    const size_t k = size_t(col + aq->mbs_across * row);
    int32_t d = aq_class_of(aq->thresholds, aq->filtered_activity[k], aq->filtered_ratio[k],
                            aq->intra != 0);
    d = std::clamp(d, aq->class_min, aq->class_max);
    return std::clamp(aq->base_qp + d, aq->qp_min, aq->qp_max);
}

int32_t aq_filter_map(const uint16_t* in, int32_t cols, int32_t rows, uint16_t* out) {
    const int32_t n = cols * rows;
    if (n <= 0) return 0;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            const int32_t k = r * cols + c;
            if (r == 0 || c == 0 || r == rows - 1 || c == cols - 1) {
                out[k] = in[k];
                continue;
            }
            auto at = [&](int dr, int dc) { return int32_t(in[k + dr * cols + dc]); };
            int32_t best = 65535;
            for (int d = -1; d <= 1; ++d) {
                best = std::min(best, median3(at(d, -1), at(d, 0), at(d, 1)));
                best = std::min(best, median3(at(-1, d), at(0, d), at(1, d)));
            }
            out[k] = uint16_t(best);
        }
    int64_t sum = 0;
    int32_t lo = 32000, hi = 0;
    for (int32_t k = 0; k < n; ++k) {
        sum += out[k];
        lo = std::min<int32_t>(lo, out[k]);
        hi = std::max<int32_t>(hi, out[k]);
    }
    int32_t mean = int32_t((sum + n / 2) / n);
    const int32_t floor = mean >> 2, ceiling = (7 * mean) >> 2;
    if (lo < floor && hi > ceiling) {
        sum = 0;
        for (int32_t k = 0; k < n; ++k) {
            out[k] = uint16_t(std::clamp<int32_t>(out[k], floor, ceiling));
            sum += out[k];
        }
        mean = int32_t((sum + n / 2) / n);
    }
    return mean;
}

aq_thresholds aq_make_thresholds(int32_t mean_activity, int32_t mean_ratio) {
    aq_thresholds t{};
    for (int i = 0; i < 7; ++i) {
        t.high[i] = mean_activity * (i + 9) >> 3;
        t.low[i] = mean_activity * (7 - i) >> 3;
    }
    t.ratio[0] = (5 * mean_ratio + 2) >> 2;
    t.ratio[1] = (3 * mean_ratio + 1) >> 1;
    t.ratio[2] = (3 * mean_ratio + 2) >> 2;
    t.ratio[3] = (mean_ratio + 1) >> 1;
    return t;
}

int32_t aq_class_of(const aq_thresholds& t, int32_t a, int32_t c, bool intra) {
    int32_t d;
    if (a > t.low[0]) {
        d = 0;
        while (d < 7 && a >= t.high[d]) ++d;
    } else {
        d = -1;
        while (d > -7 && t.low[-d] >= a) --d;
    }
    if (!intra) {
        if (d <= 0) {
            if (c > t.ratio[1])
                d = 1;
            else if (c > t.ratio[0])
                d = 0;
        } else {
            if (c < t.ratio[3])
                d = -1;
            else if (c < t.ratio[2])
                d = 0;
        }
    }
    return d;
}

int32_t aq_sampled_activity(const int16_t* block, int32_t stride) {
    int32_t v[16];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) v[4 * j + i] = block[4 * j * stride + 4 * i];
    return sampled_activity(v);
}

}  // namespace vcodec
