// Concealment under dispersed slice groups: a lost slice group leaves single
// lost macroblocks (or pairs) between decoded ones, each rebuilt from its
// neighbours: moved from the last picture by the motion they agree on, or
// interpolated from their samples.
#include <algorithm>
#include <cstdlib>

#include "video_codec/common/predict/dsp.h"
#include "video_codec/decoder/conceal.h"

namespace vcodec {

namespace {

constexpr int16_t kHandled = -2;  // concealed, slice number not yet known

int manhattan(packed_mv a, packed_mv b) {
    return std::abs(mv_x(a) - mv_x(b)) + std::abs(mv_y(a) - mv_y(b));
}

// The neighbours of a macroblock in the order left, upper, right, lower;
// null outside the picture.
void neighbours(const mb_info* mbs, int cols, int rows, int index, const mb_info* out[4]) {
    const int x = index % cols, y = index / cols;
    out[0] = x > 0 ? &mbs[index - 1] : nullptr;
    out[1] = y > 0 ? &mbs[index - cols] : nullptr;
    out[2] = x + 1 < cols ? &mbs[index + 1] : nullptr;
    out[3] = y + 1 < rows ? &mbs[index + cols] : nullptr;
}

bool decoded(const mb_info* mb) { return mb != nullptr && mb->slice_num >= 0; }

void predict_mb(codec_picture* pic, const codec_picture* src, int x, int y, packed_mv mv) {
    const dsp_kernels& k = dsp_kernel_table;
    const int qx = 4 * x + mv_x(mv), qy = 4 * y + mv_y(mv);
    k.interp_luma(qx, qy, 16, 16, src->y, src->width, src->height, src->luma_stride,
                  pic->y + y * pic->luma_stride + x, pic->luma_stride);
    const int off = (y / 2) * pic->chroma_stride + x / 2;
    const int cw = src->width / 2, ch = src->height / 2;
    k.interp_chroma(qx, qy, 8, 8, src->u, cw, ch, src->chroma_stride, pic->u + off,
                    pic->chroma_stride);
    k.interp_chroma(qx, qy, 8, 8, src->v, cw, ch, src->chroma_stride, pic->v + off,
                    pic->chroma_stride);
    if (k.simd_end != nullptr) k.simd_end();
}

void conceal_dispersed_mb(conceal_state* state, const codec_picture* entry, codec_picture* pic,
                          const codec_picture* source, const mb_info* mbs, int index,
                          bool at_row_end, bool i_picture) {
    const int cols = state->mb_cols, x = 16 * (index % cols), y = 16 * (index / cols);
    if (entry != nullptr && source != nullptr) {
        mb_motion_estimate m{0, true};
        if (!i_picture) m = estimate_mb_motion(mbs, cols, state->mb_rows, index);
        if (m.usable) {
            predict_mb(pic, source, x, y, m.mv);
            return;
        }
    }
    const mb_info* nb[4];
    neighbours(mbs, cols, state->mb_rows, index, nb);
    const bool left = decoded(nb[0]), up = decoded(nb[1]), right = decoded(nb[2]),
               down = decoded(nb[3]);
    if ((left && up) || (up && right) || (right && down) || (left && down)) {
        interp_mb_2d(state, pic, x, y, left, up, right, down);
    } else if (!left && !up && !right && !down) {
        // The partner of a pair, concealed just before, is the source.
        conceal_rect(state, pic, x, y, 16, 16, at_row_end, false, !at_row_end, false);
    } else {
        conceal_rect(state, pic, x, y, 16, 16, left, up, right, down);
    }
}

}  // namespace

mb_motion_estimate estimate_mb_motion(const mb_info* mbs, int cols, int rows, int index) {
    if (cols <= 0 || rows <= 0 || index < 0 || index >= cols * rows) return {0, false};
    static constexpr int kAdjacentBlock[4] = {3, 12, 0, 0};
    const mb_info* nb[4];
    neighbours(mbs, cols, rows, index, nb);
    packed_mv candidates[4];
    int n = 0, available = 0, skips = 0, sum_x = 0, sum_y = 0;
    packed_mv last_skip = 0;
    for (int i = 0; i < 4; ++i) {
        if (!decoded(nb[i])) continue;
        ++available;
        if (nb[i]->intra != 0 || nb[i]->mv_l0 == nullptr) continue;
        const packed_mv v = nb[i]->mv_l0[kAdjacentBlock[i]];
        candidates[n++] = v;
        sum_x += mv_x(v);
        sum_y += mv_y(v);
        if (nb[i]->skip) {
            ++skips;
            last_skip = v;
        }
    }
    if (n == 0) return {0, false};
    if (skips > 0 && (n < 3 || skips > 1)) return {last_skip, true};
    if (n < 3) {
        int best = 0;
        for (int i = 1; i < n; ++i)
            if (manhattan(candidates[i], 0) < manhattan(candidates[best], 0)) best = i;
        return {candidates[best], available - n <= 2};
    }
    const packed_mv mean = mv_pack((sum_x + n / 2) / n, (sum_y + n / 2) / n);
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (manhattan(candidates[i], mean) < manhattan(candidates[best], mean)) best = i;
    const packed_mv chosen = candidates[best];
    // Usable when enough of the other neighbours agree with it.
    for (int i = 0; i < n; ++i) {
        if (candidates[i] != chosen) continue;
        int close = 0;
        for (int j = 0; j < n; ++j)
            if (j != i && manhattan(candidates[j], chosen) <= 8) ++close;
        if (close >= available - 2) return {chosen, true};
    }
    return {chosen, false};
}

int conceal_dispersed(conceal_state* state, codec_picture* pic, mb_info* mbs,
                      const codec_picture* source, bool i_picture, int qp) {
    const int cols = state->mb_cols, rows = state->mb_rows;
    if (pic->width != 16 * cols || pic->height != 16 * rows ||
        state->line_acc.size() < static_cast<size_t>(pic->width)) {
        int lost = 0;
        for (int i = 0; i < cols * rows; ++i) lost += mbs[i].slice_num < 0 ? 1 : 0;
        return lost;
    }
    if (source != nullptr &&
        (source == pic || source->width != pic->width || source->height != pic->height))
        source = nullptr;
    for (int y = 0; y < rows; ++y) {
        mb_info* row = mbs + y * cols;
        for (int x = 0; x < cols;) {
            if (row[x].slice_num >= 0) {
                ++x;
                continue;
            }
            int end = x;
            while (end + 1 < cols && row[end + 1].slice_num < 0) ++end;
            const int length = end - x + 1;
            const bool at_row_end = end == cols - 1;
            auto conceal = [&](int column) {
                const int index = y * cols + column;
                conceal_dispersed_mb(state, state->good_map[static_cast<size_t>(index)], pic,
                                     source, mbs, index, at_row_end, i_picture);
                mbs[index].slice_num = kHandled;
            };
            if (length == 1) {
                conceal(x);
            } else if (length == 2 && !at_row_end) {
                conceal(x + 1);
                conceal(x);
            } else if (length == 2) {
                conceal(x);
                conceal(x + 1);
            }
            x = end + 1;
        }
    }
    int left = 0;
    int16_t current = 0;
    for (int i = 0; i < cols * rows; ++i) {
        mb_info& mb = mbs[i];
        if (mb.slice_num >= 0) {
            current = mb.slice_num;
        } else if (mb.slice_num == kHandled) {
            mark_as_concealed(&mb, qp, true);
            mb.slice_num = current;
            state->good_map[static_cast<size_t>(i)] = pic;
        } else {
            ++left;
        }
    }
    return left;
}

}  // namespace vcodec
