// Spatial concealment: lost rectangles rebuilt from the samples around them
// by grey fill, row or column repetition, or 16.16 fixed-point linear
// interpolation in one or two directions.
#include <algorithm>
#include <cstring>

#include "video_codec/decoder/conceal.h"

namespace vcodec {

const uint8_t interp_weights_luma[16][16] = {
    {32, 39, 46, 52, 60, 62, 63, 64, 64, 63, 62, 60, 52, 46, 39, 32},
    {25, 32, 38, 44, 51, 55, 58, 60, 60, 58, 55, 51, 44, 38, 32, 25},
    {18, 26, 32, 37, 42, 48, 52, 54, 54, 52, 48, 42, 37, 32, 26, 18},
    {12, 20, 27, 32, 36, 40, 43, 45, 45, 43, 40, 36, 32, 27, 20, 12},
    {4, 13, 22, 28, 32, 35, 38, 40, 40, 38, 35, 32, 28, 22, 13, 4},
    {2, 9, 16, 24, 29, 32, 34, 35, 35, 34, 32, 29, 24, 16, 9, 2},
    {1, 6, 12, 21, 26, 30, 32, 33, 33, 32, 30, 26, 21, 12, 6, 1},
    {0, 4, 10, 19, 24, 29, 31, 32, 32, 31, 29, 24, 19, 10, 4, 0},
    {0, 4, 10, 19, 24, 29, 31, 32, 32, 31, 29, 24, 19, 10, 4, 0},
    {1, 6, 12, 21, 26, 30, 32, 33, 33, 32, 30, 26, 21, 12, 6, 1},
    {2, 9, 16, 24, 29, 32, 34, 35, 35, 34, 32, 29, 24, 16, 9, 2},
    {4, 13, 22, 28, 32, 35, 38, 40, 40, 38, 35, 32, 28, 22, 13, 4},
    {12, 20, 27, 32, 36, 40, 43, 45, 45, 43, 40, 36, 32, 27, 20, 12},
    {18, 26, 32, 37, 42, 48, 52, 54, 54, 52, 48, 42, 37, 32, 26, 18},
    {25, 32, 38, 44, 51, 55, 58, 60, 60, 58, 55, 51, 44, 38, 32, 25},
    {32, 39, 46, 52, 60, 62, 63, 64, 64, 63, 62, 60, 52, 46, 39, 32},
};

const uint8_t interp_weights_chroma[8][8] = {
    {32, 44, 54, 60, 60, 54, 44, 32}, {20, 32, 40, 44, 44, 40, 32, 20},
    {10, 24, 32, 34, 34, 32, 24, 10}, {4, 20, 30, 32, 32, 30, 20, 4},
    {4, 20, 30, 32, 32, 30, 20, 4},   {10, 24, 32, 34, 34, 32, 24, 10},
    {20, 32, 40, 44, 44, 40, 32, 20}, {32, 44, 54, 60, 60, 54, 44, 32},
};

void conceal_state_init(conceal_state* state, int width, int height) {
    state->mb_cols = width / 16;
    state->mb_rows = height / 16;
    state->good_map.assign(static_cast<size_t>(state->mb_cols * state->mb_rows), nullptr);
    state->line_acc.assign(static_cast<size_t>(width), 0);
    state->line_step.assign(static_cast<size_t>(width), 0);
    const size_t cols = static_cast<size_t>(state->mb_cols);
    state->top_mv.assign(cols, 0);
    state->bottom_mv.assign(cols, 0);
    state->smooth_mv.assign(cols, 0);
    state->top_reach.assign(cols, 5);
    state->bottom_reach.assign(cols, 5);
    state->last_picture = nullptr;
}

namespace {

// One plane of the picture with the rectangle scaled to it (luma: 1, chroma: 2).
struct plane_rect {
    uint8_t* base;
    int stride;
    int x, y, w, h;
    int step_scale;  // chroma steps are twice the luma ones over half the samples
    uint8_t* at(int col, int row) const { return base + row * stride + col; }
};

int plane_count(const codec_picture* pic) { return pic->u && pic->v ? 3 : 1; }

plane_rect plane_of(const codec_picture* pic, int plane, int x, int y, int w, int h) {
    if (plane == 0) return {pic->y, pic->luma_stride, x, y, w, h, 1};
    return {plane == 1 ? pic->u : pic->v, pic->chroma_stride, x / 2, y / 2, w / 2, h / 2, 2};
}

void fill_rect_grey(const codec_picture* pic, int x, int y, int w, int h) {
    for (int p = 0; p < plane_count(pic); ++p) {
        const plane_rect r = plane_of(pic, p, x, y, w, h);
        for (int row = 0; row < r.h; ++row)
            std::memset(r.at(r.x, r.y + row), 128, static_cast<size_t>(r.w));
    }
}

void extend_rect_row(const codec_picture* pic, int x, int y, int w, int h, int source_row) {
    for (int p = 0; p < plane_count(pic); ++p) {
        const plane_rect r = plane_of(pic, p, x, y, w, h);
        const uint8_t* src = r.at(r.x, p == 0 ? source_row : source_row / 2);
        for (int row = 0; row < r.h; ++row)
            std::memmove(r.at(r.x, r.y + row), src, static_cast<size_t>(r.w));
    }
}

void extend_rect_column(const codec_picture* pic, int x, int y, int w, int h, int source_col) {
    for (int p = 0; p < plane_count(pic); ++p) {
        const plane_rect r = plane_of(pic, p, x, y, w, h);
        const int col = p == 0 ? source_col : source_col / 2;
        for (int row = 0; row < r.h; ++row)
            std::memset(r.at(r.x, r.y + row), *r.at(col, r.y + row), static_cast<size_t>(r.w));
    }
}

void interp_rect_vertical(conceal_state* state, const codec_picture* pic, int x, int y, int w,
                          int h) {
    const int32_t inv = (65536 + h / 2) / h;
    int32_t* acc = state->line_acc.data();
    int32_t* step = state->line_step.data();
    for (int p = 0; p < plane_count(pic); ++p) {
        const plane_rect r = plane_of(pic, p, x, y, w, h);
        for (int c = 0; c < r.w; ++c) {
            const int32_t a = *r.at(r.x + c, r.y - 1);
            const int32_t b = *r.at(r.x + c, r.y + r.h);
            acc[c] = a * 65536 + 32768;
            step[c] = r.step_scale * inv * (b - a);
        }
        for (int row = 0; row < r.h; ++row) {
            uint8_t* out = r.at(r.x, r.y + row);
            for (int c = 0; c < r.w; ++c) {
                out[c] = static_cast<uint8_t>(acc[c] >> 16);
                acc[c] += step[c];
            }
        }
    }
}

void interp_rect_horizontal(const codec_picture* pic, int x, int y, int w, int h) {
    const int32_t inv = (65536 + w / 2) / w;
    for (int p = 0; p < plane_count(pic); ++p) {
        const plane_rect r = plane_of(pic, p, x, y, w, h);
        for (int row = 0; row < r.h; ++row) {
            uint8_t* out = r.at(r.x, r.y + row);
            const int32_t a = out[-1];
            const int32_t b = out[r.w];
            int32_t acc = a * 65536 + 32768;
            const int32_t step = r.step_scale * inv * (b - a);
            for (int c = 0; c < r.w; ++c) {
                out[c] = static_cast<uint8_t>(acc >> 16);
                acc += step;
            }
        }
    }
}

void interp_rect_2d(conceal_state* state, const codec_picture* pic, int x, int y, int w, int h,
                    bool left_ok, bool top_ok, bool right_ok, bool bottom_ok) {
    int32_t v = 32 * w / (w + h);
    if (v <= 0) v = 1;
    if (v >= 32) v = 31;
    const int32_t hv = 32 - v;
    const int32_t inv_h = (h / 2 + 65536) / h;
    const int32_t inv_w = (w / 2 + 65536) / w;
    int32_t* acc = state->line_acc.data();
    int32_t* step = state->line_step.data();
    for (int p = 0; p < plane_count(pic); ++p) {
        const plane_rect r = plane_of(pic, p, x, y, w, h);
        const int above = r.y - 1, below = r.y + r.h;
        for (int c = 0; c < r.w; ++c) {
            const int32_t a = *r.at(r.x + c, top_ok ? above : below);
            const int32_t b = *r.at(r.x + c, bottom_ok ? below : above);
            acc[c] = a * 65536 * v + 65536;
            step[c] = (b - a) * v * inv_h * r.step_scale;
        }
        const int left = r.x - 1, right = r.x + r.w;
        for (int row = 0; row < r.h; ++row) {
            uint8_t* out = r.at(r.x, r.y + row);
            const int32_t s = *r.at(left_ok ? left : right, r.y + row);
            const int32_t e = *r.at(right_ok ? right : left, r.y + row);
            int32_t row_acc = s * 65536 * hv + 65536;
            const int32_t row_step = (e - s) * hv * inv_w * r.step_scale;
            for (int c = 0; c < r.w; ++c) {
                out[c] = static_cast<uint8_t>(
                    (static_cast<uint32_t>(acc[c]) + static_cast<uint32_t>(row_acc)) >> 21);
                acc[c] += step[c];
                row_acc += row_step;
            }
        }
    }
}

// The substitute end value for a missing side: the mean of the two samples
// across it, or the one whose side is usable.
// Only the usable samples are read: the others may lie outside the picture.
int substitute(const uint8_t* first, bool first_ok, const uint8_t* second, bool second_ok) {
    if (first_ok && second_ok) return (*first + *second) / 2;
    return first_ok ? *first : *second;
}

// Vertical ends of the macroblock's columns into acc/step, horizontal ends of
// its rows into its own columns 0 and 15.
void interp_mb_2d_edges_luma(int32_t* acc, int32_t* step, const plane_rect& r, bool left_ok,
                             bool top_ok, bool right_ok, bool bottom_ok) {
    int top[16], bottom[16], left[16], right[16];
    auto filtered = [](const uint8_t* s, int pitch, int* out, int end_round) {
        out[0] = (s[0] + s[pitch] + end_round) / 2;
        for (int i = 1; i < 15; ++i)
            out[i] = (s[(i - 1) * pitch] + 2 * s[i * pitch] + s[(i + 1) * pitch] + 2) / 4;
        out[15] = (s[14 * pitch] + s[15 * pitch] + end_round) / 2;
    };
    const int x = r.x, y = r.y;
    if (top_ok)
        filtered(r.at(x, y - 1), 1, top, 0);
    else
        std::fill(top, top + 16,
                  substitute(r.at(x - 1, y + 3), left_ok, r.at(x + 16, y + 3), right_ok));
    if (bottom_ok)
        filtered(r.at(x, y + 16), 1, bottom, 0);
    else
        std::fill(bottom, bottom + 16,
                  substitute(r.at(x - 1, y + 12), left_ok, r.at(x + 16, y + 12), right_ok));
    if (left_ok)
        filtered(r.at(x - 1, y), r.stride, left, 1);
    else
        std::fill(left, left + 16,
                  substitute(r.at(x + 3, y - 1), top_ok, r.at(x + 3, y + 16), bottom_ok));
    if (right_ok)
        filtered(r.at(x + 16, y), r.stride, right, 1);
    else
        std::fill(right, right + 16,
                  substitute(r.at(x + 12, y - 1), top_ok, r.at(x + 12, y + 16), bottom_ok));
    for (int i = 0; i < 16; ++i) {
        acc[i] = top[i] * 65536;
        step[i] = (bottom[i] - top[i]) * 4096;
        *r.at(x, y + i) = static_cast<uint8_t>(left[i]);
        *r.at(x + 15, y + i) = static_cast<uint8_t>(right[i]);
    }
}

void interp_mb_2d_edges_chroma(int32_t* acc, int32_t* step, const plane_rect& r, bool left_ok,
                               bool top_ok, bool right_ok, bool bottom_ok) {
    const int x = r.x, y = r.y;
    const int top_sub = substitute(r.at(x - 1, y + 2), left_ok, r.at(x + 8, y + 2), right_ok);
    const int bottom_sub = substitute(r.at(x - 1, y + 5), left_ok, r.at(x + 8, y + 5), right_ok);
    const int left_sub = substitute(r.at(x + 2, y - 1), top_ok, r.at(x + 2, y + 8), bottom_ok);
    const int right_sub = substitute(r.at(x + 5, y - 1), top_ok, r.at(x + 5, y + 8), bottom_ok);
    for (int i = 0; i < 8; ++i) {
        const int top = top_ok ? *r.at(x + i, y - 1) : top_sub;
        const int bottom = bottom_ok ? *r.at(x + i, y + 8) : bottom_sub;
        acc[i] = top * 65536;
        step[i] = (bottom - top) * 8192;
    }
    for (int i = 0; i < 8; ++i) {
        const int left = left_ok ? *r.at(x - 1, y + i) : left_sub;
        const int right = right_ok ? *r.at(x + 8, y + i) : right_sub;
        *r.at(x, y + i) = static_cast<uint8_t>(left);
        *r.at(x + 7, y + i) = static_cast<uint8_t>(right);
    }
}

template <int N>
void blend_mb(const plane_rect& r, int32_t* acc, const int32_t* step, const uint8_t (&g)[N][N]) {
    const int32_t row_scale = N == 16 ? 4096 : 8192;
    for (int row = 0; row < N; ++row) {
        uint8_t* out = r.at(r.x, r.y + row);
        const int32_t left = out[0], right = out[N - 1];
        int32_t h = left * 65536;
        const int32_t h_step = (right - left) * row_scale;
        for (int c = 0; c < N; ++c) {
            const uint32_t weight = g[row][c];
            const uint32_t sum = weight * static_cast<uint32_t>(acc[c]) +
                                 (64 - weight) * static_cast<uint32_t>(h) + (1u << 21);
            out[c] = static_cast<uint8_t>(sum >> 22);
            h += h_step;
        }
        for (int c = 0; c < N; ++c) acc[c] += step[c];
    }
}

bool names_picture(conceal_state* s, int x, int y) { return s->entry(x, y) != nullptr; }

}  // namespace

void interp_mb_2d(conceal_state* state, codec_picture* pic, int x, int y, bool left_ok, bool top_ok,
                  bool right_ok, bool bottom_ok) {
    if (x < 0 || y < 0 || x % 16 != 0 || y % 16 != 0 || x + 16 > pic->width ||
        y + 16 > pic->height || state->line_acc.size() < 16)
        return;
    top_ok = top_ok && y > 0;
    bottom_ok = bottom_ok && y + 16 < pic->height;
    left_ok = left_ok && x > 0;
    right_ok = right_ok && x + 16 < pic->width;
    // The substitutes for a missing side are read across the other
    // direction: with no usable side there, the rectangle rules apply.
    if (!(left_ok || right_ok) || !(top_ok || bottom_ok)) {
        conceal_rect(state, pic, x, y, 16, 16, left_ok, top_ok, right_ok, bottom_ok);
        return;
    }
    int32_t* acc = state->line_acc.data();
    int32_t* step = state->line_step.data();
    const plane_rect luma = plane_of(pic, 0, x, y, 16, 16);
    interp_mb_2d_edges_luma(acc, step, luma, left_ok, top_ok, right_ok, bottom_ok);
    blend_mb(luma, acc, step, interp_weights_luma);
    for (int p = 1; p < plane_count(pic); ++p) {
        const plane_rect chroma = plane_of(pic, p, x, y, 16, 16);
        interp_mb_2d_edges_chroma(acc, step, chroma, left_ok, top_ok, right_ok, bottom_ok);
        blend_mb(chroma, acc, step, interp_weights_chroma);
    }
}

void conceal_rect(conceal_state* state, codec_picture* pic, int x, int y, int w, int h,
                  bool left_ok, bool top_ok, bool right_ok, bool bottom_ok) {
    if (w <= 0 || h <= 0) return;
    const bool top = y > 0 && top_ok;
    const bool bottom = y + h < pic->height && bottom_ok;
    const bool left = x > 0 && left_ok;
    const bool right = x + w < pic->width && right_ok;
    if (!left && !right) {
        if (!top && !bottom) {
            fill_rect_grey(pic, x, y, w, h);
        } else if (top && bottom) {
            interp_rect_vertical(state, pic, x, y, w, h);
        } else if (h <= 32) {
            extend_rect_row(pic, x, y, w, h, top ? y - 1 : y + h);
        } else if (top) {
            // Fade from the row above into a grey band at the far end.
            fill_rect_grey(pic, x, y + h - 16, w, 16);
            interp_rect_vertical(state, pic, x, y, w, h - 16);
        } else {
            fill_rect_grey(pic, x, y, w, 16);
            interp_rect_vertical(state, pic, x, y + 16, w, h - 16);
        }
    } else if (!top && !bottom) {
        if (left && right)
            interp_rect_horizontal(pic, x, y, w, h);
        else
            extend_rect_column(pic, x, y, w, h, left ? x - 1 : x + w);
    } else if (w == 16 && h == 16) {
        interp_mb_2d(state, pic, x, y, left, top, right, bottom);
    } else {
        interp_rect_2d(state, pic, x, y, w, h, left, top, right, bottom);
    }
}

int conceal_band(conceal_state* state, codec_picture* pic, int x, int y, int w, int h, int* out_x,
                 int* out_y, bool left, bool top, bool right, bool bottom) {
    const int cx0 = x / 16, cx1 = (x + w) / 16, ry0 = y / 16, ry1 = (y + h) / 16;
    left = left && cx0 > 0;
    top = top && ry0 > 0;
    right = right && cx1 < state->mb_cols;
    bottom = bottom && ry1 < state->mb_rows;
    int ox = cx1, oy = ry1, count = 0;
    int search = cx0;
    bool left_flag = left;
    while (search < cx1) {
        int cx = -1, ry = -1;
        for (int c = search; c < cx1 && cx < 0; ++c) {
            for (int r = ry0; r < ry1; ++r) {
                if (!names_picture(state, c, r)) {
                    cx = c;
                    ry = r;
                    break;
                }
            }
        }
        if (cx < 0) break;
        int ry_end = ry;
        while (ry_end < ry1 && !names_picture(state, cx, ry_end)) ++ry_end;
        int cx_end = cx + 1;
        for (; cx_end < cx1; ++cx_end) {
            bool fits = true;
            for (int r = ry0; r < ry && fits; ++r) fits = names_picture(state, cx_end, r);
            for (int r = ry; r < ry_end && fits; ++r) fits = !names_picture(state, cx_end, r);
            if (fits && ry_end < ry1) fits = names_picture(state, cx_end, ry_end);
            if (!fits) break;
        }
        const int cl = left_flag ? cx - 1 : cx;
        const int cr = (cx_end < cx1 || right) ? cx_end : cx_end - 1;
        const bool upper = top || cx > search;
        const bool last_bottom = ry_end < ry1 ? true : bottom;
        auto side_key = [&](int r) { return std::pair(state->entry(cl, r), state->entry(cr, r)); };
        auto piece = [&](int r0, int r1, bool l_ok, bool t_ok, bool r_ok, bool b_ok) {
            conceal_rect(state, pic, 16 * cx, 16 * r0, 16 * (cx_end - cx), 16 * (r1 - r0), l_ok,
                         t_ok, r_ok, b_ok);
        };
        // Ordinary walk: a new piece wherever a neighbour column changes.
        auto walk = [&](int from, bool first_top) {
            int start = from;
            bool t_ok = first_top;
            for (int r = from + 1; r <= ry_end; ++r) {
                if (r < ry_end && side_key(r) == side_key(r - 1)) continue;
                const bool is_last = r == ry_end;
                piece(start, r, names_picture(state, cl, start), t_ok,
                      names_picture(state, cr, start), is_last ? last_bottom : false);
                start = r;
                t_ok = true;
            }
        };
        if (!upper && !names_picture(state, cl, ry) && !names_picture(state, cr, ry)) {
            int first = -1;
            for (int r = ry + 1; r < ry_end; ++r) {
                if (names_picture(state, cl, r) || names_picture(state, cr, r)) {
                    first = r;
                    break;
                }
            }
            if (first < 0) {
                piece(ry, ry_end, false, false, false, last_bottom);
            } else {
                int q = first + 1;
                while (q < ry_end && side_key(q) == side_key(first)) ++q;
                piece(first, q, names_picture(state, cl, first), false,
                      names_picture(state, cr, first), q == ry_end ? last_bottom : false);
                piece(ry, first, false, false, false, true);
                if (q < ry_end) walk(q, true);
            }
        } else {
            walk(ry, upper);
        }
        for (int c = cx; c < cx_end; ++c)
            for (int r = ry; r < ry_end; ++r) state->entry(c, r) = pic;
        count += (cx_end - cx) * (ry_end - ry);
        oy = std::min(oy, ry_end);
        if (ry_end < ry1) ox = std::min(ox, cx);
        search = cx_end;
        left_flag = true;
    }
    *out_x = 16 * ox;
    *out_y = 16 * oy;
    return count;
}

}  // namespace vcodec
