#include "video_codec/common/enc_pixel/cost.h"

#include <cstdlib>

namespace vcodec {

const int32_t block_shape_width[SHAPE_COUNT] = {16, 16, 8, 8, 8, 4, 4};
const int32_t block_shape_height[SHAPE_COUNT] = {16, 8, 16, 8, 4, 8, 4};

namespace {

// One-dimensional 4-point Hadamard step on x[0], x[step], x[2 step], x[3 step].
inline void hadamard4(int32_t* x, int step) {
    const int32_t s01 = x[0] + x[step], d01 = x[0] - x[step];
    const int32_t s23 = x[2 * step] + x[3 * step], d23 = x[2 * step] - x[3 * step];
    x[0] = s01 + s23;
    x[step] = d01 + d23;
    x[2 * step] = s01 - s23;
    x[3 * step] = d01 - d23;
}

inline void hadamard4x4(int32_t d[16]) {
    for (int r = 0; r < 4; ++r) hadamard4(d + 4 * r, 1);
    for (int c = 0; c < 4; ++c) hadamard4(d + c, 4);
}

// The reference sample: one plane, or the rounded average of two.
struct one_ref {
    const uint8_t* ref;
    int32_t at(int32_t offset) const { return ref[offset]; }
};
struct avg_ref {
    const uint8_t* ref0;
    const uint8_t* ref1;
    int32_t at(int32_t offset) const { return (ref0[offset] + ref1[offset] + 1) >> 1; }
};

template <int W, int H, typename Ref>
int32_t sad(const uint8_t* cur, int32_t cur_stride, Ref ref, int32_t ref_stride) {
    int32_t sum = 0;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            sum += std::abs(cur[r * cur_stride + c] - ref.at(r * ref_stride + c));
    return sum;
}

template <int W, int H, typename Ref>
int32_t satd(const uint8_t* cur, int32_t cur_stride, Ref ref, int32_t ref_stride) {
    int32_t sum = 0;
    for (int by = 0; by < H; by += 4) {
        for (int bx = 0; bx < W; bx += 4) {
            int32_t d[16];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    d[4 * r + c] = cur[(by + r) * cur_stride + bx + c] -
                                   ref.at((by + r) * ref_stride + bx + c);
            sum += hadamard4x4_abs_half(d);
        }
    }
    return sum;
}

}  // namespace

int32_t hadamard4x4_abs_half(int32_t diff[16]) {
    hadamard4x4(diff);
    int32_t sum = 0;
    for (int i = 0; i < 16; ++i) sum += std::abs(diff[i]);
    return sum >> 1;
}

#define ENC_COST_DEFINE(w, h)                                                                \
    int32_t sad_##w##x##h(const uint8_t* cur, int32_t cs, const uint8_t* ref, int32_t rs) {  \
        return sad<w, h>(cur, cs, one_ref{ref}, rs);                                         \
    }                                                                                        \
    int32_t satd_##w##x##h(const uint8_t* cur, int32_t cs, const uint8_t* ref, int32_t rs) { \
        return satd<w, h>(cur, cs, one_ref{ref}, rs);                                        \
    }                                                                                        \
    int32_t sad_##w##x##h##_uni(const uint8_t* cur, int32_t cs, const uint8_t* ref0,         \
                                const uint8_t*, int32_t rs) {                                \
        return sad<w, h>(cur, cs, one_ref{ref0}, rs);                                        \
    }                                                                                        \
    int32_t satd_##w##x##h##_uni(const uint8_t* cur, int32_t cs, const uint8_t* ref0,        \
                                 const uint8_t*, int32_t rs) {                               \
        return satd<w, h>(cur, cs, one_ref{ref0}, rs);                                       \
    }                                                                                        \
    int32_t sad_##w##x##h##_bi(const uint8_t* cur, int32_t cs, const uint8_t* ref0,          \
                               const uint8_t* ref1, int32_t rs) {                            \
        return sad<w, h>(cur, cs, avg_ref{ref0, ref1}, rs);                                  \
    }                                                                                        \
    int32_t satd_##w##x##h##_bi(const uint8_t* cur, int32_t cs, const uint8_t* ref0,         \
                                const uint8_t* ref1, int32_t rs) {                           \
        return satd<w, h>(cur, cs, avg_ref{ref0, ref1}, rs);                                 \
    }

ENC_COST_DEFINE(16, 16)
ENC_COST_DEFINE(16, 8)
ENC_COST_DEFINE(8, 16)
ENC_COST_DEFINE(8, 8)
ENC_COST_DEFINE(8, 4)
ENC_COST_DEFINE(4, 8)
ENC_COST_DEFINE(4, 4)
#undef ENC_COST_DEFINE

int32_t satd_intra16x16(const uint8_t* cur, int32_t cur_stride, const uint8_t* ref,
                        int32_t ref_stride) {
    int32_t acc = 0;
    int32_t dc[16];
    for (int by = 0; by < 4; ++by) {
        for (int bx = 0; bx < 4; ++bx) {
            int32_t d[16];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    d[4 * r + c] = cur[(4 * by + r) * cur_stride + 4 * bx + c] -
                                   ref[(4 * by + r) * ref_stride + 4 * bx + c];
            hadamard4x4(d);
            for (int i = 1; i < 16; ++i) acc += std::abs(d[i]);
            dc[4 * by + bx] = d[0] / 4;  // truncates toward zero
        }
    }
    hadamard4x4(dc);
    for (int i = 0; i < 16; ++i) acc += std::abs(dc[i]);
    return acc >> 1;
}

}  // namespace vcodec
