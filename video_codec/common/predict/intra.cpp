#include "video_codec/common/predict/intra.h"

namespace vcodec {

namespace {

inline uint8_t clip_pixel(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Reference samples of an N x N block: top[x] = p[x, -1] for x = 0..2N-1,
// left[y] = p[-1, y] for y = 0..N-1 and the corner p[-1, -1].
template <int N>
struct refs {
    int top[2 * N];
    int left[N];
    int corner;

    // p[x, -1]; x = -1 is the corner.
    int t(int x) const { return x < 0 ? corner : top[x]; }
    // p[-1, y]; y = -1 is the corner.
    int l(int y) const { return y < 0 ? corner : left[y]; }
};

// Needs of modes 0..8: T for 0, 3, 7; L for 1, 8; L and T for 4, 5, 6.
bool mode_ok(uint32_t mode, bool left, bool top) {
    switch (mode) {
        case 0:
        case 3:
        case 7:
            return top;
        case 1:
        case 8:
            return left;
        case 4:
        case 5:
        case 6:
            return left && top;
        case 2:
            return true;
        default:
            return false;
    }
}

inline int avg2(int a, int b) { return (a + b + 1) >> 1; }
inline int avg3(int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; }

// The directional modes shared by 4x4 (on raw samples) and 8x8 (on filtered
// samples), clauses 8.3.1.2.x and 8.3.2.2.x.
template <int N>
[[gnu::always_inline]] inline int directional_sample(uint32_t mode, const refs<N>& p, int x,
                                                     int y) {
    int v = 0;
    switch (mode) {
        case 0:
            v = p.top[x];
            break;
        case 1:
            v = p.left[y];
            break;
        case 3:
            v = (x == N - 1 && y == N - 1) ? (p.top[2 * N - 2] + 3 * p.top[2 * N - 1] + 2) >> 2
                                           : avg3(p.top[x + y], p.top[x + y + 1], p.top[x + y + 2]);
            break;
        case 4:
            if (x > y) {
                v = avg3(p.t(x - y - 2), p.t(x - y - 1), p.top[x - y]);
            } else if (x < y) {
                v = avg3(p.l(y - x - 2), p.l(y - x - 1), p.left[y - x]);
            } else {
                v = avg3(p.top[0], p.corner, p.left[0]);
            }
            break;
        case 5: {
            const int z = 2 * x - y;
            if (z >= 0 && (z & 1) == 0) {
                v = avg2(p.t(x - (y >> 1) - 1), p.top[x - (y >> 1)]);
            } else if (z >= 0) {
                v = avg3(p.t(x - (y >> 1) - 2), p.t(x - (y >> 1) - 1), p.top[x - (y >> 1)]);
            } else if (z == -1) {
                v = avg3(p.left[0], p.corner, p.top[0]);
            } else {
                v = avg3(p.l(y - 2 * x - 1), p.l(y - 2 * x - 2), p.l(y - 2 * x - 3));
            }
            break;
        }
        case 6: {
            const int z = 2 * y - x;
            if (z >= 0 && (z & 1) == 0) {
                v = avg2(p.l(y - (x >> 1) - 1), p.left[y - (x >> 1)]);
            } else if (z >= 0) {
                v = avg3(p.l(y - (x >> 1) - 2), p.l(y - (x >> 1) - 1), p.left[y - (x >> 1)]);
            } else if (z == -1) {
                v = avg3(p.left[0], p.corner, p.top[0]);
            } else {
                v = avg3(p.t(x - 2 * y - 1), p.t(x - 2 * y - 2), p.t(x - 2 * y - 3));
            }
            break;
        }
        case 7:
            v = (y & 1) == 0
                    ? avg2(p.top[x + (y >> 1)], p.top[x + (y >> 1) + 1])
                    : avg3(p.top[x + (y >> 1)], p.top[x + (y >> 1) + 1], p.top[x + (y >> 1) + 2]);
            break;
        case 8: {
            const int z = x + 2 * y;
            if (z < 2 * N - 3 && (z & 1) == 0) {
                v = avg2(p.left[y + (x >> 1)], p.left[y + (x >> 1) + 1]);
            } else if (z < 2 * N - 3) {
                v = avg3(p.left[y + (x >> 1)], p.left[y + (x >> 1) + 1], p.left[y + (x >> 1) + 2]);
            } else if (z == 2 * N - 3) {
                v = (p.left[N - 2] + 3 * p.left[N - 1] + 2) >> 2;
            } else {
                v = p.left[N - 1];
            }
            break;
        }
        default:
            break;
    }
    return v;
}

// One mode over the block: with the mode and the block position known at
// compile time, each sample's case folds to its own formula.
template <int N, uint32_t M>
void predict_mode(const refs<N>& p, uint8_t* dst, int32_t stride) {
#pragma GCC unroll 8
    for (int y = 0; y < N; ++y) {
#pragma GCC unroll 8
        for (int x = 0; x < N; ++x)
            dst[y * stride + x] = static_cast<uint8_t>(directional_sample<N>(M, p, x, y));
    }
}

template <int N>
void predict_directional(uint32_t mode, const refs<N>& p, uint8_t* dst, int32_t stride) {
    switch (mode) {
        case 0:
            return predict_mode<N, 0>(p, dst, stride);
        case 1:
            return predict_mode<N, 1>(p, dst, stride);
        case 3:
            return predict_mode<N, 3>(p, dst, stride);
        case 4:
            return predict_mode<N, 4>(p, dst, stride);
        case 5:
            return predict_mode<N, 5>(p, dst, stride);
        case 6:
            return predict_mode<N, 6>(p, dst, stride);
        case 7:
            return predict_mode<N, 7>(p, dst, stride);
        case 8:
            return predict_mode<N, 8>(p, dst, stride);
        default:
            return predict_mode<N, 2>(p, dst, stride);  // DC is predicted apart: zeros
    }
}

// Reads the raw reference samples that the available sides allow.
template <int N>
void gather(const intra_sides& s, const uint8_t* src, int32_t stride, refs<N>& p) {
    for (int i = 0; i < 2 * N; ++i) p.top[i] = 128;
    for (int i = 0; i < N; ++i) p.left[i] = 128;
    if (s.left) {
        for (int y = 0; y < N; ++y) p.left[y] = src[y * stride - 1];
    }
    if (s.top) {
        const uint8_t* above = src - stride;
        for (int x = 0; x < N; ++x) p.top[x] = above[x];
        for (int x = N; x < 2 * N; ++x) p.top[x] = s.top_right ? above[x] : above[N - 1];
    }
    p.corner = s.top_left ? src[-stride - 1] : 128;
}

void fill(uint8_t* dst, int32_t stride, int rows, int cols, int v) {
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) dst[y * stride + x] = static_cast<uint8_t>(v);
    }
}

}  // namespace

