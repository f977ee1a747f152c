#include "video_codec/encoder/quant_matrices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "video_codec/common/predict/scaling.h"
#include "video_codec/decoder/tables.h"

namespace vcodec {

namespace {

// Parameter and computed lists are in raster order; the records hold the
// transmission (zig-zag) order.
void raster_to_record(const uint8_t* raster, uint8_t* record, int size) {
    for (int i = 0; i < size; ++i) record[i] = raster[size == 16 ? zigzag4x4[i] : zigzag8x8[i]];
}

// The table-driven quantisers, whatever was installed before.
void use_table_quantisers(enc_kernels* kernels) {
    if (!kernels) return;
    kernels->quant_pair = quant_4x4_pair;
    kernels->quant_single = quant_4x4;
}

// Statistics of one transform output over all blocks: sum of magnitudes and
// of squares.
struct coefficient_stats {
    double sum[64] = {};
    double squares[64] = {};
};

// L_k = A_k x scale / T, clamped to 1..128 (a zero T gives 1).
void stats_to_list(const coefficient_stats& s, int count, double scale, int* list) {
    double a[64];
    double total = 0;
    for (int k = 0; k < count; ++k) {
        a[k] = std::sqrt(std::max(0.0, (s.sum[k] * s.sum[k] - s.squares[k]) / (s.squares[k] + 1)));
        if (k == 0) a[0] = std::min(a[0] * 0.5, 128.0);
        total += a[k];
    }
    for (int k = 0; k < count; ++k) {
        const double v = total > 0 ? a[k] * scale / total : 1.0;
        list[k] = static_cast<int>(std::clamp(v, 1.0, 128.0));
    }
}

// Non-decreasing along the first row and column; every later entry at least
// the smaller of its upper and left neighbours.
void make_monotone(int* list, int n) {
    for (int k = 1; k < n; ++k) list[k] = std::max(list[k - 1], list[k]);
    for (int k = n; k < n * n; k += n) list[k] = std::max(list[k - n], list[k]);
    for (int k = n + 1; k < n * n; ++k)
        if (k % n != 0) list[k] = std::max(list[k], std::min(list[k - n], list[k - 1]));
}

template <int N>
void adaptive_list(const uint8_t* plane, int stride, int width, int height, uint8_t* list,
                   void (*transform)(const uint8_t*, int, int16_t*), double scale) {
    coefficient_stats stats;
    int16_t out[N * N];
    for (int y = 0; y + N <= height; y += N)
        for (int x = 0; x + N <= width; x += N) {
            transform(plane + static_cast<ptrdiff_t>(y) * stride + x, stride, out);
            for (int k = 0; k < N * N; ++k) {
                stats.sum[k] += std::abs(out[k]);
                stats.squares[k] += static_cast<double>(out[k]) * out[k];
            }
        }
    int values[N * N];
    stats_to_list(stats, N * N, scale, values);
    make_monotone(values, N);
    for (int k = 0; k < N * N; ++k) list[k] = static_cast<uint8_t>(values[k]);
}

}  // namespace

void hadamard_4x4_pixels(const uint8_t* block, int stride, int16_t* out) {
    static const int kV[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    static const int kH[4][4] = {{1, 1, 1, 1}, {1, -1, -1, 1}, {1, 1, -1, -1}, {1, -1, 1, -1}};
    for (int v = 0; v < 4; ++v)
        for (int h = 0; h < 4; ++h) {
            int sum = 0;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) sum += block[r * stride + c] * kV[v][r] * kH[h][c];
            out[4 * v + h] = static_cast<int16_t>(sum);
        }
}

void hadamard_8x8_pixels(const uint8_t* block, int stride, int16_t* out) {
    auto sign = [](int i, int x) { return __builtin_popcount(i & x) % 2 ? -1 : 1; };
    for (int v = 0; v < 8; ++v)
        for (int h = 0; h < 8; ++h) {
            int sum = 0;
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) sum += block[r * stride + c] * sign(v, r) * sign(h, c);
            out[8 * v + h] = static_cast<int16_t>(sum);
        }
}

void adaptive_list_4x4(const uint8_t* plane, int stride, int width, int height, uint8_t* list) {
    adaptive_list<4>(plane, stride, width, height, list, hadamard_4x4_pixels, 256.0);
}

