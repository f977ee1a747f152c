// An independent, per-sample formulation of the H.264 deblocking process
// (clause 8.7) for frame and field pictures without MBAFF, written straight
// from the clause's equations for the tests to compare against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "video_codec/common/codec_types.h"
#include "video_codec/common/deblock/deblock.h"
#include "video_codec/common/deblock/deblock_tables.h"

namespace vcodec {

namespace ref8_7 {

inline int Clip3(int x, int y, int z) { return z < x ? x : (z > y ? y : z); }

// Clause 8.7.2.3 / 8.7.2.4 on one line of samples: p[i] and q[i] are
// addresses of p_i and q_i. chromaEdgeFlag, bS, indexA, indexB as in the clause.
inline void filter_line(uint8_t* const p[4], uint8_t* const q[4], bool chromaEdgeFlag, int bS,
                        int indexA, int indexB) {
    int p0 = *p[0], p1 = *p[1], q0 = *q[0], q1 = *q[1];
    int p2 = chromaEdgeFlag ? 0 : *p[2];
    int q2 = chromaEdgeFlag ? 0 : *q[2];
    int alpha = alpha_table[indexA];  // alpha' x (1 << (BitDepth - 8)), 8-bit
    int beta = beta_table[indexB];
    bool filterSamplesFlag = bS != 0 && std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta &&
                             std::abs(q1 - q0) < beta;
    if (!filterSamplesFlag) return;
    int ap = std::abs(p2 - p0);
    int aq = std::abs(q2 - q0);
    if (bS < 4) {
        int tC0 = tc0_table[indexA * 4 + bS];
        int tC = chromaEdgeFlag ? tC0 + 1 : tC0 + ((ap < beta) ? 1 : 0) + ((aq < beta) ? 1 : 0);
        int delta = Clip3(-tC, tC, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
        int np0 = Clip3(0, 255, p0 + delta);
        int nq0 = Clip3(0, 255, q0 - delta);
        if (!chromaEdgeFlag && ap < beta)
            *p[1] = (uint8_t)(p1 + Clip3(-tC0, tC0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
        if (!chromaEdgeFlag && aq < beta)
            *q[1] = (uint8_t)(q1 + Clip3(-tC0, tC0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
        *p[0] = (uint8_t)np0;
        *q[0] = (uint8_t)nq0;
        return;
    }
    int p3 = chromaEdgeFlag ? 0 : *p[3];
    int q3 = chromaEdgeFlag ? 0 : *q[3];
    bool small = std::abs(p0 - q0) < ((alpha >> 2) + 2);
    if (!chromaEdgeFlag && ap < beta && small) {
        *p[0] = (uint8_t)((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        *p[1] = (uint8_t)((p2 + p1 + p0 + q0 + 2) >> 2);
        *p[2] = (uint8_t)((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        *p[0] = (uint8_t)((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (!chromaEdgeFlag && aq < beta && small) {
        *q[0] = (uint8_t)((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        *q[1] = (uint8_t)((p0 + q0 + q1 + q2 + 2) >> 2);
        *q[2] = (uint8_t)((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        *q[0] = (uint8_t)((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

// Filters one line across an edge: q0 at (x, y) of a plane, the edge vertical
// (p_i at x - 1 - i) or horizontal (p_i at y - 1 - i).
inline void filter_at(uint8_t* plane, int stride, int x, int y, bool vertical, bool chroma, int bS,
                      int indexA, int indexB) {
    uint8_t* p[4];
    uint8_t* q[4];
    for (int i = 0; i < 4; ++i) {
        // Chroma reads only p0, p1, q0, q1; the others point at q0 to stay
        // inside the plane.
        int ii = (chroma && i > 1) ? 0 : i;
        if (vertical) {
            p[i] = plane + (ptrdiff_t)y * stride + x - 1 - ii;
            q[i] = plane + (ptrdiff_t)y * stride + x + ii;
        } else {
            p[i] = plane + (ptrdiff_t)(y - 1 - ii) * stride + x;
            q[i] = plane + (ptrdiff_t)(y + ii) * stride + x;
        }
    }
    filter_line(p, q, chroma, bS, indexA, indexB);
}

// What the reference needs of a picture.
struct picture_view {
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
    int stride_y;
    int stride_c;
    int width_mbs;
    int height_mbs;
    const mb_info* mbs;
    const int32_t* ids_p_l0;  // index -1 readable
    const int32_t* ids_b_l0;
    const int32_t* ids_b_l1;
    int cb_qp_offset;
    int cr_qp_offset;
    int field_pic;
};

// The pictures a block refers to and the vectors it uses, list by list.
struct block_refs {
    int n = 0;
    int32_t pic[2];
    packed_mv mv[2];
};

inline block_refs refs_of(const picture_view& v, const mb_info* m, int blk4) {
    block_refs r;
    int b8 = 2 * (blk4 / 8) + (blk4 % 4) / 2;
    bool b = (m->slice_num & 1) != 0;
    if (m->ref_idx_l0[b8] >= 0) {
        r.pic[r.n] = (b ? v.ids_b_l0 : v.ids_p_l0)[m->ref_idx_l0[b8]];
        r.mv[r.n++] = m->mv_l0[blk4];
    }
    if (b && m->ref_idx_l1[b8] >= 0) {
        r.pic[r.n] = v.ids_b_l1[m->ref_idx_l1[b8]];
        r.mv[r.n++] = m->mv_l1[blk4];
    }
    return r;
}

inline bool mv_far(const picture_view& v, packed_mv a, packed_mv b) {
    int limit = v.field_pic ? 2 : 4;  // in quarter field samples for field pictures
    return std::abs(mv_x(a) - mv_x(b)) >= 4 || std::abs(mv_y(a) - mv_y(b)) >= limit;
}

// Clause 8.7.2.1 for the samples p0 (in block pb of MB P) and q0 (in block qb
// of MB Q), mixedModeEdgeFlag 0.
inline int derive_bs(const picture_view& v, const mb_info* P, int pb, const mb_info* Q, int qb,
                     bool mbEdge, bool verticalEdge) {
    if (P->intra || Q->intra) {
        if (mbEdge && (verticalEdge || !v.field_pic)) return 4;
        return 3;
    }
    if (((P->coded_bits >> pb) & 1) || ((Q->coded_bits >> qb) & 1)) return 2;
    block_refs a = refs_of(v, P, pb);
    block_refs b = refs_of(v, Q, qb);
    if (a.n != b.n) return 1;
    std::vector<int32_t> sa(a.pic, a.pic + a.n), sb(b.pic, b.pic + b.n);
    std::sort(sa.begin(), sa.end());
    std::sort(sb.begin(), sb.end());
    if (sa != sb) return 1;
    if (a.n == 1) return mv_far(v, a.mv[0], b.mv[0]) ? 1 : 0;
    if (a.n == 0) return 0;
    if (a.pic[0] != a.pic[1]) {
        // Compare the vectors used for the same picture.
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                if (a.pic[i] == b.pic[j] && mv_far(v, a.mv[i], b.mv[j])) return 1;
        return 0;
    }
    bool straight = mv_far(v, a.mv[0], b.mv[0]) || mv_far(v, a.mv[1], b.mv[1]);
    bool crossed = mv_far(v, a.mv[0], b.mv[1]) || mv_far(v, a.mv[1], b.mv[0]);
    return (straight && crossed) ? 1 : 0;
}

inline const slice_filter_rec* rec_of(const slice_filter_rec* recs, int num, int single,
                                      int slice_num) {
    if (slice_num < 0) return nullptr;
    if (single) return &recs[0];
    return (slice_num >> 1) < num ? &recs[slice_num >> 1] : nullptr;
}

// Deblocks the whole picture MB by MB in address order (clause 8.7): luma
// vertical edges left to right, luma horizontal edges top to bottom, then the
// same for Cb and for Cr. MBs without a usable slice record are skipped and
// so are the edges they share.
inline void deblock_picture(const picture_view& v, const slice_filter_rec* recs, int num,
                            int single) {
    int W = v.width_mbs;
    for (int addr = 0; addr < W * v.height_mbs; ++addr) {
        const mb_info* Q = &v.mbs[addr];
        const slice_filter_rec* rec = rec_of(recs, num, single, Q->slice_num);
        if (!rec || rec->disable_deblocking_filter_idc == 1) continue;
        int mbx = addr % W, mby = addr / W;
        auto usable = [&](const mb_info* n) {
            if (n->slice_num < 0) return false;
            return rec->disable_deblocking_filter_idc != 2 || n->slice_num == Q->slice_num;
        };
        const mb_info* A = (mbx > 0 && usable(&v.mbs[addr - 1])) ? &v.mbs[addr - 1] : nullptr;
        const mb_info* B = (mby > 0 && usable(&v.mbs[addr - W])) ? &v.mbs[addr - W] : nullptr;
        for (int plane = 0; plane < 3; ++plane) {
            bool chroma = plane > 0;
            int size = chroma ? 8 : 16;
            uint8_t* base = plane == 0 ? v.y : (plane == 1 ? v.cb : v.cr);
            int stride = chroma ? v.stride_c : v.stride_y;
            int x0 = mbx * size, y0 = mby * size;
            auto qp_of = [&](const mb_info* m) {
                if (!chroma) return (int)m->mb_qp;
                int off = plane == 1 ? v.cb_qp_offset : v.cr_qp_offset;
                return (int)qpc_table[Clip3(0, 51, m->mb_qp + off)];
            };
            for (int dir = 0; dir < 2; ++dir) {
                bool vertical = dir == 0;
                for (int e = 0; e < size; e += 4) {
                    const mb_info* P = e == 0 ? (vertical ? A : B) : Q;
                    if (!P) continue;
                    // transform_size_8x8_flag leaves the luma edges at 4 and 12.
                    if (!chroma && Q->transform_8x8 && (e == 4 || e == 12)) continue;
                    int qPav = (qp_of(P) + qp_of(Q) + 1) >> 1;
                    int indexA = Clip3(0, 51, qPav + rec->filter_offset_a);
                    int indexB = Clip3(0, 51, qPav + rec->filter_offset_b);
                    for (int k = 0; k < size; ++k) {
                        // The bS of a chroma sample is that of the luma sample
                        // at twice its coordinates.
                        int le = chroma ? 2 * e : e, lk = chroma ? 2 * k : k;
                        int qx = vertical ? le : lk, qy = vertical ? lk : le;
                        int px = vertical ? (le == 0 ? 15 : le - 1) : lk;
                        int py = vertical ? lk : (le == 0 ? 15 : le - 1);
                        int qb = 4 * (qy / 4) + qx / 4, pb = 4 * (py / 4) + px / 4;
                        int bS = derive_bs(v, P, pb, Q, qb, e == 0, vertical);
                        int x = x0 + (vertical ? e : k), y = y0 + (vertical ? k : e);
                        filter_at(base, stride, x, y, vertical, chroma, bS, indexA, indexB);
                    }
                }
            }
        }
    }
}

}  // namespace ref8_7

}  // namespace vcodec
