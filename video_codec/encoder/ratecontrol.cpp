#include "video_codec/encoder/ratecontrol.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "video_codec/common/codec_types.h"

namespace vcodec {

namespace {

constexpr int32_t kMaxKbps = 120000, kMinKbps = 4;
constexpr int32_t kQpMin = 12, kQpMax = 51;  // the QPs rate control may choose
constexpr int32_t kMinFrameRate = 100;       // 0.01 frames per second
constexpr int32_t kVbrLevels[] = {32, 60, 80, 90, 96};
constexpr int32_t kCbrLevels[] = {18, 34, 48, 60, 72, 82, 90, 96};
constexpr int32_t kOffsetSteps[] = {10, 14, 18, 22, 26, 30, 35, 40};

int32_t saturate32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

int64_t frame_budget(int32_t bitrate, int32_t frame_rate) {
    return std::max<int64_t>(int64_t(bitrate) * 12500 / (frame_rate / 100), 1);
}

bool field_coding(int32_t interlace_mode) { return interlace_mode == 1 || interlace_mode == 2; }

// ---- Picture-size model ----

void model_init(rc_state* st, int32_t rounded_rate, int32_t keyframes, int32_t bframes,
                int64_t budget) {
    rc_model& m = st->model;
    m = rc_model{};
    const int32_t k = (keyframes <= 0 || keyframes > 300) ? 300 : keyframes;
    const int32_t b = std::max(bframes, 0);
    const int32_t i_share = (k + 2047) / k;
    m.p_share = (b - i_share + 2048) / (b + 1);
    m.b_share = 2048 - i_share - m.p_share;
    m.window = std::max(std::min(rounded_rate, k), 1);
    const int32_t e = b + (field_coding(st->interlace_mode) ? 1 : 0);
    m.p_weight = e > 1 ? 1024 : e == 1 ? 682 : 512;
    m.b_weight = 170;
    m.budget = budget;
    for (int32_t t : {RC_P, RC_B, RC_I}) m.average[t] = rc_target_bytes(st, t);
}

int64_t model_update(rc_state* st, int32_t type, int64_t bytes) {
    rc_model& m = st->model;
    ++m.counted;
    if (type == RC_P) ++m.p_count;
    if (type == RC_B) ++m.b_count;
    m.average[type] = (bytes + m.average[type] + 1) / 2;
    // B pictures weigh what they cost beside P pictures, no less than the
    // model's start: a fixed share would push the QP up after each one.
    if (type == RC_B && m.average[RC_P] > 0)
        m.b_weight = int32_t(
            std::clamp<int64_t>(m.average[RC_B] * m.p_weight / m.average[RC_P], 170, m.p_weight));
    if (m.window <= m.counted) {
        m.p_share = (3 * m.p_share + (m.p_count * 2048 + m.window / 2) / m.window + 2) / 4;
        m.b_share = (3 * m.b_share + (m.b_count * 2048 + m.window / 2) / m.window + 2) / 4;
        m.counted = m.p_count = m.b_count = 0;
    }
    return m.average[type];
}

int32_t intra_bits_per_mb(const rc_state* st) {
    const int32_t mbs = std::max(st->mb_count(), 1);
    return saturate32((8 * rc_target_bytes(st, RC_I) + mbs / 2) / mbs);
}

// ---- Quantiser window ----

void apply_qp(rc_state* st, int32_t x) {
    if (st->auto_qp) {
        const int32_t c = clamp_qp((x + 3 * st->qp_high + 2) / 4);
        st->qp_low = clamp_qp(c - 20);
        st->qp_high = clamp_qp(st->qp_low + 20);
    }
    st->current_qp = std::clamp(x, st->qp_low, st->qp_high);
}

int32_t type_qp(const rc_state* st, int32_t type) {
    const int32_t q = st->current_qp;
    switch (type) {
        case RC_B:
            return q - q / 5 + 10;
        case RC_I:
            return q - (st->qp_per_type[RC_P] - st->qp_per_type[RC_I]);
        default:
            return q;
    }
}

int32_t level_index(const rc_state* st, int64_t x) {
    if (st->levels.empty()) return 0;
    int32_t i = int32_t(st->levels.size()) - 1;
    for (size_t k = 0; k < st->levels.size(); ++k)
        if (std::llabs(x) < st->levels[k]) {
            i = int32_t(k);
            break;
        }
    return x >= 0 ? i : -i - 1;
}

// The pre-analysis part of a picture's frame (field index 0) or field.
const pa_part* preanalysis_part(const rc_state* st, const rc_picture* pic, int32_t field_index) {
    const preanalysis_state* pa = st->preanalysis;
    if (!pa || !pa->records) return nullptr;
    const int32_t index = pic->input.preanalysis_index;
    if (index < 0 || index >= pa->ring_size) return nullptr;
    const pa_part* part = &pa->records[index].parts[std::clamp(field_index, 0, 2)];
    return part->intra_map ? part : nullptr;
}

int32_t map_count(const rc_state* st) {
    return st->preanalysis ? st->preanalysis->mbs_across * st->preanalysis->mbs_down : 0;
}

// Centres the quantiser window on `p_qp` as configuration centres it on the
// start QP, and makes it the current QP.
void open_window(rc_state* st, int32_t p_qp) {
    st->current_qp = clamp_qp(p_qp);
    if (st->auto_qp) {
        st->qp_low = clamp_qp(st->current_qp - 10);
        st->qp_high = clamp_qp(st->current_qp + 10);
    }
    st->current_qp = std::clamp(st->current_qp, st->qp_low, st->qp_high);
}

// ---- Operations: constant QP (rc.type 0) ----

int32_t const_picture_qp(rc_state* st, int32_t type, rc_picture* pic) {
    pic->qp = st->qp_per_type[std::clamp(type, 0, 2)];
    return pic->qp;
}
int32_t const_picture_done(rc_state*, int64_t, int32_t, rc_picture*, int32_t, int32_t) { return 0; }
int32_t const_mb_qp(rc_state*, int32_t, int32_t, rc_segment* seg) { return seg->picture->qp; }
int32_t const_update_segment(rc_state*, int32_t, int64_t, rc_segment*) { return 0; }
int64_t const_drain(rc_state*, int32_t) { return 0; }

// ---- Operations: rate controlled ----

int32_t rc_picture_qp(rc_state* st, int32_t type, rc_picture* pic) {
    if (pic->forced_qp >= 0 && pic->forced_qp <= 51) {
        pic->qp = pic->forced_qp;  // its macroblocks follow the forced QP too
        pic->qp_limit = 0;
        return pic->qp;
    }
    int32_t q = clamp_qp(st->current_qp + pic->qp_delta_request);
    if (!st->auto_qp || pic->qp_delta_request == 0) q = std::clamp(q, st->qp_low, st->qp_high);
    pic->qp_delta_request = 0;
    apply_qp(st, q);
    pic->qp_limit = st->current_qp >= kQpMax ? 1 : st->current_qp <= kQpMin ? -1 : 0;
    int32_t qp = clamp_qp(type_qp(st, type));
    if (type == RC_I && pic->scene_change) {
        const int32_t mixed = (qp + rc_model_qp(st, pic->activity)) / 2;
        qp = pic->unmeasured ? std::max(qp, mixed) : mixed;
        // The model overrates busy pictures: a first one it would code at a
        // QP above the one at which it fits its target opens at that one.
        if (pic->unmeasured && pic->activity_measured) {
            if (const int32_t fits = rc_opening_qp(st, pic->activity); fits < qp) {
                qp = fits;
                open_window(st, qp + st->qp_per_type[RC_P] - st->qp_per_type[RC_I]);
            }
        }
    }
    pic->qp = qp;
    return qp;
}

int64_t rc_drain(rc_state* st, int32_t frames) {
    if (frames > 0) st->fullness -= int64_t(frames) * st->model.budget;
    return (st->buffer_target - st->fullness) * 8;
}

int32_t average_qp(const rc_picture* pic) {
    int64_t sum = 0, count = 0;
    for (const rc_segment* s : pic->segments) {
        sum += s->qp_sum;
        count += s->qp_count;
    }
    return count == 0 ? pic->qp : int32_t((sum + count / 2) / count);
}

// Pictures in two seconds at the configured rate, at least 1.
size_t pictures_in_two_seconds(const rc_state* st) {
    return size_t(std::max<int64_t>((int64_t(st->frame_rate) * 2 + 5000) / 10000, 1));
}

// The first second, when the P pictures start from the first I picture's QP
// and nothing has yet measured what P pictures cost.
bool in_opening(const rc_state* st) {
    return st->pictures_seen <= int64_t(pictures_in_two_seconds(st) / 2);
}

// How many times, up to twice, `target` halves before reaching `bytes`: a
// P picture of the opening that spent a quarter of its target lowers the
// QP by 6, whatever the buffer level its I picture left.
int32_t opening_shortfall(int64_t bytes, int64_t target) {
    int32_t halvings = 0;
    for (int64_t t = target / 2; t > bytes && halvings < 2; t /= 2) ++halvings;
    return halvings;
}

int32_t after_picture(rc_state* st, int32_t type, int64_t bytes, bool skipped) {
    const int64_t avg = model_update(st, type, bytes);
    st->fullness += bytes;
    int32_t dq = 2;
    if (!skipped) {
        const int64_t target = rc_target_bytes(st, type);
        if (type == RC_I)
            st->level_bias = 0;
        else if (st->level_bias < 2 * target)
            st->level_bias += target / 4;
        const int64_t a = avg >> 3, s = target >> 3;
        int32_t d1 = 0;
        for (int64_t v : {s, 3 * s / 2, 2 * s, 5 * s / 2, 3 * s}) d1 += a > v;
        for (int64_t v : {a, 3 * a / 2, 2 * a, 5 * a / 2, 3 * a}) d1 -= v < s;
        const int32_t d2 = level_index(st, st->fullness + st->level_bias);
        const int32_t sum = d1 + d2;
        dq = d1 >= 0 ? (sum + 1) / 2 : (sum - 1) / 2;
        if (type == RC_P && in_opening(st))
            if (const int32_t halvings = opening_shortfall(bytes, target); halvings > 0)
                dq = std::min(dq, -3 * halvings);
    }
    apply_qp(st, st->current_qp + dq);
    if (st->fullness < -st->buffer_target) {
        const int64_t filler = -st->fullness - st->buffer_target;
        st->fullness = -st->buffer_target;
        return saturate32(filler);
    }
    return 0;
}

// The highest QP the stream can use: the window follows the QP up to 51
// when it moves with it.
int32_t highest_qp(const rc_state* st) { return st->auto_qp ? kQpMax : st->qp_high; }

// The pre-analysis cost of a picture (its frame, or its two fields), at
// least 1; 1 without pre-analysis.
int64_t picture_cost(const rc_state* st, const rc_picture* pic) {
    const bool motion = st->preanalysis && st->preanalysis->enabled;
    int64_t cost = 0;
    if (st->preanalysis && field_coding(st->preanalysis->structure)) {
        for (int f : {1, 2})
            if (const pa_part* part = preanalysis_part(st, pic, f))
                cost += motion ? part->best_total : part->intra_total;
    } else if (const pa_part* frame = preanalysis_part(st, pic, 0)) {
        cost = motion ? frame->best_total : frame->intra_total;
    }
    return std::max<int64_t>(cost, 1);
}

void remember_written(rc_state* st, int64_t bits, bool coded_p, const rc_picture* pic) {
    rc_written w{bits, 0};
    if (coded_p) {
        w.p_bits_per_cost =
            (rc_bits_at_qp(bits, average_qp(pic), highest_qp(st)) << 8) / picture_cost(st, pic);
        st->last_p_bits_per_cost = w.p_bits_per_cost;
    }
    // The first second is the first I picture's.
    if (++st->pictures_seen <= int64_t(pictures_in_two_seconds(st) / 2)) return;
    st->debt_bits = std::max<int64_t>(st->debt_bits + bits - 8 * st->model.budget, 0);
    st->recent.push_back(w);
    st->recent_sum += bits;
    while (st->recent.size() >= pictures_in_two_seconds(st)) {
        st->recent_sum -= st->recent.front().bits;
        st->recent.erase(st->recent.begin());
    }
}

int32_t rc_picture_done(rc_state* st, int64_t bits, int32_t type, rc_picture* pic, int32_t skipped,
                        int32_t field_index) {
    if (field_index != 0 && pic->first_field_bits == -1) {
        pic->first_field_bits = saturate32(bits);
        return 0;
    }
    const int64_t total = field_index != 0 ? bits + pic->first_field_bits : bits;
    remember_written(st, total, !skipped && pic->slice_type == RC_P && type == RC_P, pic);
    ++st->stat_pictures;
    st->stat_bits += total;
    if (!skipped && pic->qp_limit > 0) ++st->stat_at_max_qp;
    if (!skipped && pic->qp_limit < 0) ++st->stat_at_min_qp;
    type = std::clamp(type, 0, 2);
    if (type != RC_B && pic->slice_type != RC_B && !skipped)
        apply_qp(st, average_qp(pic) + st->qp_per_type[RC_P] - st->qp_per_type[pic->slice_type]);
    return after_picture(st, type, total / 8, skipped != 0);
}

rc_segment* rc_begin_segment(rc_state* st, rc_picture* pic, int32_t field_index, int32_t slice_mbs,
                             rc_segment* seg) {
    const int32_t type = pic->slice_type;
    const int64_t mbs = std::max(st->mb_count(), 1);
    int64_t bits = 8 * rc_target_bytes(st, type);
    if (type == RC_I && field_index == 1) bits = bits * 3 / 2;
    if (type == RC_I && field_index == 2) bits = bits / 2;
    const int64_t room_per_mb = (st->buffer_target - st->fullness) * 8 / mbs;
    if (!seg) seg = new (std::nothrow) rc_segment{};
    if (!seg) return nullptr;
    *seg = rc_segment{};
    seg->picture = pic;
    seg->field_index = field_index;
    int64_t per_mb = (bits + mbs / 2) / mbs;
    const pa_part* part = preanalysis_part(st, pic, field_index);
    if (st->preanalysis && st->preanalysis->enabled && part) {
        const int64_t mean = field_index == 0
                                 ? (mbs / 2 + part->best_total) / mbs
                                 : (mbs / 4 + part->best_total) / std::max<int64_t>(mbs / 2, 1);
        seg->bits_per_cost = per_mb * 1024 / std::max<int64_t>(mean, 1);
    }
    if (st->type == 2 || st->type == 3) per_mb = std::min(per_mb, room_per_mb);
    seg->bits_per_mb = saturate32(std::max<int64_t>(per_mb, 4));
    seg->slice_mbs = slice_mbs;
    pic->segments.push_back(seg);
    return seg;
}

void rc_free_segment(rc_segment* seg) { delete seg; }

int64_t ceil_div16(int64_t v) { return (v + 15) / 16; }

int32_t rc_update_segment(rc_state* st, int32_t n, int64_t bits, rc_segment* seg) {
    const pa_part* part = preanalysis_part(st, seg->picture, seg->field_index);
    if (!part || part->best_total <= 0 || !part->best_map || n <= 0) return 0;
    const int32_t at = seg->first_mb + seg->mbs_done;
    const int32_t available = std::max(map_count(st) - at, 0);
    const int32_t e = pa_weighted_sum(
        seg->bits_per_cost, part->best_map + std::min(at, map_count(st)), std::min(n, available));
    seg->expected_bits += e;
    seg->bits_spent += bits;
    seg->mbs_done += n;
    int64_t r = 4 * int64_t(seg->slice_mbs) / seg->mbs_done;
    int64_t p = r >> 2;
    const int64_t slice_budget = int64_t(seg->bits_per_mb) * seg->slice_mbs;
    if (p > 16) {
        if (seg->bits_spent < slice_budget) {
            seg->qp_offset = 0;
            return 0;
        }
        p = 16;
        r = 67;
    }
    if (seg->bits_spent > seg->expected_bits) {
        const int64_t q = 4 * seg->bits_spent / (seg->expected_bits + 1);
        seg->qp_offset = 0;
        if (q > r) {
            const int64_t ratio =
                std::min<int64_t>(7, seg->bits_spent / std::max<int64_t>(slice_budget, 1));
            seg->qp_offset =
                int32_t(std::min<int64_t>(kOffsetSteps[ratio], ceil_div16((17 - p) * (q - r))));
        }
    } else if (st->fullness > 0) {
        // Above the drain line the picture keeps what it saves: filling it up
        // to its target would keep the buffer from draining what I pictures
        // and intra refresh spent beyond theirs.
        seg->qp_offset = 0;
    } else {
        const int64_t q = 4 * seg->expected_bits / std::max<int64_t>(seg->bits_spent, 1);
        seg->qp_offset =
            q > r ? int32_t(std::max<int64_t>(-15, -ceil_div16((17 - p) * (q - r)))) : 0;
    }
    return 0;
}

int32_t rc_mb_qp(rc_state* st, int32_t column, int32_t row, rc_segment* seg) {
    const rc_picture* pic = seg->picture;
    int32_t q = pic->qp;
    const pa_part* part = preanalysis_part(st, pic, seg->field_index);
    if (st->qp_modulation == 1 && part) {
        const int32_t across = st->preanalysis->mbs_across;
        const int32_t i = row * across + column;
        if (column >= 0 && column < across && i >= 0 && i < map_count(st)) {
            const int32_t c = part->intra_map[i];
            const int32_t l = column > 0 ? part->intra_map[i - 1] : c;
            const int32_t r = column + 1 < across ? part->intra_map[i + 1] : c;
            q += ((l + 2 * c + r) - pic->activity) / 32;
        }
    }
    q = clamp_qp(q + seg->qp_offset);
    ++seg->qp_count;
    seg->qp_sum += q;
    return q;
}

// ---- Picture submission ----

// 0 no change, 1 scene change, 2 fade: `counts` against the previous histogram.
int32_t histogram_compare(rc_state* st, rc_histogram* h, const uint32_t* counts) {
    std::memset(h, 0, sizeof *h);
    std::copy(counts, counts + 256, h->counts);
    if (!st->has_previous_histogram) return 1;
    rc_histogram* prev = &st->previous_histogram;
    int64_t delta = 0;
    for (int v = 0; v < 256; ++v) delta += std::llabs(int64_t(h->counts[v]) - prev->counts[v]);
    const int64_t area = std::max<int64_t>(int64_t(st->width) * st->height, 1);
    const int64_t d = 100 * delta / area;
    int32_t r = 0;
    if (d > 20) {
        rc_split_statistics(h);
        rc_split_statistics(prev);
        int64_t s = 0;
        for (int i : {0, 2, 4, 6, 8, 10, 12}) {
            const int64_t a = h->split[i], b = prev->split[i];
            s += std::llabs(a - b) * 256 / (a + b);
        }
        if (s < 75) r = 2;
    }
    if (d > 100 - st->scene_threshold && r != 2) r = 1;
    return r;
}

int32_t activity_delta(rc_state* st, rc_picture* pic) {
    int32_t difference = 0;
    bool jump = false;
    if (st->reference_activity >= 0) {
        difference = pic->activity - st->reference_activity;
        jump = difference <= -128 || difference >= 128;
    }
    pic->qp_delta_request = rc_qp_correction(intra_bits_per_mb(st), difference);
    return jump ? 1 : 0;
}

rc_picture* rc_new_picture(rc_state* st, const rc_input_picture* input, rc_picture* pic) {
    if (!pic) pic = new (std::nothrow) rc_picture{};
    if (!pic) return nullptr;
    pic->segments.clear();
    pic->input = *input;
    pic->slice_type = input->typed_intra ? RC_I : input->is_reference ? RC_P : RC_B;
    int32_t h = input->luma_counts
                    ? histogram_compare(st, &pic->histogram, input->luma_counts)
                    : rc_histogram_result(st, &pic->histogram, input->luma, input->luma_stride);
    pic->qp_delta_request = 0;
    pic->first_field_bits = -1;
    pic->qp_limit = 0;

    int64_t intra_total = 0;
    if (const pa_part* frame = preanalysis_part(st, pic, 0);
        frame && !field_coding(st->preanalysis->structure)) {
        intra_total = frame->intra_total;
    } else if (st->preanalysis && field_coding(st->preanalysis->structure)) {
        for (int f : {1, 2})
            if (const pa_part* part = preanalysis_part(st, pic, f))
                intra_total += part->intra_total;
    }
    const int64_t mbs = std::max(st->mb_count(), 1);
    pic->activity = saturate32((4 * intra_total + mbs / 2) / mbs);
    pic->activity_measured =
        preanalysis_part(st, pic, 0) != nullptr || preanalysis_part(st, pic, 1) != nullptr;
    const int32_t jump = activity_delta(st, pic);
    // Before any picture was measured the reference activity is the model's
    // typical one: a picture that looks simpler than that keeps the start
    // QP, since a model that misjudges it would start the stream with a
    // burst; one that looks harder still raises it, though no higher than
    // the QP at which it fits its target (rc_opening_qp).
    pic->unmeasured = st->reference_measured ? 0 : 1;
    if (pic->unmeasured) pic->qp_delta_request = std::max(pic->qp_delta_request, 0);
    pic->fade = h == 2;
    if (h != 1 && st->scene_threshold > 1) h = jump;
    pic->scene_change = 0;
    if (h == 1 && st->i_hold_off == 0) {
        pic->scene_change = 1;
        pic->slice_type = RC_I;
    }
    if (pic->slice_type == RC_B) {
        pic->qp_delta_request = 0;
    } else {
        st->reference_activity = pic->activity;
        st->reference_measured = true;
        st->previous_histogram = pic->histogram;
        st->has_previous_histogram = true;
    }
    pic->qp = std::clamp(st->current_qp, st->qp_low, st->qp_high);
    pic->forced_qp = input->forced_qp;
    st->i_hold_off = pic->slice_type == RC_I ? 7 : st->i_hold_off >> 1;
    return pic;
}

int32_t rc_scene_flag(rc_state*, const rc_picture* pic) { return pic->scene_change; }
int32_t rc_fade_flag(rc_state*, const rc_picture* pic) { return pic->fade; }
void rc_release_picture(rc_state*, rc_picture* pic) { delete pic; }
void rc_destroy(rc_state* st) { delete st; }

void init_buffer(rc_state* st, int32_t window_ms, int32_t start_qp) {
    st->reference_activity = st->auto_qp ? 180 : -1;
    st->reference_measured = false;
    st->half_window = window_ms - window_ms / 2;
    st->buffer_target = int64_t(st->bitrate) * st->half_window / 8;
    st->fullness = 0;
    st->i_hold_off = 0;
    st->current_qp = start_qp;
}

int32_t rc_configure(rc_ops* ops, const rc_params& p, int32_t interlace_mode, int32_t keyframes,
                     int32_t bframes) {
    rc_state* st = ops->state;
    if (!st) return -1;
    st->qp_modulation = p.qp_modulation;
    st->frame_rate = std::max(p.frame_rate_x10000, kMinFrameRate);
    st->interlace_mode = interlace_mode;
    st->bitrate = std::clamp(p.kbps, kMinKbps, kMaxKbps);
    const int64_t budget = frame_budget(st->bitrate, st->frame_rate);
    const int32_t rounded_rate = saturate32((int64_t(st->bitrate) * 125 + budget / 2) / budget);
    int32_t window_ms = 1000;
    if (p.type == 2 || p.type == 3)
        window_ms = std::min(p.cbr_delay_ms < 500 ? 1000 : p.cbr_delay_ms, 8000);
    else if (p.type == 1)
        window_ms = std::min(p.vbr_delay_ms < 500 ? 2000 : p.vbr_delay_ms, 8000);
    // The buffer's size first: it bounds the I picture's target in the model.
    st->buffer_target = int64_t(st->bitrate) * (window_ms - window_ms / 2) / 8;
    model_init(st, rounded_rate, keyframes, bframes, budget);

    st->qp_per_type[RC_I] = clamp_qp(p.qp_intra);
    st->qp_per_type[RC_P] = clamp_qp(st->qp_per_type[RC_I] + p.qp_delta_p);
    st->qp_per_type[RC_B] = clamp_qp(st->qp_per_type[RC_P] + p.qp_delta_b);
    st->has_previous_histogram = false;
    st->scene_threshold = p.scene_detect;
    st->qp_low = 0;
    st->qp_high = 51;
    st->auto_qp = p.auto_qp;
    st->type = p.type;

    int32_t start_qp = st->qp_per_type[RC_P];
    if (p.type != 0) {
        if (p.auto_qp) {
            const int32_t h =
                clamp_qp(rc_model_qp(st, 180) + st->qp_per_type[RC_P] - st->qp_per_type[RC_I]);
            st->qp_per_type[RC_P] = h;
            st->qp_per_type[RC_I] = h - p.qp_delta_p;
            st->qp_per_type[RC_B] = h + p.qp_delta_b;
            st->qp_low = clamp_qp(h - 10);
            st->qp_high = clamp_qp(h + 10);
            start_qp = h;
        } else {
            st->qp_low = clamp_qp(p.qp_min);
            st->qp_high = clamp_qp(p.qp_max);
            if (st->qp_low > st->qp_high) st->qp_low = clamp_qp(p.qp_max - 20);
        }
    }
    init_buffer(st, window_ms, start_qp);

    const bool controlled = p.type != 0;
    ops->picture_done = controlled ? rc_picture_done : const_picture_done;
    ops->picture_qp = controlled ? rc_picture_qp : const_picture_qp;
    ops->mb_qp = controlled ? rc_mb_qp : const_mb_qp;
    ops->update_segment = controlled ? rc_update_segment : const_update_segment;
    ops->drain = controlled ? rc_drain : const_drain;

    st->levels.clear();
    if (p.type == 1)
        for (int32_t pct : kVbrLevels) st->levels.push_back(st->buffer_target / 100 * pct);
    if (p.type == 2 || p.type == 3)
        for (int32_t pct : kCbrLevels) st->levels.push_back(st->buffer_target / 100 * pct);
    return 0;
}

int32_t rc_set_bitrate(rc_ops* ops, int32_t kbps) {
    rc_state* st = ops->state;
    if (!st) return -1;
    st->bitrate = std::clamp(kbps, kMinKbps, kMaxKbps);
    st->model.budget = frame_budget(st->bitrate, st->frame_rate);
    st->buffer_target = int64_t(st->half_window) * st->bitrate / 8;
    return 0;
}

}  // namespace

rc_params rc_params_from(const orvh_enc_params& p) {
    return rc_params{p.rc_type,           p.rc_kbps,       p.rc_qp_intra,     p.rc_qp_modulation,
                     p.rc_scene_detect,   p.rc_qp_delta_p, p.rc_qp_delta_b,   p.rc_auto_qp,
                     p.rc_qp_max,         p.rc_qp_min,     p.rc_cbr_delay_ms, p.rc_vbr_delay_ms,
                     p.frame_rate_x10000, p.rc_mb_update};
}

int32_t rc_create(rc_ops* ops, const preanalysis_state* preanalysis, const rc_params& params,
                  int32_t width, int32_t height, int32_t interlace_mode, int32_t keyframes,
                  int32_t bframes) {
    *ops = rc_ops{};
    rc_state* st = new (std::nothrow) rc_state{};
    if (!st) return CODEC_ERR_NO_MEMORY;
    st->width = width;
    st->height = height;
    st->preanalysis = preanalysis;
    *ops = rc_ops{rc_new_picture,     rc_scene_flag,   rc_fade_flag, nullptr,        nullptr,
                  rc_begin_segment,   rc_free_segment, nullptr,      nullptr,        nullptr,
                  rc_release_picture, rc_configure,    rc_destroy,   rc_set_bitrate, st};
    ops->luma_counts = rc_luma_counts;
    return rc_configure(ops, params, interlace_mode, keyframes, bframes);
}

int32_t rc_intra_qp_cap(int32_t qp, int32_t* out, rc_segment* seg) {
    if (qp <= 37) {
        *out = qp;
        return 0;
    }
    *out = 37;
    seg->qp_sum += 37 - qp;
    return 1;
}

int32_t clamp_qp(int32_t qp) { return std::min(kQpMax, std::max(kQpMin, qp)); }

int64_t rc_bits_at_qp(int64_t bits, int32_t qp, int32_t to_qp) {
    // 2^(-k/6) in Q10.
    static constexpr int64_t kSixth[6] = {1024, 912, 813, 724, 645, 575};
    const int32_t d = std::clamp(to_qp - qp, -51, 51);
    if (d < 0) return ((bits << (-d / 6)) << 10) / kSixth[-d % 6];
    return ((bits * kSixth[d % 6]) >> 10) >> (d / 6);
}

rc_drop rc_must_drop(const rc_state* st, const rc_picture* next) {
    if (st->type != 1 || st->last_p_bits_per_cost <= 0) return rc_drop::code;
    if (st->pictures_seen < int64_t(pictures_in_two_seconds(st) / 2)) return rc_drop::code;
    int64_t per_cost = st->last_p_bits_per_cost;
    for (const rc_written& w : st->recent) per_cost = std::max(per_cost, w.p_bits_per_cost);
    const int64_t at_highest = (per_cost * picture_cost(st, next)) >> 8;
    // The window the next picture closes: the pictures kept plus it.
    const int64_t allowed =
        int64_t(st->bitrate) * 1000 * int64_t(pictures_in_two_seconds(st)) * 10000 / st->frame_rate;
    if (st->current_qp >= highest_qp(st)) {
        // One picture alone overruns the window, so dropping others cannot
        // bring it under the target, and dropping them all would freeze the
        // picture for good: one is coded whenever the debt is paid off.
        if (at_highest > allowed)
            return st->debt_bits > 0 ? rc_drop::drop : rc_drop::code_over_window;
        return st->recent_sum + at_highest > allowed ? rc_drop::drop : rc_drop::code;
    }
    // Below the highest QP the rate control still has its own lever; but it
    // moves a few steps a picture, so within 6 of the top a picture at the
    // QP reached that would take the window more than 10 % over is dropped
    // all the same. There the last P picture is the estimate: the window's
    // largest would drop pictures the rate control is still taming.
    if (st->current_qp < highest_qp(st) - 6) return rc_drop::code;
    const int64_t at_current = rc_bits_at_qp(
        (st->last_p_bits_per_cost * picture_cost(st, next)) >> 8, highest_qp(st), st->current_qp);
    return st->recent_sum + at_current > allowed + allowed / 10 ? rc_drop::drop : rc_drop::code;
}

void rc_count_drop(rc_state* st, rc_drop decision) {
    if (decision == rc_drop::drop) ++st->stat_dropped;
    if (decision == rc_drop::code_over_window) ++st->stat_over_window;
}

void rc_fill_stats(const rc_state* st, orvh_enc_rate_stats* out) {
    out->pictures = st->stat_pictures;
    out->pictures_dropped = st->stat_dropped;
    out->pictures_over_window = st->stat_over_window;
    out->pictures_at_max_qp = st->stat_at_max_qp;
    out->pictures_at_min_qp = st->stat_at_min_qp;
    out->bits = st->stat_bits;
    out->over_target_at_max_qp =
        st->fullness > st->buffer_target && st->current_qp >= kQpMax ? 1 : 0;
}

int32_t rc_qp_from_bits(int32_t x) {
    if (x < 16) return 43;
    if (x >= 270) {
        int32_t q = 16;
        for (int32_t t : {308, 342, 383, 436, 477, 525}) q -= x > t;
        return q;
    }
    // Upper ends of the ranges of QP 42, 41, ..., 17.
    static constexpr int32_t kUpper[] = {16,  17,  19,  21,  23,  26,  28,  31, 34,
                                         38,  42,  48,  52,  58,  66,  74,  84, 99,
                                         109, 125, 144, 164, 185, 217, 238, 269};
    int32_t i = 0;
    while (x > kUpper[i]) ++i;
    return 42 - i;
}

int32_t rc_qp_correction(int32_t x, int32_t k) {
    int32_t c;
    if (x < 200) {
        c = ((200 - x) >> 4) + 10;
    } else {
        c = 9;
        for (int32_t t : {300, 400, 720, 790, 840}) c -= x > t;
    }
    return saturate32((int64_t(k) * c + 64) >> 7);
}

int64_t rc_target_bytes(const rc_state* st, int32_t type) {
    const rc_model& m = st->model;
    const int64_t i_share = 2048 - m.p_share - m.b_share;
    const int64_t w_all =
        std::max<int64_t>((int64_t(m.p_share) * m.p_weight + int64_t(m.b_share) * m.b_weight +
                           i_share * 2048 + 1024) /
                              2048,
                          1);
    const int64_t n = (w_all / 2 + 4194304) / w_all;
    int64_t w = n;
    if (type == RC_P) w = (n * m.p_weight + 1024) / 2048;
    if (type == RC_B) w = (n * m.b_weight + 1024) / 2048;
    const int64_t target =
        m.budget > 32768 ? ((m.budget + 1024) / 2048) * w : (m.budget * w + 1024) / 2048;
    // An I picture gets at most what the buffer window holds: at low
    // picture rates its share of the window is more than half a second.
    return type == RC_I && st->buffer_target > 0 ? std::min(target, st->buffer_target) : target;
}

int32_t rc_opening_qp(const rc_state* st, int32_t activity) {
    const int64_t mbs = std::max(st->mb_count(), 1);
    int64_t at_34 = mbs * (80 + 4 * int64_t(std::max(activity, 0))) / 10;
    if (field_coding(st->interlace_mode)) at_34 += at_34 / 2;
    const int64_t target = 8 * rc_target_bytes(st, RC_I);
    for (int32_t qp = kQpMin; qp < kQpMax; ++qp)
        if (rc_bits_at_qp(at_34, 34, qp) <= target) return qp;
    return kQpMax;
}

int32_t rc_model_qp(const rc_state* st, int32_t activity) {
    int32_t bpm = intra_bits_per_mb(st);
    int32_t k;
    if (field_coding(st->interlace_mode)) {
        bpm += bpm / 2;
        k = ((activity * 920) >> 10) - 180;
    } else {
        k = ((activity * 980) >> 10) - 180;
    }
    return clamp_qp(rc_qp_from_bits(bpm) + rc_qp_correction(bpm, k));
}

void rc_split_statistics(rc_histogram* h) {
    if (h->split_done) return;
    int64_t cnt[257], sum[257];
    cnt[0] = sum[0] = 0;
    for (int v = 0; v < 256; ++v) {
        cnt[v + 1] = cnt[v] + h->counts[v];
        sum[v + 1] = sum[v] + int64_t(h->counts[v]) * v;
    }
    const int64_t total = cnt[256];
    int64_t* s = h->split;
    const int64_t n = total + 1;
    const int64_t t0 = sum[256] / n;
    const int64_t n_low = cnt[t0 + 1] + 1;
    const int64_t t1 = sum[t0 + 1] / n_low;
    const int64_t n_up = total - cnt[t0] + 1;
    const int64_t t2 = (sum[256] - sum[t0]) / n_up;
    s[0] = n;
    s[1] = t0;
    s[2] = n_low;
    s[3] = t1;
    s[4] = cnt[t1 + 1] + 1;
    s[5] = sum[t1 + 1] / s[4];
    s[6] = cnt[t0 + 1] - cnt[t1] + 1;
    s[7] = (sum[t0 + 1] - sum[t1]) / s[6];
    s[8] = n_up;
    s[9] = t2;
    s[10] = cnt[t2 + 1] - cnt[t0] + 1;
    s[11] = (sum[t2 + 1] - sum[t0]) / s[10];
    s[12] = total - cnt[t2] + 1;
    s[13] = (sum[256] - sum[t2]) / s[12];
    s[14] = sum[256] - n * t0;
    s[15] = sum[t0 + 1] - n_low * t1;
    s[16] = (sum[256] - sum[t0]) - n_up * t2;
    h->split_done = true;
}

void rc_luma_counts(const rc_state* st, const uint8_t* luma, int32_t stride, uint32_t counts[256]) {
    std::fill(counts, counts + 256, 0u);
    if (st->height <= 32 || !luma) return;
    // Four partial histograms, so that runs of equal samples do not wait on
    // one counter.
    uint32_t part[4][256] = {};
    for (int32_t y = 0; y < st->height - 32; ++y) {
        const uint8_t* row = luma + ptrdiff_t(y) * stride;
        int32_t x = 0;
        for (; x + 4 <= st->width; x += 4) {
            ++part[0][row[x]];
            ++part[1][row[x + 1]];
            ++part[2][row[x + 2]];
            ++part[3][row[x + 3]];
        }
        for (; x < st->width; ++x) ++part[0][row[x]];
    }
    for (int v = 0; v < 256; ++v) counts[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
}

int32_t rc_histogram_result(rc_state* st, rc_histogram* h, const uint8_t* luma, int32_t stride) {
    uint32_t counts[256];
    rc_luma_counts(st, luma, stride, counts);
    return histogram_compare(st, h, counts);
}

}  // namespace vcodec
