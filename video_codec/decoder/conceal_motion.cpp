// Motion concealment of P pictures: a hole is predicted from the picture
// completed last, moved by the vectors of the macroblocks just above and
// below it, each continued into the hole over a reach that shrinks as the
// motion grows and fading towards no motion at the far edge.
#include <algorithm>
#include <cstdlib>

#include "video_codec/common/predict/dsp.h"
#include "video_codec/decoder/conceal.h"

namespace vcodec {

namespace {

struct vec {
    int x, y;
};

vec unpack(packed_mv v) { return {mv_x(v), mv_y(v)}; }
packed_mv pack(vec v) { return mv_pack(v.x, v.y); }

// (p + q + 1) / 2 per component, truncating toward zero.
vec average(vec p, vec q) { return {(p.x + q.x + 1) / 2, (p.y + q.y + 1) / 2}; }
int distance(vec p, vec q) { return std::abs(p.x - q.x) + std::abs(p.y - q.y); }
int median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }
// v scaled by num / den, rounded, truncating toward zero.
vec scaled(vec v, int num, int den) {
    return {(v.x * num + den / 2) / den, (v.y * num + den / 2) / den};
}

// The list-0 vector of a macroblock's 4x4 block; intra macroblocks keep no
// motion of their own.
vec block_vector(const mb_info& mb, int block) {
    if (mb.intra || mb.mv_l0 == nullptr) return {0, 0};
    return unpack(mb.mv_l0[block]);
}

// Smooths the edge vectors `v` of one side of the columns c0 .. c0 + nx - 1
// and derives their reaches; `row` is the neighbouring macroblock row.
void smooth_side(conceal_state* state, const mb_info* mbs, int row, int c0, int nx, bool available,
                 packed_mv* v, uint8_t* reach) {
    if (!available || nx < 2) {
        std::fill(reach + c0, reach + c0 + nx, static_cast<uint8_t>(5));
        return;
    }
    const mb_info* nb = mbs + row * state->mb_cols + c0;
    auto inter = [&](int i) { return nb[i].intra == 0; };
    auto in = [&](int i) { return unpack(v[c0 + i]); };
    packed_mv* s = state->smooth_mv.data() + c0;
    s[0] = pack(average(in(0), in(1)));
    s[nx - 1] = pack(average(in(nx - 1), in(nx - 2)));
    for (int i = 1; i < nx - 1; ++i) {
        if (inter(i - 1) || inter(i + 1)) {
            const vec a = in(i - 1), b = in(i), c = in(i + 1);
            s[i] = mv_pack(median3(a.x, b.x, c.x), median3(a.y, b.y, c.y));
        } else {
            s[i] = v[c0 + i];
        }
    }
    v[c0] = s[0];
    v[c0 + nx - 1] = s[nx - 1];
    reach[c0] = static_cast<uint8_t>(edge_reach(s[0]));
    reach[c0 + nx - 1] = static_cast<uint8_t>(edge_reach(s[nx - 1]));
    for (int i = 1; i < nx - 1; ++i) {
        const vec prev = unpack(s[i - 1]), own = unpack(s[i]), next = unpack(s[i + 1]);
        const bool prev_closer = distance(prev, own) < distance(next, own);
        const vec closer = prev_closer ? prev : next;
        vec out = distance(closer, own) < 4 && inter(i) ? own : average(own, closer);
        if (!inter(i) && inter(i - 1) != inter(i + 1))
            out = average(unpack(s[inter(i - 1) ? i - 1 : i + 1]), {0, 0});
        v[c0 + i] = pack(out);
        reach[c0 + i] = static_cast<uint8_t>(edge_reach(v[c0 + i]));
    }
}

// Predicts the column of `rows` macroblocks at (x, y) from src, the vector
// running from e0 in the first row to e1 in the last.
void mc_column(codec_picture* pic, const codec_picture* src, mb_info* mbs, int cols, int qp, int x,
               int y, int rows, vec e0, vec e1) {
    const dsp_kernels& k = dsp_kernel_table;
    const int cw = src->width / 2, ch = src->height / 2;
    for (int r = 0; r < rows; ++r) {
        const vec v = rows == 1
                          ? average(e0, e1)
                          : vec{(e1.x * r + e0.x * (rows - 1 - r) + (rows - 1) / 2) / (rows - 1),
                                (e1.y * r + e0.y * (rows - 1 - r) + (rows - 1) / 2) / (rows - 1)};
        const int py = y + 16 * r;
        const int qx = 4 * x + v.x, qy = 4 * py + v.y;
        k.interp_luma(qx, qy, 16, 16, src->y, src->width, src->height, src->luma_stride,
                      pic->y + py * pic->luma_stride + x, pic->luma_stride);
        // A quarter luma sample is an eighth chroma sample: the same number.
        const int off = (py / 2) * pic->chroma_stride + x / 2;
        k.interp_chroma(qx, qy, 8, 8, src->u, cw, ch, src->chroma_stride, pic->u + off,
                        pic->chroma_stride);
        k.interp_chroma(qx, qy, 8, 8, src->v, cw, ch, src->chroma_stride, pic->v + off,
                        pic->chroma_stride);
        mark_as_concealed(&mbs[(py / 16) * cols + x / 16], qp, false, pack(v));
    }
    if (k.simd_end != nullptr) k.simd_end();
}

void copy_column(codec_picture* pic, const codec_picture* src, mb_info* mbs, int cols, int qp,
                 int x, int y, int rows) {
    if (rows <= 0) return;
    copy_mb_rect(pic, src, x, y, x, y + 16 * (rows - 1));
    for (int r = 0; r < rows; ++r) mark_as_concealed(&mbs[(y / 16 + r) * cols + x / 16], qp, false);
}

// The rectangle is whole macroblocks of the state's grid and of `pic`.
bool area_fits(const conceal_state* state, const codec_picture* pic, int x, int y, int w, int h) {
    return x >= 0 && y >= 0 && w > 0 && h > 0 && x % 16 == 0 && y % 16 == 0 && w % 16 == 0 &&
           h % 16 == 0 && x + w <= 16 * state->mb_cols && y + h <= 16 * state->mb_rows &&
           pic->width == 16 * state->mb_cols && pic->height == 16 * state->mb_rows &&
           state->top_mv.size() == static_cast<size_t>(state->mb_cols);
}

int conceal_p_rect(conceal_state* state, codec_picture* pic, const codec_picture* src, mb_info* mbs,
                   int qp, const conceal_area& a) {
    if (a.w <= 0 || a.h <= 0) return 0;
    estimate_edge_motion(state, pic, mbs, a.y > 0, a.y + a.h < src->height, a.x, a.y, a.w, a.h);
    apply_edge_motion(state, pic, src, mbs, qp, a.x, a.y, a.w, a.h);
    return (a.w / 16) * (a.h / 16);
}

}  // namespace