void adaptive_list_8x8(const uint8_t* plane, int stride, int width, int height, uint8_t* list) {
    adaptive_list<8>(plane, stride, width, height, list, hadamard_8x8_pixels, 16.0 * 64.0);
}

void load_param_scaling_lists(sps_record* sps, const orvh_enc_params* params) {
    if (sps->seq_scaling_matrix_present_flag) return;
    for (int i = 0; i < 6; ++i) {
        sps->seq_scaling_list_present_flag[i] = 1;
        sps->use_default_scaling_matrix_flag[i] = 0;
        raster_to_record(params->cqm_lists.list4x4[i], sps->scaling_list_4x4[i], 16);
    }
    for (int i = 0; i < 2; ++i) {
        sps->seq_scaling_list_present_flag[6 + i] = 1;
        sps->use_default_scaling_matrix_flag[6 + i] = 0;
        raster_to_record(params->cqm_lists.list8x8[i], sps->scaling_list_8x8[i], 64);
    }
    sps->seq_scaling_matrix_present_flag = 1;
}

int adaptive_pps_scaling_lists(pps_record* pps, const enc_picture_planes* picture,
                               const orvh_enc_params* params) {
    const int lists = params->frext_transform8x8 ? 8 : 6;
    for (int i = 0; i < lists; ++i) {
        pps->pic_scaling_list_present_flag[i] = 1;
        pps->use_default_scaling_matrix_flag[i] = 0;
        if (i < 6)
            std::memset(pps->scaling_list_4x4[i], 16, 16);
        else
            std::memset(pps->scaling_list_8x8[i - 6], 16, 64);
    }
    pps->pic_scaling_matrix_present_flag = 1;
    if (!picture) return 0;

    const int flags = params->cqm_flags;
    for (int c = 0; c < 3; ++c) {
        const int intra_bit = 1 << c, inter_bit = 8 << c;
        if (!(flags & (intra_bit | inter_bit))) continue;
        const int w = c == 0 ? picture->width : picture->width / 2;
        const int h = c == 0 ? picture->height : picture->height / 2;
        uint8_t list[16], half[16];
        adaptive_list_4x4(picture->plane[c], picture->stride[c], w, h, list);
        for (int k = 0; k < 16; ++k) half[k] = static_cast<uint8_t>((list[k] >> 1) + 8);
        if (flags & intra_bit) raster_to_record(list, pps->scaling_list_4x4[c], 16);
        if (flags & inter_bit) raster_to_record(half, pps->scaling_list_4x4[3 + c], 16);
    }
    if (params->frext_transform8x8) {
        uint8_t list[64], half[64];
        adaptive_list_8x8(picture->plane[0], picture->stride[0], picture->width, picture->height,
                          list);
        for (int k = 0; k < 64; ++k) half[k] = static_cast<uint8_t>((list[k] >> 1) + 8);
        if (flags & 0x40) raster_to_record(list, pps->scaling_list_8x8[0], 64);
        if (flags & 0x80) raster_to_record(half, pps->scaling_list_8x8[1], 64);
    }
    return 1;
}

int apply_scaling_lists(enc_quant_context* q) {
    const sps_record* sps = q->codec->active_sps;
    const pps_record* pps = q->codec->active_pps;
    const uint8_t* lists[8];
    choose_scaling_lists(sps, pps, lists);
    build_quant_tables_4x4(q->tables, lists);
    if (pps && pps->transform_8x8_mode_flag) build_quant_tables_8x8(q->tables, lists);
    if (sps && sps->seq_scaling_matrix_present_flag) write_sps(q->codec, q->nals);
    if (pps && pps->pic_scaling_matrix_present_flag) pps_encode(q->codec, q->nals);
    return 0;
}

int quant_matrices_init(enc_quant_context* q) {
    if (q->params->cqm_method == 1) {
        use_table_quantisers(q->kernels);
        load_param_scaling_lists(q->codec->active_sps, q->params);
    } else if (q->params->cqm_method == 2) {
        use_table_quantisers(q->kernels);
        adaptive_pps_scaling_lists(q->codec->active_pps, nullptr, q->params);
    }
    return apply_scaling_lists(q);
}

int quant_matrices_refresh_idr(enc_quant_context* q, const enc_picture_planes* picture) {
    if (q->params->cqm_method != 2) return 0;
    if (adaptive_pps_scaling_lists(q->codec->active_pps, picture, q->params) == 1)
        apply_scaling_lists(q);
    return 0;
}

}  // namespace vcodec