int32_t intra4x4_predict(uint32_t mode, const intra_sides& sides, const uint8_t* src,
                         int32_t src_stride, uint8_t* dst, int32_t dst_stride) {
    if (!mode_ok(mode, sides.left, sides.top)) return kIntraPredUnavailable;
    refs<4> p;
    gather<4>(sides, src, src_stride, p);
    if (mode == 2) {
        int dc = 128;
        const int st = p.top[0] + p.top[1] + p.top[2] + p.top[3];
        const int sl = p.left[0] + p.left[1] + p.left[2] + p.left[3];
        if (sides.left && sides.top) {
            dc = (st + sl + 4) >> 3;
        } else if (sides.left) {
            dc = (sl + 2) >> 2;
        } else if (sides.top) {
            dc = (st + 2) >> 2;
        }
        fill(dst, dst_stride, 4, 4, dc);
        return 0;
    }
    predict_directional<4>(mode, p, dst, dst_stride);
    return 0;
}

int32_t intra8x8_predict(uint32_t mode, const intra_sides& sides, const uint8_t* src,
                         int32_t src_stride, uint8_t* dst) {
    if (!mode_ok(mode, sides.left, sides.top)) return kIntraPredUnavailable;
    refs<8> raw;
    gather<8>(sides, src, src_stride, raw);
    // Reference sample filtering, clause 8.3.2.2.1.
    refs<8> f = raw;
    if (sides.top) {
        f.top[0] = sides.top_left ? avg3(raw.corner, raw.top[0], raw.top[1])
                                  : (3 * raw.top[0] + raw.top[1] + 2) >> 2;
        for (int x = 1; x < 15; ++x) f.top[x] = avg3(raw.top[x - 1], raw.top[x], raw.top[x + 1]);
        f.top[15] = (raw.top[14] + 3 * raw.top[15] + 2) >> 2;
    }
    // Only modes 4 to 6 read the corner, and they have both sides.
    f.corner =
        sides.top_left && sides.top && sides.left ? avg3(raw.top[0], raw.corner, raw.left[0]) : 128;
    if (sides.left) {
        f.left[0] = sides.top_left ? avg3(raw.corner, raw.left[0], raw.left[1])
                                   : (3 * raw.left[0] + raw.left[1] + 2) >> 2;
        for (int y = 1; y < 7; ++y) f.left[y] = avg3(raw.left[y - 1], raw.left[y], raw.left[y + 1]);
        f.left[7] = (raw.left[6] + 3 * raw.left[7] + 2) >> 2;
    }
    if (mode == 2) {
        int st = 0;
        int sl = 0;
        for (int i = 0; i < 8; ++i) {
            st += f.top[i];
            sl += f.left[i];
        }
        int dc = 128;
        if (sides.left && sides.top) {
            dc = (st + sl + 8) >> 4;
        } else if (sides.left) {
            dc = (sl + 4) >> 3;
        } else if (sides.top) {
            dc = (st + 4) >> 3;
        }
        fill(dst, 16, 8, 8, dc);
        return 0;
    }
    predict_directional<8>(mode, f, dst, 16);
    return 0;
}

