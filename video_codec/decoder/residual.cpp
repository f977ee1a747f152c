// Residual decoding (coefficient placement fused with the dequantisation of
// H.264 clauses 8.5.9 to 8.5.13) and macroblock reconstruction.
#include <cstring>

#include "video_codec/common/deblock/deblock_tables.h"
#include "video_codec/common/predict/dsp.h"
#include "video_codec/common/predict/intra_pred.h"
#include "video_codec/common/predict/mc.h"
#include "video_codec/common/predict/transform.h"
#include "video_codec/decoder/mb.h"
#include "video_codec/decoder/tables.h"

namespace {

// Scaled values keep their low 16 bits, whatever a damaged stream makes of them.
inline int16_t low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

inline int16_t dequant4x4(int32_t level, int32_t scale, int shift) {
    return low16((((int64_t)level * scale) * (1 << shift) + 8) >> 4);
}
inline int16_t dequant8x8(int32_t level, int32_t scale, int shift) {
    return low16((((int64_t)level * scale) * (1 << shift) + 32) >> 6);
}

int clip_qp(int v) { return v < 0 ? 0 : (v > 51 ? 51 : v); }

}  // namespace

void cavlc_decode_luma8x8_residual(mb_info* mb, slice_context* s, int q, int16_t* coef) {
    mb_decoder* md = mb_decoder_of(s);
    const uint8_t* scan = s->structure != 0 || mb->field_mb ? field_scan8x8 : zigzag8x8;
    const int qp = mb->mb_qp;
    const int32_t* ls = s->scale.level_scale8x8[mb->intra ? 0 : 1][qp_mod6[qp]];
    const int shift = qp_div6[qp];
    int16_t* block = coef + 64 * q;
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const int k = 4 * q + i;
        int32_t levels[16], runs[16];
        const int n =
            md->readers.read_luma4x4_block(s, 0, luma4x4_x[k], luma4x4_y[k], levels, runs);
        int pos = -1;
        for (int j = 0; j < n; ++j) {
            pos += 1 + runs[j];
            if (pos > 15) break;
            const int p = scan[4 * pos + i];
            block[p] = dequant8x8(levels[j], ls[p], shift);
        }
        if (n != 0) any = true;
    }
    if (any) {
        mb->coded_bits |= (0x33u << quadrant_first_block[q]);
    }
}