int edge_reach(packed_mv mv) {
    const int d = std::abs(mv_x(mv)) + std::abs(mv_y(mv));
    if (d <= 16) return 5;
    if (d <= 64) return 4;
    if (d <= 128) return 3;
    if (d <= 200) return 2;
    return 1;
}

int p_run_areas(int width, int xs, int ys, int xe, int ye, conceal_area out[3]) {
    const int h = ye - ys;  // rows of the run below its first row
    const int last = width - 16;
    int n = 0;
    if (ys == ye) {
        out[n++] = {xs, ys, xe - xs + 16, 16};
    } else if (xs == 0 && xe == last) {
        out[n++] = {0, ys, width, h + 16};
    } else if (xs == 0) {
        out[n++] = {0, ys, xe + 16, h + 16};
        out[n++] = {xe + 16, ys, width - xe - 16, h};
    } else if (xe == last) {
        out[n++] = {0, ys + 16, xs, h};
        out[n++] = {xs, ys, width - xs, h + 16};
    } else if (xs <= xe) {
        out[n++] = {0, ys + 16, xs, h};
        out[n++] = {xs, ys, xe + 16 - xs, h + 16};
        out[n++] = {xe + 16, ys, width - xe - 16, h};
    } else {
        out[n++] = {0, ys + 16, xe + 16, h};
        out[n++] = {xe + 16, ys + 16, xs - xe - 16, h - 16};
        out[n++] = {xs, ys, width - xs, h};
    }
    return n;
}

void edge_rows(int top_reach, int bottom_reach, int rows, int* top_rows, int* bottom_rows) {
    int t = top_reach, b = bottom_reach;
    if (t + b > rows) {
        t = (t * rows + (t + b) / 2) / (t + b);
        b = rows - t;
    }
    *top_rows = t;
    *bottom_rows = b;
}