int32_t intra16x16_predict(uint32_t mode, bool left, bool top, const uint8_t* src,
                           int32_t src_stride, uint8_t* dst) {
    const bool ok =
        (mode == 0 && top) || (mode == 1 && left) || mode == 2 || (mode == 3 && left && top);
    if (!ok) return kIntraPredUnavailable;
    const uint8_t* above = src - src_stride;
    auto l = [&](int y) { return int{src[y * src_stride - 1]}; };  // p[-1, y], y >= -1
    switch (mode) {
        case 0:
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) dst[16 * y + x] = above[x];
            }
            break;
        case 1:
            for (int y = 0; y < 16; ++y) fill(dst + 16 * y, 16, 1, 16, l(y));
            break;
        case 2: {
            int st = 0;
            int sl = 0;
            for (int i = 0; i < 16; ++i) {
                if (top) st += above[i];
                if (left) sl += l(i);
            }
            int dc = 128;
            if (left && top) {
                dc = (st + sl + 16) >> 5;
            } else if (left) {
                dc = (sl + 8) >> 4;
            } else if (top) {
                dc = (st + 8) >> 4;
            }
            fill(dst, 16, 16, 16, dc);
            break;
        }
        default: {
            // Plane; the corner p[-1, -1] enters both gradients at index 7.
            int h = 0;
            int v = 0;
            for (int i = 0; i < 8; ++i) {
                h += (i + 1) * (above[8 + i] - above[6 - i]);
                v += (i + 1) * (l(8 + i) - l(6 - i));
            }
            const int a = 16 * (l(15) + above[15]);
            const int b = (5 * h + 32) >> 6;
            const int c = (5 * v + 32) >> 6;
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    dst[16 * y + x] = clip_pixel((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
                }
            }
            break;
        }
    }
    return 0;
}

int32_t intra_chroma_predict(uint32_t mode, bool left_upper, bool left_lower, bool top,
                             const uint8_t* src, int32_t src_stride, uint8_t* dst) {
    const bool ok = mode == 0 || (mode == 1 && left_upper) || (mode == 2 && top) ||
                    (mode == 3 && left_upper && top);
    if (!ok) return kIntraPredUnavailable;
    const uint8_t* above = src - src_stride;
    auto l = [&](int y) { return int{src[y * src_stride - 1]}; };
    switch (mode) {
        case 0: {
            int st0 = 0, st1 = 0, sl0 = 0, sl1 = 0;
            for (int i = 0; i < 4; ++i) {
                if (top) {
                    st0 += above[i];
                    st1 += above[4 + i];
                }
                if (left_upper) sl0 += l(i);
                if (left_lower) sl1 += l(4 + i);
            }
            int q[4];
            // Top-left and bottom-right quarters prefer both sides; the other
            // two prefer the side they touch.
            q[0] = left_upper && top ? (st0 + sl0 + 4) >> 3
                   : left_upper      ? (sl0 + 2) >> 2
                   : top             ? (st0 + 2) >> 2
                                     : 128;
            q[1] = top ? (st1 + 2) >> 2 : left_upper ? (sl0 + 2) >> 2 : 128;
            q[2] = left_lower ? (sl1 + 2) >> 2 : top ? (st0 + 2) >> 2 : 128;
            q[3] = left_lower && top ? (st1 + sl1 + 4) >> 3
                   : left_lower      ? (sl1 + 2) >> 2
                   : top             ? (st1 + 2) >> 2
                                     : 128;
            for (int i = 0; i < 4; ++i) fill(dst + 64 * (i >> 1) + 4 * (i & 1), 16, 4, 4, q[i]);
            break;
        }
        case 1:
            for (int y = 0; y < 8; ++y) fill(dst + 16 * y, 16, 1, 8, l(y));
            break;
        case 2:
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) dst[16 * y + x] = above[x];
            }
            break;
        default: {
            int h = 0;
            int v = 0;
            for (int i = 0; i < 4; ++i) {
                h += (i + 1) * (above[4 + i] - above[2 - i]);
                v += (i + 1) * (l(4 + i) - l(2 - i));
            }
            const int a = 16 * (l(7) + above[7]);
            const int b = (34 * h + 32) >> 6;
            const int c = (34 * v + 32) >> 6;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    dst[16 * y + x] = clip_pixel((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
                }
            }
            break;
        }
    }
    return 0;
}

}  // namespace vcodec