void decode_mb_residual(mb_info* mb, slice_context* s, int intra16x16, int16_t* coef) {
    mb_decoder* md = mb_decoder_of(s);
    const entropy_readers& rd = md->readers;
    if (mb->mb_class == 4) {
        rd.read_pcm_samples(s, mb, reinterpret_cast<uint8_t*>(coef));
        return;
    }
    const bool field = s->structure != 0 || mb->field_mb;
    const uint8_t* scan = field ? field_scan4x4 : zigzag4x4;
    mb->coded_bits = 0;
    // One fixed-size clear: cheaper than a branch per 8x8 quadrant.
    std::memset(coef, 0, 384 * sizeof(int16_t));
    const int list = mb->intra ? 0 : 3;
    const int qp = mb->mb_qp;
    const int32_t* ls_y = s->scale.level_scale4x4[list][qp_mod6[qp]];
    const int shift_y = qp_div6[qp];
    int32_t levels[16], runs[16];

    if (intra16x16) {
        const int n = rd.read_luma_dc_block(s, levels, runs);
        std::memset(md->dc_levels, 0, sizeof md->dc_levels);
        int pos = -1;
        for (int j = 0; j < n; ++j) {
            pos += 1 + runs[j];
            if (pos > 15) break;
            md->dc_levels[scan[pos]] = static_cast<int16_t>(levels[j]);
        }
        if (n != 0) {
            luma_dc_hadamard(md->dc_out, md->dc_levels);
            for (int i = 0; i < 16; ++i) {
                coef[16 * raster_to_luma4x4[i]] =
                    low16((((int64_t)md->dc_out[i] * ls_y[0]) * (1 << shift_y) + 32) >> 6);
            }
        }
    }

    const int ac_only = mb->mb_class == 2 ? 1 : 0;
    for (int q = 0; q < 4; ++q) {
        if (!(mb->cbp & (1 << q))) continue;
        if (mb->transform_8x8) {
            rd.decode_luma8x8_residual(mb, s, q, coef);
            continue;
        }
        for (int k = 4 * q; k < 4 * q + 4; ++k) {
            const int n =
                rd.read_luma4x4_block(s, ac_only, luma4x4_x[k], luma4x4_y[k], levels, runs);
            int16_t* block = coef + 16 * k;
            int pos = ac_only ? 0 : -1;
            for (int j = 0; j < n; ++j) {
                pos += 1 + runs[j];
                if (pos > 15) break;
                const int p = scan[pos];
                block[p] = dequant4x4(levels[j], ls_y[p], shift_y);
            }
            if (n != 0) mb->coded_bits |= 1u << (4 * luma4x4_y[k] + luma4x4_x[k]);
        }
    }

    if (s->chroma_format_idc == 0 || mb->cbp < 16) return;
    const pps_record* pps = s->pps;
    const int offsets[2] = {pps ? pps->chroma_qp_index_offset : 0,
                            pps ? pps->second_chroma_qp_index_offset : 0};
    int qpc[2];
    for (int c = 0; c < 2; ++c) qpc[c] = qpc_table[clip_qp(qp + offsets[c])];
    for (int c = 0; c < 2; ++c) {
        const int n = rd.read_chroma_dc_block(s, c, levels, runs);
        if (n == 0) continue;
        const int32_t ls0 = s->scale.level_scale4x4[list + 1 + c][qp_mod6[qpc[c]]][0];
        int64_t d[4] = {0, 0, 0, 0};
        int pos = -1;
        for (int j = 0; j < n; ++j) {
            pos += 1 + runs[j];
            if (pos > 3) break;
            d[pos] = ((int64_t)levels[j] * ls0) * (1 << qp_div6[qpc[c]]);
        }
        const int64_t f[4] = {d[0] + d[1] + d[2] + d[3], d[0] - d[1] + d[2] - d[3],
                              d[0] + d[1] - d[2] - d[3], d[0] - d[1] - d[2] + d[3]};
        for (int b = 0; b < 4; ++b) coef[256 + 64 * c + 16 * b] = low16(f[b] >> 5);
        mb->coded_bits |= 0xFu << (16 + 4 * c);
    }
    if (!(mb->cbp & 32)) return;
    for (int c = 0; c < 2; ++c) {
        const int32_t* ls = s->scale.level_scale4x4[list + 1 + c][qp_mod6[qpc[c]]];
        const int shift = qp_div6[qpc[c]];
        for (int b = 0; b < 4; ++b) {
            const int n = rd.read_chroma_ac_block(s, c, b, levels, runs);
            int16_t* block = coef + 256 + 64 * c + 16 * b;
            int pos = 0;
            for (int j = 0; j < n; ++j) {
                pos += 1 + runs[j];
                if (pos > 15) break;
                const int p = scan[pos];
                block[p] = dequant4x4(levels[j], ls[p], shift);
            }
            if (n != 0) mb->coded_bits |= 1u << (16 + 4 * c + b);
        }
    }
}

namespace {

void set_intra_availability(slice_context* s, const mb_info* mb) {
    const bool constrained = s->pps && s->pps->constrained_intra_pred_flag;
    const mb_info* nbs[4] = {mb->nb_a, mb->nb_d, mb->nb_b, mb->nb_c};
    s->nb_avail[0] = 1;
    for (int i = 0; i < 4; ++i) {
        const mb_info* n = nbs[i];
        s->nb_avail[1 + i] = n->slice_num == mb->slice_num && (!constrained || n->intra) ? 1 : 0;
    }
    s->nb_avail[5] = 0;
}

}  // namespace

