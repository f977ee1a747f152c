// CABAC residual blocks (clause 7.3.5.3.3 with the contexts of clause
// 9.3.3.1.3): coded_block_flag, the significance map and the levels, placed
// and dequantised as they are read. The engine state is copied into a local
// for the whole macroblock so that it stays in registers: every reader below
// is inlined, since a call taking its address would keep it in memory.
#include <cstring>

#include "video_codec/common/deblock/deblock_tables.h"
#include "video_codec/common/predict/mc.h"
#include "video_codec/common/predict/transform.h"
#include "video_codec/decoder/cabac_readers.h"
#include "video_codec/decoder/dequant.h"
#include "video_codec/decoder/mb.h"
#include "video_codec/decoder/status.h"
#include "video_codec/decoder/tables.h"

namespace vcodec {

namespace {

// Residual block kinds: rows of the context groups and coded positions.
struct block_kind {
    uint8_t cbf_row;
    uint8_t sig_row;
    uint8_t level_row;
    uint8_t first;      // first coded scan position
    uint8_t last_pos;   // last scan position (its significance is inferred)
    uint8_t chroma_dc;  // the later level bins stop one context earlier
};
constexpr block_kind kLumaDc = {0, 0, 0, 0, 15, 0};
constexpr block_kind kLumaAc = {1, 1, 1, 1, 15, 0};
constexpr block_kind kLuma4x4 = {4, 5, 4, 0, 15, 0};
constexpr block_kind kChromaDc = {5, 6, 5, 0, 3, 1};
constexpr block_kind kChromaAc = {6, 7, 6, 1, 15, 0};
constexpr block_kind kLuma8x8 = {0, 2, 2, 0, 63, 0};

// The contexts of one block kind, with frame or field significance sets.
struct kind_contexts {
    cabac_context* sig;
    cabac_context* last;
    cabac_context* level_first;
    cabac_context* level_rest;
};

inline kind_contexts contexts_of(cabac_context* ctx, const block_kind& k, bool field) {
    return {ctx + (field ? CABAC_SIG_FIELD : CABAC_SIG_FRAME) + 15 * k.sig_row,
            ctx + (field ? CABAC_LAST_FIELD : CABAC_LAST_FRAME) + 15 * k.sig_row,
            ctx + CABAC_LEVEL_FIRST + 5 * k.level_row, ctx + CABAC_LEVEL_REST + 5 * k.level_row};
}

// Significance map of a 4x4-transform kind: the scan positions of the
// coefficients, lowest first. The contexts go by scan position.
template <int kFirst, int kLastPos>
[[gnu::always_inline]] inline int significance_map(cabac_engine& e, const kind_contexts& k,
                                                   uint8_t* pos) {
    int n = 0;
    for (int p = kFirst; p < kLastPos; ++p) {
        if (cabac_decode_decision(&e, &k.sig[p])) {
            pos[n++] = static_cast<uint8_t>(p);
            if (cabac_decode_decision(&e, &k.last[p])) return n;
        }
    }
    pos[n++] = kLastPos;
    return n;
}

[[gnu::always_inline]] inline int significance_map_8x8(cabac_engine& e, const kind_contexts& k,
                                                       const uint8_t* sig_inc, uint8_t* pos) {
    int n = 0;
    for (int p = 0; p < 63; ++p) {
        if (cabac_decode_decision(&e, &k.sig[sig_inc[p]])) {
            pos[n++] = static_cast<uint8_t>(p);
            if (cabac_decode_decision(&e, &k.last[cabac_last8x8[p]])) return n;
        }
    }
    pos[n++] = 63;
    return n;
}

// Bins 1 and later of coeff_abs_level_minus1 after a first bin of 1: TU
// prefix up to 14, then an Exp-Golomb suffix (k = 0) of bypass bins.
[[gnu::always_inline]] inline int abs_level_tail(cabac_engine& e, cabac_context* rest,
                                                 bit_reader* br) {
    int v = 1;
    while (v < 14 && cabac_decode_decision(&e, rest)) ++v;
    if (v == 14) {
        int k = 0;
        while (cabac_decode_bypass(&e)) {
            v += 1 << k;
            if (++k > 24) {  // no level is this large: damaged data
                br->status = MB_ERR_RESIDUAL;
                break;
            }
        }
        int suffix = 0;
        while (k-- > 0) suffix = (suffix << 1) | cabac_decode_bypass(&e);
        v += suffix;
    }
    return v;
}

// The context increments of coeff_abs_level_minus1 (clause 9.3.3.1.3) as a
// small state machine over what the block's levels so far were: states 0..3
// count levels of 1 while none was larger, states 4..7 count the larger ones.
constexpr uint8_t kLevelFirstInc[8] = {1, 2, 3, 4, 0, 0, 0, 0};
constexpr uint8_t kLevelRestInc[2][8] = {{0, 0, 0, 0, 1, 2, 3, 4}, {0, 0, 0, 0, 1, 2, 3, 3}};
constexpr uint8_t kAfterOne[8] = {1, 2, 3, 3, 4, 5, 6, 7};
constexpr uint8_t kAfterLarger[8] = {4, 4, 4, 4, 5, 6, 7, 7};

// Levels from the last significant coefficient down: levels[i] belongs to
// pos[i]. `chroma_dc` caps the later-bin increment one lower.
[[gnu::always_inline]] inline void read_levels(cabac_engine& e, const kind_contexts& k,
                                               int chroma_dc, int n, int32_t* levels,
                                               bit_reader* br) {
    const uint8_t* rest_inc = kLevelRestInc[chroma_dc];
    int node = 0;
    for (int i = n - 1; i >= 0; --i) {
        int abs = 1;
        if (!cabac_decode_decision(&e, &k.level_first[kLevelFirstInc[node]])) {
            node = kAfterOne[node];
        } else {
            abs += abs_level_tail(e, &k.level_rest[rest_inc[node]], br);
            node = kAfterLarger[node];
        }
        const int32_t sign = cabac_decode_bypass_mask(&e);
        levels[i] = (abs ^ sign) - sign;
    }
}

// coded_block_flag bits of the neighbours: `avail` or, when unavailable,
// the default (1 for intra macroblocks).
struct cbf_neighbours {
    uint32_t left;  // bits of A, or all set/clear by the default
    uint32_t above;
};

inline cbf_neighbours cbf_of_neighbours(slice_context* s, const mb_info* mb) {
    const uint32_t fallback = mb->intra ? CABAC_CBF_ALL : 0;
    return {mb_slice_num(mb->nb_a) == mb->slice_num ? s->left_nb_ctx->cbf_bits : fallback,
            mb_slice_num(mb->nb_b) == mb->slice_num ? s->top_nb_ctx->cbf_bits : fallback};
}

inline int cbf_inc(uint32_t a_bits, int a_bit, uint32_t b_bits, int b_bit) {
    return static_cast<int>((a_bits >> a_bit) & 1) + 2 * static_cast<int>((b_bits >> b_bit) & 1);
}

// The context increment of a luma 4x4 block's coded_block_flag at raster r.
inline int luma_cbf_inc(const cbf_neighbours& nb, uint32_t cur, int r) {
    const int x = r & 3, y = r >> 2;
    const uint32_t a = x > 0 ? cur : nb.left;
    const int a_bit = CABAC_CBF_LUMA + (x > 0 ? r - 1 : r + 3);
    const uint32_t b = y > 0 ? cur : nb.above;
    const int b_bit = CABAC_CBF_LUMA + (y > 0 ? r - 4 : r + 12);
    return cbf_inc(a, a_bit, b, b_bit);
}

inline int chroma_ac_cbf_inc(const cbf_neighbours& nb, uint32_t cur, int c, int blk) {
    const int base = CABAC_CBF_CHROMA_AC + 4 * c;
    const int x = blk & 1, y = blk >> 1;
    const uint32_t a = x > 0 ? cur : nb.left;
    const uint32_t b = y > 0 ? cur : nb.above;
    return cbf_inc(a, base + (x > 0 ? blk - 1 : blk + 1), b, base + (y > 0 ? blk - 2 : blk + 2));
}

// A block of the 4x4 transform: coefficients placed through `scan` and
// dequantised into `block`; the count.
template <int kFirst, int kLastPos>
[[gnu::always_inline]] inline int read_4x4_coefficients(cabac_engine& e, const kind_contexts& k,
                                                        int chroma_dc, const uint8_t* scan,
                                                        const int32_t* ls, int shift,
                                                        int16_t* block, bit_reader* br) {
    uint8_t pos[16];
    int32_t levels[16];
    const int n = significance_map<kFirst, kLastPos>(e, k, pos);
    read_levels(e, k, chroma_dc, n, levels, br);
    for (int i = 0; i < n; ++i) {
        const int p = scan[pos[i]];
        block[p] = dequant4x4(levels[i], ls[p], shift);
    }
    return n;
}

[[gnu::always_inline]] inline int read_8x8_coefficients(cabac_engine& e, cabac_context* ctx,
                                                        bool field, const uint8_t* scan,
                                                        const int32_t* ls, int shift,
                                                        int16_t* block, bit_reader* br) {
    const kind_contexts k = contexts_of(ctx, kLuma8x8, field);
    uint8_t pos[64];
    int32_t levels[64];
    const int n = significance_map_8x8(e, k, field ? cabac_sig8x8_field : cabac_sig8x8_frame, pos);
    read_levels(e, k, kLuma8x8.chroma_dc, n, levels, br);
    for (int i = 0; i < n; ++i) {
        const int p = scan[pos[i]];
        block[p] = dequant8x8(levels[i], ls[p], shift);
    }
    return n;
}

inline bool field_coded(const slice_context* s, const mb_info* mb) {
    return s->structure != 0 || mb->field_mb;
}

[[gnu::always_inline]] inline void luma8x8_block(cabac_engine& e, cabac_slice& c, mb_info* mb,
                                                 slice_context* s, int q, int16_t* coef,
                                                 uint32_t* cbf) {
    const bool field = field_coded(s, mb);
    const int qp = mb->mb_qp;
    const int32_t* ls = s->scale.level_scale8x8[mb->intra ? 0 : 1][qp_mod6[qp]];
    bit_reader* br = mb_decoder_of(s)->br;
    read_8x8_coefficients(e, c.ctx, field, field ? field_scan8x8 : zigzag8x8, ls, qp_div6[qp],
                          coef + 64 * q, br);
    // The coded_block_flag of an 8x8 block is 1 for its four 4x4 blocks.
    const int r = quadrant_first_block[q];
    *cbf |= 0x33u << (CABAC_CBF_LUMA + r);
    mb->coded_bits |= 0x33u << r;
}

void flag_past_end(const cabac_engine& e, bit_reader* br) {
    if (cabac_past_end(&e)) br->status = DEC_ERR_PAYLOAD_EXHAUSTED;
}

}  // namespace

void cabac_decode_luma8x8_residual(mb_info* mb, slice_context* s, int q, int16_t* coef) {
    cabac_slice& c = mb_decoder_of(s)->cabac;
    cabac_engine e = c.engine;
    uint32_t cbf = s->cur_nb_ctx->cbf_bits;
    luma8x8_block(e, c, mb, s, q, coef, &cbf);
    s->cur_nb_ctx->cbf_bits = cbf;
    c.engine = e;
}

void cabac_decode_mb_residual(mb_info* mb, slice_context* s, int intra16x16, int16_t* coef) {
    mb_decoder* md = mb_decoder_of(s);
    if (mb->mb_class == 4) {
        md->readers.read_pcm_samples(s, mb, reinterpret_cast<uint8_t*>(coef));
        return;
    }
    cabac_slice& c = md->cabac;
    bit_reader* br = md->br;
    cabac_context* ctx = c.ctx;
    const bool field = field_coded(s, mb);
    const uint8_t* scan = field ? field_scan4x4 : zigzag4x4;
    mb->coded_bits = 0;
    std::memset(coef, 0, 384 * sizeof(int16_t));
    const int list = mb->intra ? 0 : 3;
    const int qp = mb->mb_qp;
    const int32_t* ls_y = s->scale.level_scale4x4[list][qp_mod6[qp]];
    const int shift_y = qp_div6[qp];
    const cbf_neighbours nb = cbf_of_neighbours(s, mb);
    uint32_t cbf = 0;
    cabac_engine e = c.engine;
    cabac_context* cbf_ctx = ctx + CABAC_CODED_BLOCK_FLAG;

    if (intra16x16) {
        const kind_contexts k = contexts_of(ctx, kLumaDc, field);
        const int inc = cbf_inc(nb.left, CABAC_CBF_LUMA_DC, nb.above, CABAC_CBF_LUMA_DC);
        if (cabac_decode_decision(&e, &cbf_ctx[4 * kLumaDc.cbf_row + inc])) {
            cbf |= 1u << CABAC_CBF_LUMA_DC;
            uint8_t pos[16];
            int32_t levels[16];
            const int n = significance_map<0, 15>(e, k, pos);
            read_levels(e, k, kLumaDc.chroma_dc, n, levels, br);
            std::memset(md->dc_levels, 0, sizeof md->dc_levels);
            for (int i = 0; i < n; ++i)
                md->dc_levels[scan[pos[i]]] = static_cast<int16_t>(levels[i]);
            luma_dc_hadamard(md->dc_out, md->dc_levels);
            for (int i = 0; i < 16; ++i)
                coef[16 * raster_to_luma4x4[i]] = dequant_luma_dc(md->dc_out[i], ls_y[0], shift_y);
        }
        if (mb->cbp & 15) {
            const kind_contexts k = contexts_of(ctx, kLumaAc, field);
            for (int b = 0; b < 16; ++b) {
                const int r = 4 * luma4x4_y[b] + luma4x4_x[b];
                if (!cabac_decode_decision(
                        &e, &cbf_ctx[4 * kLumaAc.cbf_row + luma_cbf_inc(nb, cbf, r)]))
                    continue;
                cbf |= 1u << (CABAC_CBF_LUMA + r);
                read_4x4_coefficients<1, 15>(e, k, kLumaAc.chroma_dc, scan, ls_y, shift_y,
                                             coef + 16 * b, br);
                mb->coded_bits |= 1u << r;
            }
        }
    } else {
        const kind_contexts k = contexts_of(ctx, kLuma4x4, field);
        for (int q = 0; q < 4; ++q) {
            if (!(mb->cbp & (1 << q))) continue;
            if (mb->transform_8x8) {
                luma8x8_block(e, c, mb, s, q, coef, &cbf);
                continue;
            }
            for (int b = 4 * q; b < 4 * q + 4; ++b) {
                const int r = 4 * luma4x4_y[b] + luma4x4_x[b];
                if (!cabac_decode_decision(
                        &e, &cbf_ctx[4 * kLuma4x4.cbf_row + luma_cbf_inc(nb, cbf, r)]))
                    continue;
                cbf |= 1u << (CABAC_CBF_LUMA + r);
                read_4x4_coefficients<0, 15>(e, k, kLuma4x4.chroma_dc, scan, ls_y, shift_y,
                                             coef + 16 * b, br);
                mb->coded_bits |= 1u << r;
            }
        }
    }

    if (s->chroma_format_idc != 0 && mb->cbp >= 16) {
        const pps_record* pps = s->pps;
        const int offsets[2] = {pps ? pps->chroma_qp_index_offset : 0,
                                pps ? pps->second_chroma_qp_index_offset : 0};
        int qpc[2];
        for (int ch = 0; ch < 2; ++ch) qpc[ch] = qpc_table[clip_qp(qp + offsets[ch])];
        const kind_contexts kdc = contexts_of(ctx, kChromaDc, field);
        for (int ch = 0; ch < 2; ++ch) {
            const int bit = CABAC_CBF_CHROMA_DC + ch;
            if (!cabac_decode_decision(
                    &e, &cbf_ctx[4 * kChromaDc.cbf_row + cbf_inc(nb.left, bit, nb.above, bit)]))
                continue;
            cbf |= 1u << bit;
            uint8_t pos[4];
            int32_t levels[4];
            const int n = significance_map<0, 3>(e, kdc, pos);
            read_levels(e, kdc, kChromaDc.chroma_dc, n, levels, br);
            const int32_t ls0 = s->scale.level_scale4x4[list + 1 + ch][qp_mod6[qpc[ch]]][0];
            int64_t d[4] = {0, 0, 0, 0};
            for (int i = 0; i < n; ++i)
                d[pos[i]] = ((int64_t)levels[i] * ls0) * (1 << qp_div6[qpc[ch]]);
            const int64_t f[4] = {d[0] + d[1] + d[2] + d[3], d[0] - d[1] + d[2] - d[3],
                                  d[0] + d[1] - d[2] - d[3], d[0] - d[1] - d[2] + d[3]};
            for (int b = 0; b < 4; ++b) coef[256 + 64 * ch + 16 * b] = low16(f[b] >> 5);
            mb->coded_bits |= 0xFu << (16 + 4 * ch);
        }
        if (mb->cbp >= 32) {
            const kind_contexts kac = contexts_of(ctx, kChromaAc, field);
            for (int ch = 0; ch < 2; ++ch) {
                const int32_t* ls = s->scale.level_scale4x4[list + 1 + ch][qp_mod6[qpc[ch]]];
                const int shift = qp_div6[qpc[ch]];
                for (int b = 0; b < 4; ++b) {
                    if (!cabac_decode_decision(
                            &e,
                            &cbf_ctx[4 * kChromaAc.cbf_row + chroma_ac_cbf_inc(nb, cbf, ch, b)]))
                        continue;
                    cbf |= 1u << (CABAC_CBF_CHROMA_AC + 4 * ch + b);
                    read_4x4_coefficients<1, 15>(e, kac, kChromaAc.chroma_dc, scan, ls, shift,
                                                 coef + 256 + 64 * ch + 16 * b, br);
                    mb->coded_bits |= 1u << (16 + 4 * ch + b);
                }
            }
        }
    }
    s->cur_nb_ctx->cbf_bits = cbf;
    c.engine = e;
    flag_past_end(e, br);
}

namespace {

// A block read as a level/run list (the reader-table form).
template <int kFirst, int kLastPos>
int block_as_lists(slice_context* s, const block_kind& kind, int cbf_inc_value, int cbf_bit,
                   int32_t* levels, int32_t* runs) {
    mb_decoder* md = mb_decoder_of(s);
    cabac_slice& c = md->cabac;
    cabac_engine e = c.engine;
    int n = 0;
    if (cabac_decode_decision(&e,
                              &c.ctx[CABAC_CODED_BLOCK_FLAG + 4 * kind.cbf_row + cbf_inc_value])) {
        s->cur_nb_ctx->cbf_bits |= 1u << cbf_bit;
        const kind_contexts k = contexts_of(c.ctx, kind, field_coded(s, s->cur_mb));
        uint8_t pos[16];
        n = significance_map<kFirst, kLastPos>(e, k, pos);
        read_levels(e, k, kind.chroma_dc, n, levels, md->br);
        for (int i = 0; i < n; ++i) runs[i] = pos[i] - (i > 0 ? pos[i - 1] + 1 : kFirst);
    }
    c.engine = e;
    flag_past_end(e, md->br);
    return n;
}

}  // namespace

int cabac_read_luma4x4_block(slice_context* s, int ac_only, int x, int y, int32_t* levels,
                             int32_t* runs) {
    const mb_info* mb = s->cur_mb;
    const int inc = luma_cbf_inc(cbf_of_neighbours(s, mb), s->cur_nb_ctx->cbf_bits, 4 * y + x);
    const int bit = CABAC_CBF_LUMA + 4 * y + x;
    return ac_only ? block_as_lists<1, 15>(s, kLumaAc, inc, bit, levels, runs)
                   : block_as_lists<0, 15>(s, kLuma4x4, inc, bit, levels, runs);
}

int cabac_read_luma_dc_block(slice_context* s, int32_t* levels, int32_t* runs) {
    const cbf_neighbours nb = cbf_of_neighbours(s, s->cur_mb);
    const int inc = cbf_inc(nb.left, CABAC_CBF_LUMA_DC, nb.above, CABAC_CBF_LUMA_DC);
    return block_as_lists<0, 15>(s, kLumaDc, inc, CABAC_CBF_LUMA_DC, levels, runs);
}

int cabac_read_chroma_dc_block(slice_context* s, int comp, int32_t* levels, int32_t* runs) {
    const cbf_neighbours nb = cbf_of_neighbours(s, s->cur_mb);
    const int bit = CABAC_CBF_CHROMA_DC + comp;
    return block_as_lists<0, 3>(s, kChromaDc, cbf_inc(nb.left, bit, nb.above, bit), bit, levels,
                                runs);
}

int cabac_read_chroma_ac_block(slice_context* s, int comp, int block, int32_t* levels,
                               int32_t* runs) {
    const int inc =
        chroma_ac_cbf_inc(cbf_of_neighbours(s, s->cur_mb), s->cur_nb_ctx->cbf_bits, comp, block);
    return block_as_lists<1, 15>(s, kChromaAc, inc, CABAC_CBF_CHROMA_AC + 4 * comp + block, levels,
                                 runs);
}

int cabac_read_luma8x8_block(slice_context* s, int x8, int y8, int32_t* levels, int32_t* runs) {
    mb_decoder* md = mb_decoder_of(s);
    cabac_slice& c = md->cabac;
    cabac_engine e = c.engine;
    const bool field = field_coded(s, s->cur_mb);
    const kind_contexts k = contexts_of(c.ctx, kLuma8x8, field);
    uint8_t pos[64];
    const int n = significance_map_8x8(e, k, field ? cabac_sig8x8_field : cabac_sig8x8_frame, pos);
    read_levels(e, k, kLuma8x8.chroma_dc, n, levels, md->br);
    for (int i = 0; i < n; ++i) runs[i] = pos[i] - (i > 0 ? pos[i - 1] + 1 : 0);
    s->cur_nb_ctx->cbf_bits |= 0x33u << (CABAC_CBF_LUMA + 8 * y8 + 2 * x8);
    c.engine = e;
    flag_past_end(e, md->br);
    return n;
}

}  // namespace vcodec
