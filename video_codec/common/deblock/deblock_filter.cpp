#include "video_codec/common/deblock/deblock_filter.h"

#include <cstdlib>
#include <mutex>

#include "video_codec/common/cpu_flags.h"
#include "video_codec/common/deblock/deblock_tables.h"
#include "video_codec/common/deblock/x86/deblock_sse2.h"

namespace vcodec {

namespace {

inline int clip3(int lo, int hi, int x) { return x < lo ? lo : (x > hi ? hi : x); }
inline uint8_t clip_pixel(int x) { return (uint8_t)clip3(0, 255, x); }

// Each line filter gets q0 and the step `xs` from one sample to the next
// across the edge (1 for a vertical edge, the stride for a horizontal one).

// Threshold test of clause 8.7.2: |p0 - q0| < alpha, |p1 - p0| < beta,
// |q1 - q0| < beta, as the sign of the AND of the three differences.
inline bool line_passes(int p1, int p0, int q0, int q1, int alpha, int beta) {
    return ((std::abs(p0 - q0) - alpha) & (std::abs(p1 - p0) - beta) & (std::abs(q1 - q0) - beta)) <
           0;
}

inline void luma_normal_line(uint8_t* q, int xs, int alpha, int beta, int tc0) {
    int p2 = q[-3 * xs], p1 = q[-2 * xs], p0 = q[-xs];
    int q0 = q[0], q1 = q[xs], q2 = q[2 * xs];
    if (!line_passes(p1, p0, q0, q1, alpha, beta)) return;
    bool ap = std::abs(p2 - p0) < beta;
    bool aq = std::abs(q2 - q0) < beta;
    int tc = tc0 + (ap ? 1 : 0) + (aq ? 1 : 0);
    int delta = clip3(-tc, tc, (4 * (q0 - p0) + (p1 - q1) + 4) >> 3);
    q[-xs] = clip_pixel(p0 + delta);
    q[0] = clip_pixel(q0 - delta);
    int avg = (p0 + q0 + 1) >> 1;
    if (ap) q[-2 * xs] = (uint8_t)(p1 + clip3(-tc0, tc0, (p2 + avg - 2 * p1) >> 1));
    if (aq) q[xs] = (uint8_t)(q1 + clip3(-tc0, tc0, (q2 + avg - 2 * q1) >> 1));
}

inline void luma_strong_line(uint8_t* q, int xs, int alpha, int beta) {
    int p3 = q[-4 * xs], p2 = q[-3 * xs], p1 = q[-2 * xs], p0 = q[-xs];
    int q0 = q[0], q1 = q[xs], q2 = q[2 * xs], q3 = q[3 * xs];
    if (!line_passes(p1, p0, q0, q1, alpha, beta)) return;
    bool small_step = std::abs(p0 - q0) < ((alpha >> 2) + 2);
    if (small_step && std::abs(p2 - p0) < beta) {
        q[-xs] = (uint8_t)((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        q[-2 * xs] = (uint8_t)((p2 + p1 + p0 + q0 + 2) >> 2);
        q[-3 * xs] = (uint8_t)((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        q[-xs] = (uint8_t)((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (small_step && std::abs(q2 - q0) < beta) {
        q[0] = (uint8_t)((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        q[xs] = (uint8_t)((p0 + q0 + q1 + q2 + 2) >> 2);
        q[2 * xs] = (uint8_t)((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        q[0] = (uint8_t)((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

inline void chroma_normal_line(uint8_t* q, int xs, int alpha, int beta, int tc0) {
    int p1 = q[-2 * xs], p0 = q[-xs], q0 = q[0], q1 = q[xs];
    if (!line_passes(p1, p0, q0, q1, alpha, beta)) return;
    int tc = tc0 + 1;
    int delta = clip3(-tc, tc, (4 * (q0 - p0) + (p1 - q1) + 4) >> 3);
    q[-xs] = clip_pixel(p0 + delta);
    q[0] = clip_pixel(q0 - delta);
}

inline void chroma_strong_line(uint8_t* q, int xs, int alpha, int beta) {
    int p1 = q[-2 * xs], p0 = q[-xs], q0 = q[0], q1 = q[xs];
    if (!line_passes(p1, p0, q0, q1, alpha, beta)) return;
    q[-xs] = (uint8_t)((2 * p1 + p0 + q1 + 2) >> 2);
    q[0] = (uint8_t)((2 * q1 + q0 + p1 + 2) >> 2);
}

// One edge of `lines` lines starting at `pix` (q0 of the first line); `ys`
// steps along the edge. Each bS byte covers lines / 4 lines.
template <bool kLuma>
void normal_edge(uint8_t* pix, int xs, int ys, int lines, const uint8_t* pair, bs_word word) {
    int alpha = alpha_table[pair[0]];
    int beta = beta_table[pair[1]];
    int per_byte = lines / 4;
    for (int j = 0; j < 4; ++j) {
        int b = (int)((word >> (8 * j)) & 0xff);
        if (b == 0) continue;
        if (b > 3) b = 3;
        int tc0 = tc0_table[pair[0] * 4 + b];
        uint8_t* q = pix + j * per_byte * ys;
        for (int l = 0; l < per_byte; ++l, q += ys) {
            if (kLuma)
                luma_normal_line(q, xs, alpha, beta, tc0);
            else
                chroma_normal_line(q, xs, alpha, beta, tc0);
        }
    }
}

template <bool kLuma>
void strong_edge(uint8_t* pix, int xs, int ys, int lines, const uint8_t* pair) {
    int alpha = alpha_table[pair[0]];
    int beta = beta_table[pair[1]];
    for (int l = 0; l < lines; ++l, pix += ys) {
        if (kLuma)
            luma_strong_line(pix, xs, alpha, beta);
        else
            chroma_strong_line(pix, xs, alpha, beta);
    }
}

}  // namespace

void filter_luma_vert_strong(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    strong_edge<true>(pix, 1, stride, 16, idx);
}

// Edges are filtered in increasing offset: each works on the output of the
// one before, which is part of the result.
void filter_luma_vert_normal(uint8_t* pix, int32_t stride, const uint8_t* idx, const bs_word* bs) {
    for (int k = 0; k < 4; ++k) {
        if (bs[k] == 0) continue;
        normal_edge<true>(pix + 4 * k, 1, stride, 16, k == 0 ? idx : idx + 2, bs[k]);
    }
}

void filter_luma_horz_strong(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    strong_edge<true>(pix, stride, 1, 16, idx);
}

void filter_luma_horz_normal(uint8_t* pix, int32_t stride, const uint8_t* idx, const bs_word* bs) {
    for (int k = 0; k < 4; ++k) {
        if (bs[k] == 0) continue;
        normal_edge<true>(pix + 4 * k * stride, stride, 1, 16, k == 0 ? idx : idx - 2, bs[k]);
    }
}

void filter_chroma_vert_strong(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    strong_edge<false>(pix, 1, stride, 8, idx);
}

void filter_chroma_horz_strong(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    strong_edge<false>(pix, stride, 1, 8, idx);
}

void filter_chroma_horz_normal(uint8_t* pix, int32_t stride, const uint8_t* idx,
                               const bs_word* bs) {
    for (int k = 0; k < 2; ++k) {
        if (bs[k] == 0) continue;
        normal_edge<false>(pix + 4 * k * stride, stride, 1, 8, k == 0 ? idx : idx - 2, bs[k]);
    }
}

void filter_chroma_vert_normal(uint8_t* pix, int32_t stride, const uint8_t* idx,
                               const bs_word* bs) {
    for (int k = 0; k < 2; ++k) {
        if (bs[k] == 0) continue;
        normal_edge<false>(pix + 4 * k, 1, stride, 8, k == 0 ? idx : idx + 2, bs[k]);
    }
}

void filter_luma_vert_strong_half(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    strong_edge<true>(pix, 1, stride, 8, idx);
}

void filter_luma_vert_normal_half(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                  const bs_word* bs) {
    if (bs[0] == 0) return;
    normal_edge<true>(pix, 1, stride, 8, idx, bs[0]);
}

void filter_chroma_vert_strong_half(uint8_t* pix, int32_t stride, const uint8_t* idx) {
    strong_edge<false>(pix, 1, stride, 4, idx);
}

void filter_chroma_vert_normal_half(uint8_t* pix, int32_t stride, const uint8_t* idx,
                                    const bs_word* bs) {
    if (bs[0] == 0) return;
    normal_edge<false>(pix, 1, stride, 4, idx, bs[0]);
}

void filter_chroma_horz_normal_pair(uint8_t* cb, uint8_t* cr, int32_t stride, const uint8_t* idx,
                                    const bs_word* bs) {
    filter_chroma_horz_normal(cb, stride, idx, bs);
    filter_chroma_horz_normal(cr, stride, idx, bs);
}

void filter_chroma_vert_normal_pair(uint8_t* cb, uint8_t* cr, int32_t stride, const uint8_t* idx,
                                    const bs_word* bs) {
    filter_chroma_vert_normal(cb, stride, idx, bs);
    filter_chroma_vert_normal(cr, stride, idx, bs);
}

namespace {

constexpr deblock_filters kPortable = {
    filter_luma_vert_strong,        filter_luma_vert_normal,        filter_luma_horz_strong,
    filter_luma_horz_normal,        filter_chroma_vert_strong,      filter_chroma_horz_strong,
    filter_chroma_horz_normal,      filter_chroma_vert_normal,      filter_luma_vert_strong_half,
    filter_luma_vert_normal_half,   filter_chroma_vert_strong_half, filter_chroma_vert_normal_half,
    filter_chroma_horz_normal_pair, filter_chroma_vert_normal_pair,
};

std::once_flag install_once;

}  // namespace

deblock_filters deblock_filter_table = kPortable;

void deblock_filters_init(uint32_t cpu_flags, deblock_filters* table) {
    *table = kPortable;
    if (cpu_flags & CPU_SSE2) {
        table->luma_vert_strong = filter_luma_vert_strong_sse2;
        table->luma_vert_normal = filter_luma_vert_normal_sse2;
        table->luma_horz_normal = filter_luma_horz_normal_sse2;
        table->chroma_horz_normal = filter_chroma_horz_normal_sse2;
        table->chroma_vert_normal = filter_chroma_vert_normal_sse2;
        table->luma_vert_normal_half = filter_luma_vert_normal_half_sse2;
        table->luma_horz_strong = filter_luma_horz_strong_sse2;
        table->chroma_horz_strong = filter_chroma_horz_strong_sse2;
        table->chroma_vert_strong = filter_chroma_vert_strong_sse2;
        table->luma_vert_strong_half = filter_luma_vert_strong_half_sse2;
        table->chroma_vert_strong_half = filter_chroma_vert_strong_half_sse2;
        table->chroma_vert_normal_half = filter_chroma_vert_normal_half_sse2;
        table->chroma_horz_normal_pair = filter_chroma_horz_normal_pair_sse2;
        table->chroma_vert_normal_pair = filter_chroma_vert_normal_pair_sse2;
    }
}

void deblock_install_simd_filters(uint32_t cpu_flags) {
    std::call_once(install_once,
                   [cpu_flags] { deblock_filters_init(cpu_flags, &deblock_filter_table); });
}

}  // namespace vcodec