void mb_reconstruct(slice_context* s, mb_info* mb, const int16_t* coef, const int8_t* modes) {
    mb_decoder* md = mb_decoder_of(s);
    const dsp_kernels& k = dsp_kernel_table;
    codec_picture* pic = s->cur_pic;
    const int ys = pic->luma_stride, cs = pic->chroma_stride;
    uint8_t* y0 = pic->y + mb->pos_y * ys + mb->pos_x;
    uint8_t* cb0 = pic->u + (mb->pos_y / 2) * cs + mb->pos_x / 2;
    uint8_t* cr0 = pic->v + (mb->pos_y / 2) * cs + mb->pos_x / 2;
    uint8_t* pred = s->pred_buf;

    if (mb->mb_class == 4) {
        const uint8_t* samples = reinterpret_cast<const uint8_t*>(coef);
        for (int r = 0; r < 16; ++r) std::memcpy(y0 + r * ys, samples + 16 * r, 16);
        if (s->chroma_format_idc != 0) {
            for (int r = 0; r < 8; ++r) {
                std::memcpy(cb0 + r * cs, samples + 256 + 8 * r, 8);
                std::memcpy(cr0 + r * cs, samples + 320 + 8 * r, 8);
            }
        }
        return;
    }

    if (!mb->intra) {
        // Without residual the prediction is the result: written in place
        // when it comes from list 0 alone.
        const bool no_luma_residual = (mb->coded_bits & 0xffffu) == 0;
        const bool in_place = no_luma_residual && mc_luma_list0_to(mb, s, y0, ys);
        if (!in_place) mc_partition_table[mb->part_shape](mb, s);
        if (in_place) {
            // The picture holds the prediction, which is the result.
        } else if (no_luma_residual) {
            k.copy_16x16(y0, ys, pred);
        } else if (!mb->transform_8x8) {
            // The whole prediction in one copy, then the blocks with
            // coefficients over it (the transform reads the prediction from
            // the buffer, not from the picture).
            k.copy_16x16(y0, ys, pred);
            for (uint32_t coded = mb->coded_bits & 0xffffu; coded != 0; coded &= coded - 1) {
                const int r = __builtin_ctz(coded);
                const int bx = 4 * (r & 3), by = 4 * (r >> 2);
                k.idct4x4_add(y0 + by * ys + bx, pred + 16 * by + bx,
                              coef + 16 * raster_to_luma4x4[r], ys);
            }
        } else {
            for (int q = 0; q < 4; ++q) {
                const int bx = 8 * (q & 1), by = 8 * (q >> 1);
                uint8_t* dst = y0 + by * ys + bx;
                if (mb->cbp & (1 << q))
                    k.idct8x8_add(dst, pred + 16 * by + bx, coef + 64 * q, ys);
                else
                    k.copy_8x8(dst, ys, pred + 16 * by + bx);
            }
        }
        if (s->chroma_format_idc != 0) {
            if (mb->cbp < 16 && mc_chroma_list0_to(mb, s, cb0, cr0, cs)) {
                md->qp_sum += mb->mb_qp;
                return;
            }
            mc_partition_table[4 + mb->part_shape](mb, s);
        }
    } else {
        set_intra_availability(s, mb);
        if (mb->mb_class == 3 && !mb->transform_8x8) {
            for (int b = 0; b < 16; ++b) {
                const int r = luma4x4_raster[b];
                const int bx = 4 * (r & 3), by = 4 * (r >> 2);
                uint8_t* dst = y0 + by * ys + bx;
                uint8_t* p = pred + 16 * by + bx;
                intra4x4_pred(static_cast<uint32_t>(modes[r]), s, dst, ys, p, 16, r);
                if (mb->coded_bits & (1u << r))
                    k.idct4x4_add(dst, p, coef + 16 * b, ys);
                else
                    k.copy_4x4(dst, ys, p);
            }
        } else if (mb->mb_class == 3) {
            for (int q = 0; q < 4; ++q) {
                const int bx = 8 * (q & 1), by = 8 * (q >> 1);
                const int r = quadrant_first_block[q];
                uint8_t* dst = y0 + by * ys + bx;
                uint8_t* p = pred + 16 * by + bx;
                intra8x8_pred(static_cast<uint32_t>(modes[r]), s, dst, ys, p, r);
                if (mb->cbp & (1 << q))
                    k.idct8x8_add(dst, p, coef + 64 * q, ys);
                else
                    k.copy_8x8(dst, ys, p);
            }
        } else {
            intra16x16_pred(mb, s, y0, ys, pred);
            for (int b = 0; b < 16; ++b) {
                const int r = luma4x4_raster[b];
                const int bx = 4 * (r & 3), by = 4 * (r >> 2);
                k.idct4x4_add(y0 + by * ys + bx, pred + 16 * by + bx, coef + 16 * b, ys);
            }
        }
        if (s->chroma_format_idc != 0) {
            intra_chroma_pred(mb, s, cb0, cs, pred);
            intra_chroma_pred(mb, s, cr0, cs, pred + 8);
        }
    }

    if (s->chroma_format_idc != 0) {
        if (mb->cbp < 16) {
            k.copy_8x8(cb0, cs, pred);
            k.copy_8x8(cr0, cs, pred + 8);
        } else {
            for (int b = 0; b < 4; ++b) {
                const int bx = 4 * (b & 1), by = 4 * (b >> 1);
                k.idct4x4_add(cb0 + by * cs + bx, pred + 16 * by + bx, coef + 256 + 16 * b, cs);
                k.idct4x4_add(cr0 + by * cs + bx, pred + 16 * by + bx + 8, coef + 320 + 16 * b, cs);
            }
        }
    }
    md->qp_sum += mb->mb_qp;
}