void estimate_edge_motion(conceal_state* state, const codec_picture* pic, const mb_info* mbs,
                          bool upper, bool lower, int x, int y, int w, int h) {
    if (!area_fits(state, pic, x, y, w, h)) return;
    const int cols = state->mb_cols;
    const int c0 = x / 16, nx = w / 16;
    const int above = y / 16 - 1, below = (y + h) / 16;
    upper = upper && above >= 0;
    lower = lower && below < state->mb_rows;
    for (int c = c0; c < c0 + nx; ++c) {
        state->top_mv[c] = 0;
        state->bottom_mv[c] = 0;
        // Only neighbours decoded in this picture carry motion of their own.
        if (upper && state->entry(c, above) == pic)
            state->top_mv[c] = pack(block_vector(mbs[above * cols + c], 14));
        if (lower && state->entry(c, below) == pic)
            state->bottom_mv[c] = pack(block_vector(mbs[below * cols + c], 2));
    }
    smooth_side(state, mbs, above, c0, nx, upper, state->top_mv.data(), state->top_reach.data());
    smooth_side(state, mbs, below, c0, nx, lower, state->bottom_mv.data(),
                state->bottom_reach.data());
}

void apply_edge_motion(conceal_state* state, codec_picture* pic, const codec_picture* src,
                       mb_info* mbs, int qp, int x, int y, int w, int h) {
    if (!area_fits(state, pic, x, y, w, h) || src == nullptr || src == pic ||
        src->width != pic->width || src->height != pic->height)
        return;
    const int cols = state->mb_cols;
    const int ny = h / 16;
    for (int c = x / 16; c < (x + w) / 16; ++c) {
        const int xc = 16 * c;
        const vec vt = unpack(state->top_mv[c]), vb = unpack(state->bottom_mv[c]);
        const int t = state->top_reach[c], b = state->bottom_reach[c];
        if (vt.x == 0 && vt.y == 0 && vb.x == 0 && vb.y == 0) {
            copy_column(pic, src, mbs, cols, qp, xc, y, ny);
        } else if (t >= ny && b >= ny) {
            mc_column(pic, src, mbs, cols, qp, xc, y, ny, vt, vb);
        } else {
            int top_rows, bottom_rows;
            edge_rows(t, b, ny, &top_rows, &bottom_rows);
            mc_column(pic, src, mbs, cols, qp, xc, y, top_rows, vt, scaled(vt, ny - top_rows, ny));
            mc_column(pic, src, mbs, cols, qp, xc, y + 16 * (ny - bottom_rows), bottom_rows,
                      scaled(vb, ny - bottom_rows, ny), vb);
            copy_column(pic, src, mbs, cols, qp, xc, y + 16 * top_rows,
                        ny - top_rows - bottom_rows);
        }
    }
}

int conceal_p_picture(conceal_state* state, codec_picture* pic, mb_info* mbs,
                      const codec_picture* source, int qp) {
    const int cols = state->mb_cols, n = cols * state->mb_rows;
    if (source == nullptr || source == pic || source->width != pic->width ||
        source->height != pic->height || pic->width != 16 * cols ||
        pic->height != 16 * state->mb_rows)
        return 0;
    // Decoded macroblocks hold content of this picture; the lost ones still
    // show the source's until they are concealed.
    int lost = 0;
    for (int i = 0; i < n; ++i) {
        const bool decoded = mbs[i].slice_num >= 0;
        state->good_map[static_cast<size_t>(i)] =
            decoded ? pic : const_cast<codec_picture*>(source);
        lost += decoded ? 0 : 1;
    }
    int total = 0;
    for (int i = 0; i < n && lost > 0;) {
        if (mbs[i].slice_num >= 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end + 1 < n && mbs[end + 1].slice_num < 0) ++end;
        conceal_area areas[3];
        const int count = p_run_areas(pic->width, 16 * (i % cols), 16 * (i / cols),
                                      16 * (end % cols), 16 * (end / cols), areas);
        for (int a = 0; a < count; ++a)
            total += conceal_p_rect(state, pic, source, mbs, qp, areas[a]);
        i = end + 1;
    }
    std::fill(state->good_map.begin(), state->good_map.end(), pic);
    return total;
}

}  // namespace vcodec
