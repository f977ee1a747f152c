#include "video_codec/encoder/mb_coder.h"

#include <cstring>
#include <initializer_list>

#include "video_codec/common/deblock/deblock_tables.h"
#include "video_codec/common/predict/dsp.h"
#include "video_codec/common/predict/intra_pred.h"
#include "video_codec/common/predict/mc.h"
#include "video_codec/common/predict/mvpred.h"
#include "video_codec/common/predict/weighted.h"
#include "video_codec/decoder/tables.h"
#include "video_codec/encoder/cabac_writer.h"
#include "video_codec/encoder/mb_analysis.h"
#include "video_codec/encoder/mb_bit_tables.h"

namespace vcodec {

namespace {

// Scaling list classes of the quantisation tables.
enum { LIST_INTRA_Y = 0, LIST_INTRA_CB = 1, LIST_INTRA_CR = 2, LIST_INTER_Y = 3 };

enc_slice_state* state_of(slice_context* slice) { return slice->enc; }

// Field pictures and the field macroblocks of macroblock-adaptive frames
// scan their coefficients in field order.
bool field_scan(const slice_context* slice) {
    return slice->structure != 0 || (slice->cur_mb && slice->cur_mb->field_mb);
}

const uint8_t* scan4x4(const slice_context* slice) {
    return field_scan(slice) ? field_scan4x4 : zigzag4x4;
}

const uint8_t* scan8x8(const slice_context* slice) {
    return field_scan(slice) ? field_scan8x8 : zigzag8x8;
}

// Raster index of the first 4x4 block of each 8x8 quadrant.
constexpr uint8_t kQuadrantFirst[4] = {0, 2, 8, 10};

// Luma cbp from the non-zero block mask (quadrants 0x33, 0xCC, 0x3300, 0xCC00).
int luma_cbp_of(uint32_t mask) {
    static const uint32_t quadrant[4] = {0x0033, 0x00CC, 0x3300, 0xCC00};
    int cbp = 0;
    for (int q = 0; q < 4; ++q)
        if (mask & quadrant[q]) cbp |= 1 << q;
    return cbp;
}

int pic_luma_stride(const slice_context* slice) { return slice->cur_pic->luma_stride; }
int pic_chroma_stride(const slice_context* slice) { return slice->cur_pic->chroma_stride; }

// Scans a quantised block into its list; the number of levels.
void scan_block(const int16_t* coef, const uint8_t* scan, int ac, enc_run_level* list) {
    list->total_coeff = ac ? scan_levels_ac(coef, scan, list->levels, list->runs)
                           : scan_levels(coef, scan, list->levels, list->runs);
}

// Reconstructs a 4x4 block from its dequantised coefficients, or copies the
// prediction when it has none.
void recon_4x4(uint8_t* dst, int stride, const uint8_t* pred, const int16_t* coef, bool coded) {
    if (coded)
        dsp_kernel_table.idct4x4_add(dst, pred, coef, stride);
    else
        dsp_kernel_table.copy_4x4(dst, stride, pred);
}

// ---- Residual coding functions (luma 4x4 and chroma AC roles) ----

// A chroma plane's AC levels costing no more than this are dropped.
constexpr int kCheapChromaAcCost = 5;

// Coefficient cost of a level after `run` zeros: cheap blocks are dropped.
int coeff_cost(int level, int run) {
    static const uint8_t kOne[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return (level == 1 || level == -1) ? kOne[run] : 16;
}

template <bool kRecon, bool kDrop>
void luma4x4_code(slice_context* slice, mb_info* mb, uint8_t* dst) {
    enc_slice_state* st = state_of(slice);
    const int stride = pic_luma_stride(slice);
    const uint8_t* pred = slice->pred_buf;
    if (mb->skip) {
        if (kRecon) dsp_kernel_table.copy_16x16(dst, stride, pred);
        return;
    }
    dsp_kernel_table.diff_16x16(st->resid, 16, slice->mb_src_buf, 16, pred, 16);
    const int qp = mb->mb_qp;
    const quant_mul_class mul = st->quant->quant_mul4x4[LIST_INTER_Y];
    const int32_t(*scale)[16] = st->quant->dequant.level_scale4x4[LIST_INTER_Y];
    const uint8_t* scan = scan4x4(slice);
    uint32_t mask = 0;
    int cost[16] = {};
    for (int r = 0; r < 16; r += 2) {
        const int x = r & 3, y = r >> 2;
        const int bits = st->quant_pair(st->luma_coef[r], st->resid + 64 * y + 4 * x, qp, 0,
                                        nullptr, mul, st->level_limit);
        mask |= static_cast<uint32_t>(bits) << r;
        for (int b = 0; b < 2; ++b) {
            const int k = r + b;
            const int bx = 4 * (x + b), by = 4 * y;
            enc_run_level* list = &st->luma[k];
            const bool coded = bits & (1 << b);
            if (!coded) {
                list->total_coeff = 0;
                if (kRecon)
                    dsp_kernel_table.copy_4x4(dst + by * stride + bx, stride, pred + 16 * by + bx);
                continue;
            }
            scan_block(st->luma_coef[k], scan, 0, list);
            if (kDrop)
                for (int i = 0; i < list->total_coeff; ++i)
                    cost[k] += coeff_cost(list->levels[i], list->runs[i]);
            if (kRecon) {
                int16_t c[16];
                std::memcpy(c, st->luma_coef[k], sizeof c);
                dequant_4x4(c, qp, scale, 0);
                dsp_kernel_table.idct4x4_add(dst + by * stride + bx, pred + 16 * by + bx, c,
                                             stride);
            }
        }
    }
    if (kDrop) {
        static const uint8_t kFirst[4] = {0, 2, 8, 10};
        uint32_t kept = 0;
        int total = 0;
        for (int q = 0; q < 4; ++q) {
            const int r = kFirst[q];
            const uint32_t qmask = 0x33u << r;
            if (!(mask & qmask)) continue;
            const int sum = cost[r] + cost[r + 1] + cost[r + 4] + cost[r + 5];
            if (sum > 4) {
                total += sum;
                kept |= mask & qmask;
                continue;
            }
            for (int k : {r, r + 1, r + 4, r + 5}) st->luma[k].total_coeff = 0;
            const int px = 4 * (r & 3), py = 4 * (r >> 2);
            dsp_kernel_table.copy_8x8(dst + py * stride + px, stride, pred + 16 * py + px);
        }
        if (total <= 5 && kept != 0) {
            for (enc_run_level& l : st->luma) l.total_coeff = 0;
            dsp_kernel_table.copy_16x16(dst, stride, pred);
            kept = 0;
        }
        mask = kept;
    }
    mb->coded_bits = mask;
    mb->cbp = static_cast<uint8_t>(luma_cbp_of(mask));
}

// A plane whose AC levels cost little is coded with its DC alone, whatever
// the settings: such levels are mostly camera noise left after motion
// compensation, and they took a fifth of a moving picture's bits for no
// visible gain.
template <bool kRecon>
void chroma_ac_code(slice_context* slice, enc_mb_coder* coder, uint8_t* cb_dst, uint8_t* cr_dst) {
    enc_slice_state* st = state_of(slice);
    const mb_info* mb = slice->cur_mb;
    const int stride = pic_chroma_stride(slice);
    const int qpc = enc_chroma_qp(mb->mb_qp);
    const uint8_t* scan = scan4x4(slice);
    int cost[2] = {};
    for (int c = 0; c < 2; ++c) {
        const int32_t(*scale)[16] =
            st->quant->dequant.level_scale4x4[(mb->intra ? LIST_INTRA_CB : 4) + c];
        uint8_t* dst = c == 0 ? cb_dst : cr_dst;
        const uint8_t* pred = slice->pred_buf + 8 * c;
        for (int b = 0; b < 4; ++b) {
            int16_t* coef = st->chroma_coef[c][b];
            enc_run_level* list = &st->chroma[c][b];
            scan_block(coef, scan, 1, list);
            for (int i = 0; i < list->total_coeff; ++i)
                cost[c] += coeff_cost(list->levels[i], list->runs[i]);
            if (!kRecon) continue;
            int16_t d[16];
            std::memcpy(d, coef, sizeof d);
            dequant_4x4(d, qpc, scale, 1);
            const int bx = 4 * (b & 1), by = 4 * (b >> 1);
            recon_4x4(dst + by * stride + bx, stride, pred + 16 * by + bx, d,
                      d[0] != 0 || list->total_coeff != 0);
        }
    }
    for (int c = 0; c < 2; ++c) {
        if (cost[c] > kCheapChromaAcCost) continue;
        for (int b = 0; b < 4; ++b) st->chroma[c][b].total_coeff = 0;
        const uint32_t bits = 0xFu << (16 + 4 * c);
        if (kRecon && (slice->cur_mb->coded_bits & bits)) {
            // Rebuild the plane from its DC alone.
            uint8_t* dst = c == 0 ? cb_dst : cr_dst;
            const uint8_t* pred = slice->pred_buf + 8 * c;
            for (int b = 0; b < 4; ++b) {
                int16_t d[16] = {};
                d[0] = st->chroma_coef[c][b][0];
                const int bx = 4 * (b & 1), by = 4 * (b >> 1);
                recon_4x4(dst + by * stride + bx, stride, pred + 16 * by + bx, d, d[0] != 0);
            }
        }
        slice->cur_mb->coded_bits &= ~bits;
        (c == 0 ? coder->chroma_ac_flag : coder->cr_ac_flag) = 0;
    }
}

// Coefficient cost of a level after `run` zeros in an 8x8 list.
int coeff_cost_8x8(int level, int run) {
    if (level != 1 && level != -1) return 16;
    return run < 4 ? 3 : run < 12 ? 2 : run < 24 ? 1 : 0;
}

// The drop cost of quadrant q from the lists the slice's layout holds.
int quadrant_cost_8x8(const enc_slice_state* st, int q, bool cabac) {
    int cost = 0;
    if (cabac) {
        const enc_run_level64& l = st->luma8x8[q];
        for (int i = 0; i < l.total_coeff; ++i) cost += coeff_cost_8x8(l.levels[i], l.runs[i]);
        return cost;
    }
    const int r = kQuadrantFirst[q];
    for (int k : {r, r + 1, r + 4, r + 5}) {
        const enc_run_level& l = st->luma[k];
        for (int i = 0; i < l.total_coeff; ++i) cost += coeff_cost(l.levels[i], l.runs[i]);
    }
    return cost;
}

void clear_quadrant_lists(enc_slice_state* st, int q) {
    const int r = kQuadrantFirst[q];
    for (int k : {r, r + 1, r + 4, r + 5}) st->luma[k].total_coeff = 0;
    st->luma8x8[q].total_coeff = 0;
}

template <bool kRecon, bool kDrop>
void luma8x8_code(slice_context* slice, mb_info* mb, uint8_t* dst) {
    enc_slice_state* st = state_of(slice);
    const int stride = pic_luma_stride(slice);
    const uint8_t* pred = slice->pred_buf;
    if (mb->skip) {
        if (kRecon) dsp_kernel_table.copy_16x16(dst, stride, pred);
        return;
    }
    dsp_kernel_table.diff_16x16(st->resid, 16, slice->mb_src_buf, 16, pred, 16);
    const bool cabac = slice->pps->entropy_coding_mode_flag != 0;
    const int intra_rounding = slice->slice_type == 0 ? 1 : 0;
    uint32_t mask = 0;
    int cost[4] = {};
    for (int q = 0; q < 4; ++q) {
        const int r = kQuadrantFirst[q], x = r & 3, y = r >> 2;
        const bool coded =
            quant_8x8(st->luma8x8_coef[q], st->resid + 64 * y + 4 * x, intra_rounding, mb->mb_qp,
                      st->quant->quant_mul8x8[1], st->level_limit) != 0;
        st->writers.code_luma_8x8(slice, q, dst, kRecon ? 1 : 0);
        if (!coded) continue;
        mask |= 0x33u << r;
        if (kDrop) cost[q] = quadrant_cost_8x8(st, q, cabac);
    }
    if (kDrop) {
        uint32_t kept = 0;
        int total = 0;
        for (int q = 0; q < 4; ++q) {
            const int r = kQuadrantFirst[q];
            const uint32_t qmask = 0x33u << r;
            if (!(mask & qmask)) continue;
            if (cost[q] > 4) {
                total += cost[q];
                kept |= qmask;
                continue;
            }
            clear_quadrant_lists(st, q);
            const int px = 4 * (r & 3), py = 4 * (r >> 2);
            if (kRecon)
                dsp_kernel_table.copy_8x8(dst + py * stride + px, stride, pred + 16 * py + px);
        }
        if (total <= 5 && kept != 0) {
            for (int q = 0; q < 4; ++q) clear_quadrant_lists(st, q);
            if (kRecon) dsp_kernel_table.copy_16x16(dst, stride, pred);
            kept = 0;
        }
        mask = kept;
    }
    mb->coded_bits = mask;
    mb->cbp = static_cast<uint8_t>(luma_cbp_of(mask));
}

const code_luma_fn kLuma8x8Coders[4] = {luma8x8_code<true, false>, luma8x8_code<true, true>,
                                        luma8x8_code<false, false>, luma8x8_code<false, true>};

// The lists of quadrant q and, with `recon`, its reconstruction.
template <bool kCabac>
void code_luma_8x8_lists(slice_context* slice, int q, uint8_t* dst, int recon) {
    enc_slice_state* st = state_of(slice);
    const mb_info* mb = slice->cur_mb;
    const int16_t* coef = st->luma8x8_coef[q];
    const uint8_t* scan = scan8x8(slice);
    const int r = kQuadrantFirst[q];
    int total = 0;
    if (kCabac) {
        enc_run_level64& l = st->luma8x8[q];
        total = l.total_coeff = scan_levels_8x8(coef, scan, 0, 1, l.levels, l.runs);
    } else {
        const int rasters[4] = {r, r + 1, r + 4, r + 5};
        for (int k = 0; k < 4; ++k) {
            enc_run_level& l = st->luma[rasters[k]];
            l.total_coeff = scan_levels_8x8(coef, scan, k, 4, l.levels, l.runs);
            total += l.total_coeff;
        }
    }
    if (!recon) return;
    const int stride = pic_luma_stride(slice);
    const int x = 4 * (r & 3), y = 4 * (r >> 2);
    uint8_t* block = dst + y * stride + x;
    const uint8_t* pred = slice->pred_buf + 16 * y + x;
    if (total == 0) {
        dsp_kernel_table.copy_8x8(block, stride, pred);
        return;
    }
    alignas(16) int16_t d[64];
    std::memcpy(d, coef, sizeof d);
    dequant_8x8(d, mb->mb_qp, st->quant->dequant.level_scale8x8[mb->intra ? 0 : 1]);
    dsp_kernel_table.idct8x8_add(block, pred, d, stride);
}

const code_luma_fn kLumaCoders[4] = {luma4x4_code<true, false>, luma4x4_code<true, true>,
                                     luma4x4_code<false, false>, luma4x4_code<false, true>};
const code_chroma_ac_fn kChromaCoders[2] = {chroma_ac_code<true>, chroma_ac_code<false>};

// ---- Motion differences ----

void store_mvd(mb_entropy_info* nb, int block, packed_mv mv, packed_mv pred) {
    nb->mvd[0][block] = mv_pack(static_cast<int16_t>(mv_x(mv) - mv_x(pred)),
                                static_cast<int16_t>(mv_y(mv) - mv_y(pred)));
}

void fill_mvd(mb_entropy_info* nb, std::initializer_list<int> blocks, packed_mv mvd) {
    for (int b : blocks) nb->mvd[0][b] = mvd;
}

}  // namespace

int enc_chroma_qp(int qp) { return qpc_table[qp < 0 ? 0 : qp > 51 ? 51 : qp]; }

namespace {

uint8_t* align_up(uint8_t* p, uintptr_t alignment) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return p + ((alignment - a % alignment) % alignment);
}

}  // namespace

void mbenc_ctx_init(enc_mb_coder* coder) {
    uint8_t* const luma = align_up(coder->work_storage, 16);
    uint8_t* const chroma = luma + 7 * MB_WORK_LUMA_BYTES;
    uint8_t* const residual = align_up(chroma + 8 * MB_WORK_CHROMA_BYTES, 32);
    const auto l = [&](int k) { return luma + k * MB_WORK_LUMA_BYTES; };
    const auto c = [&](int k) { return chroma + k * MB_WORK_CHROMA_BYTES; };
    for (int d = 0; d < 3; ++d) {
        coder->luma_pred[0][d] = coder->luma_pred_active[d] = l(d);
        coder->luma_pred[1][d] = coder->luma_pred_other[d] = l(3 + d);
        coder->chroma_pred[0][d] = coder->chroma_pred_active[d] = c(d);
        coder->chroma_pred[1][d] = coder->chroma_pred_other[d] = c(3 + d);
    }
    coder->luma_pred_active[3] = coder->luma_pred_other[3] = l(6);
    for (int k = 3; k < 5; ++k)
        coder->chroma_pred_active[k] = coder->chroma_pred_other[k] = c(3 + k);
    for (int k = 0; k < 4; ++k)
        coder->residual[k] = reinterpret_cast<int16_t*>(residual + k * MB_WORK_RESIDUAL_BYTES);
    mb_bit_tables_init(&coder->bits);
    coder->penalty_qp = -1;
}

void cavlc_code_luma_8x8(slice_context* slice, int q, uint8_t* dst, int recon) {
    code_luma_8x8_lists<false>(slice, q, dst, recon);
}

void cabac_code_luma_8x8(slice_context* slice, int q, uint8_t* dst, int recon) {
    code_luma_8x8_lists<true>(slice, q, dst, recon);
}

namespace {

// Sum of the absolute unnormalised Hadamard coefficients of an n x n block
// of the residual (rows 16 apart), n 4 or 8.
template <int n>
int32_t hadamard_sum(const int16_t* res) {
    int32_t t[n * n];
    for (int i = 0; i < n * n; ++i) t[i] = res[16 * (i / n) + i % n];
    for (int len = 1; len < n; len *= 2)
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; c += 2 * len)
                for (int k = c; k < c + len; ++k) {
                    const int32_t a = t[n * r + k], b = t[n * r + k + len];
                    t[n * r + k] = a + b;
                    t[n * r + k + len] = a - b;
                }
    int32_t sum = 0;
    for (int len = 1; len < n; len *= 2)
        for (int col = 0; col < n; ++col)
            for (int c = 0; c < n; c += 2 * len)
                for (int k = c; k < c + len; ++k) {
                    const int32_t a = t[n * k + col], b = t[n * (k + len) + col];
                    t[n * k + col] = a + b;
                    t[n * (k + len) + col] = a - b;
                }
    for (int i = 0; i < n * n; ++i) sum += t[i] < 0 ? -t[i] : t[i];
    return sum;
}

}  // namespace

void choose_transform_size(slice_context* slice, mb_info* mb) {
    enc_slice_state* st = state_of(slice);
    dsp_kernel_table.diff_16x16(st->resid, 16, slice->mb_src_buf, 16, slice->pred_buf, 16);
    int32_t s4 = 0, s8 = 0;
    for (int y = 0; y < 16; y += 4)
        for (int x = 0; x < 16; x += 4) s4 += hadamard_sum<4>(st->resid + 16 * y + x);
    for (int y = 0; y < 16; y += 8)
        for (int x = 0; x < 16; x += 8) s8 += hadamard_sum<8>(st->resid + 16 * y + x);
    // The unscaled transforms gain 4 (4x4) and 8 (8x8): compare s4/4 with s8/8.
    mb->transform_8x8 = 2 * s4 > s8 ? 1 : 0;
}

void select_residual_coders(enc_mb_coder* coder, int reference_marking, int intra_possible) {
    const int drop = (coder->flags & 0x200) ? 1 : 0;
    const int norecon =
        reference_marking == 0 && !(coder->flags & (0x400 | 0x008)) && !intra_possible ? 1 : 0;
    const int i = 2 * norecon + drop;
    coder->code_luma_4x4 = kLumaCoders[i];
    coder->code_chroma_ac = kChromaCoders[norecon];
    coder->code_luma_8x8 = kLuma8x8Coders[i];
    coder->norecon = norecon;
}

void slice_init_entropy_writers(slice_context* slice, enc_slice_state* state,
                                const enc_quant_tables* quant, int slice_qp, int high_profile,
                                int cabac_init_idc) {
    slice->enc = state;
    if (!slice->mb_src_buf) slice->mb_src_buf = state->src_mb;
    const bool cabac = slice->pps && slice->pps->entropy_coding_mode_flag;
    state->quant = quant;
    state->prev_qp = slice_qp;
    // CABAC codes any level; CAVLC outside High profile only up to its escape.
    state->level_limit = high_profile || cabac ? QUANT_LEVEL_UNLIMITED : QUANT_LEVEL_LIMIT_CAVLC;
    state->quant_pair = quant_4x4_pair;
    state->quant_single = quant_4x4;
    enc_cavlc_writer* w = &state->cavlc;
    w->slice = slice;
    if (cabac)
        cabac_install_writers(&state->writers);
    else
        cavlc_install_writers(&state->writers);
    cavlc_writer_start(w, slice->slice_type);
    if (cabac) cabac_slice_start(w, state->ctx, slice_qp, cabac_init_idc);
    w->ref_count_l0 = slice->num_ref_l0;
    w->ref_count_l1 = slice->num_ref_l1;
    w->extended_level_prefix = high_profile ? 1 : 0;
    w->mbaff = 0;
    w->mb_structure = 0;
    w->bottom_of_pair = 0;
}

void enc_set_intra_nb_avail(slice_context* slice, const mb_info* mb, bool constrained_intra) {
    const mb_info* nbs[4] = {mb->nb_a, mb->nb_d, mb->nb_b, mb->nb_c};
    slice->nb_avail[0] = 1;
    for (int i = 0; i < 4; ++i)
        slice->nb_avail[1 + i] =
            nbs[i]->slice_num == mb->slice_num && (!constrained_intra || nbs[i]->intra) ? 1 : 0;
    slice->nb_avail[5] = 0;
}

void enc_mb_begin(slice_context* slice, enc_cavlc_writer* writer, int addr, int width_mbs,
                  bool constrained_intra) {
    const int col = addr % width_mbs, row = addr / width_mbs;
    mb_entropy_info* cur_row = slice->rows[row & 1];
    slice->cur_nb_ctx = cur_row + col;
    slice->left_nb_ctx = col > 0 ? cur_row + col - 1 : slice->unavail_nb_ctx;
    slice->top_nb_ctx = row > 0 ? slice->rows[(row + 1) & 1] + col : slice->unavail_nb_ctx;
    mb_info* mb = &slice->mb_array[addr];
    slice->cur_mb = mb;
    slice->mb_addr = addr;
    // Runs coded side by side have their words set before they start, and
    // the runs next to this one read them: only a word still missing is set.
    if (mb->slice_num != slice->slice_num) mb->slice_num = static_cast<int16_t>(slice->slice_num);
    mb->field_mb = 0;
    enc_mb_enter(slice, writer, constrained_intra, mb->nb_a->slice_num == mb->slice_num,
                 mb->nb_b->slice_num == mb->slice_num);
}

void enc_mb_enter(slice_context* slice, enc_cavlc_writer* writer, bool constrained_intra,
                  bool left_in, bool above_in) {
    enc_set_intra_nb_avail(slice, slice->cur_mb, constrained_intra);
    writer->nb_cur = reinterpret_cast<enc_mb_totals*>(slice->cur_nb_ctx);
    writer->nb_left = left_in ? reinterpret_cast<enc_mb_totals*>(slice->left_nb_ctx) : nullptr;
    writer->nb_above = above_in ? reinterpret_cast<enc_mb_totals*>(slice->top_nb_ctx) : nullptr;
    std::memset(slice->cur_nb_ctx, 0, sizeof(mb_entropy_info));
    std::memset(slice->cur_nb_ctx->intra_modes, 2, 16);
}

void mb_store_inter_motion(mb_info* mb, slice_context* slice) {
    mb_entropy_info* nb = slice->cur_nb_ctx;
    if (mb->skip) {
        std::memset(mb->ref_idx_l0, 0, sizeof mb->ref_idx_l0);
        std::memset(nb->mvd[0], 0, sizeof nb->mvd[0]);
        mv_pred_pskip(mb, slice);  // stores the vector in all sixteen entries
        return;
    }
    const packed_mv* mv = mb->mv_l0;
    switch (mb->part_shape) {
        case 0: {
            const packed_mv p = mv_pred_l0(0, 4, 1, mb, slice);
            store_mvd(nb, 0, mv[0], p);
            for (int b = 1; b < 16; ++b) nb->mvd[0][b] = nb->mvd[0][0];
            return;
        }
        case 1: {
            store_mvd(nb, 0, mv[0], mv_pred_l0(1, 4, 1, mb, slice));
            for (int b = 1; b < 8; ++b) nb->mvd[0][b] = nb->mvd[0][0];
            store_mvd(nb, 8, mv[8], mv_pred_l0(1, 4, 0, mb, slice));
            for (int b = 9; b < 16; ++b) nb->mvd[0][b] = nb->mvd[0][8];
            return;
        }
        case 2: {
            store_mvd(nb, 0, mv[0], mv_pred_l0(2, 2, 1, mb, slice));
            fill_mvd(nb, {1, 4, 5, 8, 9, 12, 13}, nb->mvd[0][0]);
            store_mvd(nb, 2, mv[2], mv_pred_l0(2, 2, 0, mb, slice));
            fill_mvd(nb, {3, 6, 7, 10, 11, 14, 15}, nb->mvd[0][2]);
            return;
        }
        default:
            return;
    }
}

namespace {

// The vector differences of 8x8 block k's sub-blocks in `list`, each against
// its median predictor, copied over the 4x4 blocks the sub-block covers.
void store_sub_block_mvds(mb_info* mb, slice_context* slice, const mb_info* const nbs[6], int list,
                          int k) {
    mb_entropy_info* nb = slice->cur_nb_ctx;
    packed_mv* mvd = nb->mvd[list];
    const packed_mv* mv = list ? mb->mv_l1 : mb->mv_l0;
    const int r = kQuadrantFirst[k];
    auto one = [&](int b, int w) {
        const packed_mv pred = list ? mv_pred_median_l1(b, w, k, mb, nbs, slice)
                                    : mv_pred_median_l0(b, w, k, mb, nbs, slice);
        mvd[b] = mv_pack(static_cast<int16_t>(mv_x(mv[b]) - mv_x(pred)),
                         static_cast<int16_t>(mv_y(mv[b]) - mv_y(pred)));
    };
    switch (mb->sub_shape[k]) {
        case 0:
            one(r, 2);
            mvd[r + 1] = mvd[r + 4] = mvd[r + 5] = mvd[r];
            break;
        case 1:
            one(r, 2);
            mvd[r + 1] = mvd[r];
            one(r + 4, 2);
            mvd[r + 5] = mvd[r + 4];
            break;
        case 2:
            one(r, 1);
            mvd[r + 4] = mvd[r];
            one(r + 1, 1);
            mvd[r + 5] = mvd[r + 1];
            break;
        default:
            one(r, 1);
            one(r + 1, 1);
            one(r + 4, 1);
            one(r + 5, 1);
            break;
    }
}

// Writes the differences of 8x8 block k's sub-blocks in `list`, in their
// order.
void write_sub_block_mvds(enc_cavlc_writer* w, const enc_mb_writers& wr, const slice_context* slice,
                          const mb_info* mb, int list, int k) {
    const int16_t* mvd = reinterpret_cast<const int16_t*>(slice->cur_nb_ctx->mvd[list]);
    const int x0 = 2 * (k & 1), y0 = k & 2, r = 4 * y0 + x0;
    auto write_mvd = [&](int block, int x, int y) {
        wr.write_mvd(w, mvd + 2 * block, x, y, list == 0 ? 1 : 0);
    };
    write_mvd(r, x0, y0);
    switch (mb->sub_shape[k]) {
        case 0:
            break;
        case 1:
            write_mvd(r + 4, x0, y0 + 1);
            break;
        case 2:
            write_mvd(r + 1, x0 + 1, y0);
            break;
        default:
            write_mvd(r + 1, x0 + 1, y0);
            write_mvd(r + 4, x0, y0 + 1);
            write_mvd(r + 5, x0 + 1, y0 + 1);
            break;
    }
}

}  // namespace

void mb_compute_mvd_8x8(mb_info* mb, slice_context* slice) {
    const mb_info* nbs[6];
    mv_pred_nb_mbs(mb, slice, nbs);
    for (int k = 0; k < 4; ++k) store_sub_block_mvds(mb, slice, nbs, 0, k);
}

// ---- Intra luma ----

void mb_code_intra_luma(slice_context* slice, mb_info* mb, uint8_t* dst) {
    enc_slice_state* st = state_of(slice);
    const int stride = pic_luma_stride(slice);
    const int qp = mb->mb_qp;
    const int intra_rounding = slice->slice_type == 0 ? 1 : 0;
    const quant_mul_class mul = st->quant->quant_mul4x4[LIST_INTRA_Y];
    const int32_t(*scale)[16] = st->quant->dequant.level_scale4x4[LIST_INTRA_Y];
    const uint8_t* scan = scan4x4(slice);
    uint8_t* pred = slice->pred_buf;
    uint32_t mask = 0;
    if (mb->mb_class == 2) {
        intra16x16_pred(mb, slice, dst, stride, pred);
        dsp_kernel_table.diff_16x16(st->resid, 16, dst, stride, pred, 16);
        for (int r = 0; r < 16; r += 2) {
            const int x = r & 3, y = r >> 2;
            int16_t* const dc[2] = {&st->i16_dc_values[r], &st->i16_dc_values[r + 1]};
            const int bits = st->quant_pair(st->luma_coef[r], st->resid + 64 * y + 4 * x, qp,
                                            intra_rounding, dc, mul, st->level_limit);
            mask |= static_cast<uint32_t>(bits) << r;
        }
        const int luma_cbp = mask ? 15 : 0;
        mb->cbp = static_cast<uint8_t>(luma_cbp);
        if (quant_luma_dc(st->i16_dc_levels, st->i16_dc_values, qp, mul, st->level_limit))
            mask |= 0xFFFF;
        scan_block(st->i16_dc_levels, scan, 0, &st->luma_dc);
        int16_t dc[16];
        dequant_luma_dc(dc, st->i16_dc_levels, qp, scale);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int r = 4 * y + x;
                int16_t* coef = st->luma_coef[r];
                scan_block(coef, scan, 1, &st->luma[r]);
                if (!luma_cbp) st->luma[r].total_coeff = 0;
                int16_t c[16];
                std::memcpy(c, coef, sizeof c);
                if (!luma_cbp) std::memset(c, 0, sizeof c);
                dequant_4x4(c, qp, scale, 1);
                c[0] = dc[r];
                const bool coded = c[0] != 0 || st->luma[r].total_coeff != 0;
                recon_4x4(dst + 4 * y * stride + 4 * x, stride, pred + 64 * y + 4 * x, c, coded);
            }
        mb->coded_bits = mask;
        return;
    }
    const int8_t* modes = slice->cur_nb_ctx->intra_modes;
    if (mb->transform_8x8) {
        for (int q = 0; q < 4; ++q) {
            const int r = kQuadrantFirst[q], x = r & 3, y = r >> 2;
            uint8_t* block = dst + 4 * y * stride + 4 * x;
            uint8_t* p = pred + 64 * y + 4 * x;
            intra8x8_pred(static_cast<uint32_t>(modes[r]), slice, block, stride, p, r);
            int16_t* res = st->resid + 64 * y + 4 * x;
            dsp_kernel_table.diff_8x8(res, 16, block, stride, p, 16);
            if (quant_8x8(st->luma8x8_coef[q], res, intra_rounding, qp, st->quant->quant_mul8x8[0],
                          st->level_limit))
                mask |= 0x33u << r;
            st->writers.code_luma_8x8(slice, q, dst, 1);
        }
        mb->coded_bits = mask;
        mb->cbp = static_cast<uint8_t>(luma_cbp_of(mask));
        return;
    }
    for (int z = 0; z < 16; ++z) {
        const int r = luma4x4_raster[z];
        const int x = r & 3, y = r >> 2;
        uint8_t* block = dst + 4 * y * stride + 4 * x;
        uint8_t* p = pred + 64 * y + 4 * x;
        intra4x4_pred(static_cast<uint32_t>(modes[r]), slice, block, stride, p, 16, r);
        int16_t* res = st->resid + 64 * y + 4 * x;
        dsp_kernel_table.diff_4x4(res, 16, block, stride, p, 16);
        int16_t* coef = st->luma_coef[r];
        const bool coded =
            st->quant_single(coef, res, qp, intra_rounding, mul, st->level_limit) != 0;
        if (coded) mask |= 1u << r;
        st->luma[r].total_coeff = 0;
        if (coded) scan_block(coef, scan, 0, &st->luma[r]);
        int16_t c[16];
        std::memcpy(c, coef, sizeof c);
        if (coded) dequant_4x4(c, qp, scale, 0);
        recon_4x4(block, stride, p, c, coded);
    }
    mb->coded_bits = mask;
    mb->cbp = static_cast<uint8_t>(luma_cbp_of(mask));
}

// ---- Chroma ----

void mb_code_chroma(slice_context* slice, mb_info* mb, enc_mb_coder* coder) {
    enc_slice_state* st = state_of(slice);
    const int stride = pic_chroma_stride(slice);
    const int qpc = enc_chroma_qp(mb->mb_qp);
    const int intra_rounding = slice->slice_type == 0 ? 1 : 0;
    const uint8_t* pred = slice->pred_buf;
    if (mb->skip) {
        dsp_kernel_table.copy_8x8(coder->cb_dst, stride, pred);
        dsp_kernel_table.copy_8x8(coder->cr_dst, stride, pred + 8);
    }
    coder->chroma_ac_flag = 0;
    coder->cr_ac_flag = 0;
    dsp_kernel_table.diff_8x8(st->resid, 16, coder->cb_dst, stride, pred, 16);
    dsp_kernel_table.diff_8x8(st->resid + 8, 16, coder->cr_dst, stride, pred + 8, 16);
    bool dc_flag[2];
    for (int c = 0; c < 2; ++c) {
        const int list = (mb->intra ? LIST_INTRA_CB : 4) + c;
        const quant_mul_class mul = st->quant->quant_mul4x4[list];
        const int32_t(*scale)[16] = st->quant->dequant.level_scale4x4[list];
        for (int half = 0; half < 2; ++half) {
            int16_t* const dc[2] = {&st->chroma_dc_values[2 * half],
                                    &st->chroma_dc_values[2 * half + 1]};
            // The two blocks of a row lie one after the other.
            int16_t pair[32];
            const int bits = st->quant_pair(pair, st->resid + 64 * half + 8 * c, qpc,
                                            intra_rounding, dc, mul, st->level_limit);
            std::memcpy(st->chroma_coef[c][2 * half], pair, sizeof(int16_t) * 16);
            std::memcpy(st->chroma_coef[c][2 * half + 1], pair + 16, sizeof(int16_t) * 16);
            mb->coded_bits |= static_cast<uint32_t>(bits) << (16 + 4 * c + 2 * half);
        }
        if (mb->coded_bits >> 16) coder->chroma_ac_flag = 1;
        if (c == 1 && (mb->coded_bits >> 20)) coder->cr_ac_flag = 1;
        dc_flag[c] = quant_chroma_dc(st->chroma_dc_levels, st->chroma_dc_values, qpc,
                                     intra_rounding, mul, st->level_limit) != 0;
        // The DC list (raster order c00, c01, c10, c11) and the DC of each block.
        enc_run_level* dl = &st->chroma[c][4];
        dl->total_coeff = 0;
        int run = 0;
        for (int i = 0; i < 4; ++i) {
            if (st->chroma_dc_levels[i] == 0) {
                ++run;
                continue;
            }
            dl->levels[dl->total_coeff] = st->chroma_dc_levels[i];
            dl->runs[dl->total_coeff] = run;
            ++dl->total_coeff;
            run = 0;
        }
        int16_t dcq[4];
        dequant_chroma_dc(dcq, st->chroma_dc_levels, qpc, scale);
        for (int b = 0; b < 4; ++b) st->chroma_coef[c][b][0] = dcq[b];
    }
    if (mb->intra || coder->chroma_ac_flag || coder->cr_ac_flag || dc_flag[0] || dc_flag[1]) {
        coder->code_chroma_ac(slice, coder, coder->cb_dst, coder->cr_dst);
        if (dc_flag[0]) mb->coded_bits |= 0xFu << 16;
        if (dc_flag[1]) mb->coded_bits |= 0xFu << 20;
        if (coder->chroma_ac_flag || coder->cr_ac_flag)
            mb->cbp |= 0x20;
        else if (dc_flag[0] || dc_flag[1])
            mb->cbp |= 0x10;
        return;
    }
    // An inter macroblock without any chroma coefficient.
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 4; ++b) st->chroma[c][b].total_coeff = 0;
    dsp_kernel_table.copy_8x8(coder->cb_dst, stride, pred);
    dsp_kernel_table.copy_8x8(coder->cr_dst, stride, pred + 8);
}

// The quadrants `quads` of the coded luma without their residual.
void drop_luma_quadrants(slice_context* slice, mb_info* mb, uint8_t* dst, int quads) {
    enc_slice_state* st = state_of(slice);
    const int stride = pic_luma_stride(slice);
    const uint8_t* pred = slice->pred_buf;
    for (int q = 0; q < 4; ++q) {
        const int r = kQuadrantFirst[q];
        if (!(quads & (1 << q)) || !(mb->coded_bits & (0x33u << r))) continue;
        clear_quadrant_lists(st, q);
        const int px = 4 * (r & 3), py = 4 * (r >> 2);
        dsp_kernel_table.copy_8x8(dst + py * stride + px, stride, pred + 16 * py + px);
        mb->coded_bits &= ~(0x33u << r);
    }
    mb->cbp = static_cast<uint8_t>(luma_cbp_of(mb->coded_bits));
    // Without a coded 8x8 block the transform flag is not written.
    if ((mb->cbp & 15) == 0) mb->transform_8x8 = 0;
}

// The coded chroma without its residual.
void drop_chroma(slice_context* slice, mb_info* mb, enc_mb_coder* coder) {
    enc_slice_state* st = state_of(slice);
    const int stride = pic_chroma_stride(slice);
    for (auto& component : st->chroma)
        for (enc_run_level& list : component) list.total_coeff = 0;
    dsp_kernel_table.copy_8x8(coder->cb_dst, stride, slice->pred_buf);
    dsp_kernel_table.copy_8x8(coder->cr_dst, stride, slice->pred_buf + 8);
    coder->chroma_ac_flag = 0;
    coder->cr_ac_flag = 0;
    mb->coded_bits &= 0xFFFFu;
    mb->cbp &= 15;
}

// The coded chroma with its DC alone: without AC levels every 4x4 block is
// its prediction plus the block's DC.
void drop_chroma_ac(slice_context* slice, mb_info* mb, enc_mb_coder* coder) {
    enc_slice_state* st = state_of(slice);
    const int stride = pic_chroma_stride(slice);
    mb->coded_bits &= 0xFFFFu;
    bool any_dc = false;
    for (int c = 0; c < 2; ++c) {
        for (int b = 0; b < 4; ++b) st->chroma[c][b].total_coeff = 0;
        const bool dc = st->chroma[c][4].total_coeff != 0;
        if (dc) mb->coded_bits |= 0xFu << (16 + 4 * c);
        any_dc = any_dc || dc;
        uint8_t* dst = c == 0 ? coder->cb_dst : coder->cr_dst;
        const uint8_t* pred = slice->pred_buf + 8 * c;
        for (int b = 0; b < 4; ++b) {
            int16_t d[16] = {};
            d[0] = dc ? st->chroma_coef[c][b][0] : 0;
            const int bx = 4 * (b & 1), by = 4 * (b >> 1);
            recon_4x4(dst + by * stride + bx, stride, pred + 16 * by + bx, d, d[0] != 0);
        }
    }
    coder->chroma_ac_flag = 0;
    coder->cr_ac_flag = 0;
    mb->cbp = static_cast<uint8_t>((mb->cbp & 15) | (any_dc ? 0x10 : 0));
}

// ---- Header syntax ----

int intra4x4_predicted_mode(const slice_context* slice, const mb_info* mb, int r) {
    const int x = r & 3, y = r >> 2;
    const mb_entropy_info* cur = slice->cur_nb_ctx;
    int above = -1, left = -1;
    bool above_ok = true, left_ok = true;
    if (y > 0)
        above = cur->intra_modes[r - 4];
    else if (mb->nb_b->slice_num == mb->slice_num)
        above = slice->top_nb_ctx->intra_modes[12 + x];
    else
        above_ok = false;
    if (x > 0)
        left = cur->intra_modes[r - 1];
    else if (mb->nb_a->slice_num == mb->slice_num)
        left = slice->left_nb_ctx->intra_modes[4 * y + 3];
    else
        left_ok = false;
    if (!above_ok || !left_ok || above < 0 || left < 0) return 2;
    return above < left ? above : left;
}

int intra8x8_predicted_mode(const slice_context* slice, const mb_info* mb, int r) {
    const int x = r & 3, y = r >> 2;
    const mb_entropy_info* cur = slice->cur_nb_ctx;
    int above, left;
    if (y > 0)
        above = cur->intra_modes[4 + x];
    else if (mb->nb_b->slice_num == mb->slice_num)
        above = slice->top_nb_ctx->intra_modes[12 + x];
    else
        return 2;
    if (above < 0) return 2;
    if (x > 0)
        left = cur->intra_modes[4 * y + 1];
    else if (mb->nb_a->slice_num == mb->slice_num)
        left = slice->left_nb_ctx->intra_modes[4 * y + 3];
    else
        return 2;
    if (left < 0) return 2;
    return above < left ? above : left;
}

void mb_write_header_ip(slice_context* slice, mb_info* mb) {
    enc_slice_state* st = state_of(slice);
    enc_cavlc_writer* w = &st->cavlc;
    const enc_mb_writers& wr = st->writers;
    w->intra = mb->intra;
    if (mb->skip) {
        wr.write_mb_type(w, 0);
        return;
    }
    const int base = slice->slice_type == 0 ? 0 : slice->slice_type == 1 ? 6 : 23;
    const int luma_cbp = mb->cbp & 15;
    auto qp_delta = [&] {
        wr.write_mb_qp_delta(w, mb->mb_qp - st->prev_qp);
        st->prev_qp = mb->mb_qp;
    };
    switch (mb->mb_class) {
        case 2: {
            const int chroma = (mb->cbp & 0x20) ? 2 : (mb->cbp & 0x10) ? 1 : 0;
            wr.write_mb_type(w, base + 1 + mb->i16_pred_mode + 4 * chroma + (luma_cbp ? 12 : 0));
            wr.write_intra_chroma_pred_mode(w, mb->chroma_pred_mode);
            qp_delta();
            return;
        }
        case 3: {
            wr.write_mb_type(w, base);
            if (slice->pps->transform_8x8_mode_flag)
                wr.write_transform_size_8x8_flag(w, mb->transform_8x8);
            const int8_t* modes = slice->cur_nb_ctx->intra_modes;
            const bool t8 = mb->transform_8x8 != 0;
            for (int z = 0; z < 16; z += t8 ? 4 : 1) {
                const int r = luma4x4_raster[z];
                const int predicted = t8 ? intra8x8_predicted_mode(slice, mb, r)
                                         : intra4x4_predicted_mode(slice, mb, r);
                const int mode = modes[r];
                wr.write_intra_pred_mode(w, mode == predicted  ? -1
                                            : mode < predicted ? mode
                                                               : mode - 1);
            }
            wr.write_intra_chroma_pred_mode(w, mb->chroma_pred_mode);
            wr.write_cbp(w, mb->cbp);
            if (mb->cbp) qp_delta();
            return;
        }
        default:
            break;
    }
    const bool refs = slice->num_ref_l0 > 1;
    int16_t* mvd = reinterpret_cast<int16_t*>(slice->cur_nb_ctx->mvd[0]);
    auto write_mvd = [&](int block, int x, int y) { wr.write_mvd(w, mvd + 2 * block, x, y, 1); };
    if (mb->mb_class == 0) {
        switch (mb->part_shape) {
            case 0:
                wr.write_mb_type(w, 1);
                if (refs) wr.write_ref_idx(w, 0, mb->ref_idx_l0[0]);
                write_mvd(0, 0, 0);
                break;
            case 1:
                wr.write_mb_type(w, 2);
                if (refs) {
                    wr.write_ref_idx(w, 0, mb->ref_idx_l0[0]);
                    wr.write_ref_idx(w, 2, mb->ref_idx_l0[3]);
                }
                write_mvd(0, 0, 0);
                write_mvd(8, 0, 2);
                break;
            default:
                wr.write_mb_type(w, 3);
                if (refs) {
                    wr.write_ref_idx(w, 0, mb->ref_idx_l0[0]);
                    wr.write_ref_idx(w, 1, mb->ref_idx_l0[3]);
                }
                write_mvd(0, 0, 0);
                write_mvd(2, 2, 0);
                break;
        }
        wr.write_cbp(w, mb->cbp);
        if (slice->pps->transform_8x8_mode_flag && luma_cbp)
            wr.write_transform_size_8x8_flag(w, mb->transform_8x8);
        if (mb->cbp) qp_delta();
        return;
    }
    // P_8x8.
    const bool all_zero = mb->ref_idx_l0[0] == 0 && mb->ref_idx_l0[1] == 0 &&
                          mb->ref_idx_l0[2] == 0 && mb->ref_idx_l0[3] == 0;
    const bool ref0 = !slice->pps->entropy_coding_mode_flag && all_zero;
    wr.write_mb_type(w, ref0 ? 5 : 4);
    for (int k = 0; k < 4; ++k) wr.write_sub_mb_type(w, mb->sub_shape[k]);
    if (refs && !ref0)
        for (int k = 0; k < 4; ++k) wr.write_ref_idx(w, k, mb->ref_idx_l0[k]);
    bool all_8x8 = true;
    for (int k = 0; k < 4; ++k) {
        write_sub_block_mvds(w, wr, slice, mb, 0, k);
        if (mb->sub_shape[k] != 0) all_8x8 = false;
    }
    wr.write_cbp(w, mb->cbp);
    if (slice->pps->transform_8x8_mode_flag && luma_cbp && all_8x8)
        wr.write_transform_size_8x8_flag(w, mb->transform_8x8);
    if (mb->cbp) qp_delta();
}

namespace {

// The partitions of a B macroblock of part_shape 0, 1 or 2: count, and per
// partition its reference-index entry, first 4x4 block, width and height in
// blocks.
struct b_partition {
    int entry, block, w, h;
};
int b_partitions(int shape, b_partition out[2]) {
    if (shape == 1) {
        out[0] = {0, 0, 4, 2};
        out[1] = {2, 8, 4, 2};
        return 2;
    }
    if (shape == 2) {
        out[0] = {0, 0, 2, 4};
        out[1] = {1, 2, 2, 4};
        return 2;
    }
    out[0] = {0, 0, 4, 4};
    return 1;
}

// 0 list 0, 1 list 1, 2 both.
int b_direction(const mb_info* mb, int entry) {
    const bool l0 = mb->ref_idx_l0[entry] >= 0, l1 = mb->ref_idx_l1[entry] >= 0;
    return l0 && l1 ? 2 : l1 ? 1 : 0;
}

}  // namespace

void mb_store_b_motion(mb_info* mb, slice_context* slice) {
    mb_entropy_info* nb = slice->cur_nb_ctx;
    std::memset(nb->mvd, 0, sizeof nb->mvd);
    if (mb->skip || mb->direct) return;
    if (mb->mb_class == 1) {
        // B_8x8: a difference per sub-block and list; direct blocks carry none.
        const mb_info* nbs[6];
        mv_pred_nb_mbs(mb, slice, nbs);
        for (int list = 0; list < 2; ++list) {
            const int8_t* refs = list ? mb->ref_idx_l1 : mb->ref_idx_l0;
            for (int k = 0; k < 4; ++k)
                if (!mb->direct_8x8[k] && refs[k] >= 0)
                    store_sub_block_mvds(mb, slice, nbs, list, k);
        }
        return;
    }
    // A difference per partition and list it uses; the second partition's
    // predictor reads the first one's final vectors.
    b_partition parts[2];
    const int n = b_partitions(mb->part_shape, parts);
    for (int list = 0; list < 2; ++list) {
        const int8_t* refs = list ? mb->ref_idx_l1 : mb->ref_idx_l0;
        const packed_mv* mv = list ? mb->mv_l1 : mb->mv_l0;
        for (int p = 0; p < n; ++p) {
            const b_partition& q = parts[p];
            if (refs[q.entry] < 0) continue;
            const int first = p == 0 ? 1 : 0;
            const packed_mv pred = list ? mv_pred_l1(mb->part_shape, q.w, first, mb, slice)
                                        : mv_pred_l0(mb->part_shape, q.w, first, mb, slice);
            const packed_mv d = mv_pack(static_cast<int16_t>(mv_x(mv[q.block]) - mv_x(pred)),
                                        static_cast<int16_t>(mv_y(mv[q.block]) - mv_y(pred)));
            for (int y = 0; y < q.h; ++y)
                for (int x = 0; x < q.w; ++x) nb->mvd[list][q.block + 4 * y + x] = d;
        }
    }
}

void mb_write_header_b(slice_context* slice, mb_info* mb) {
    enc_slice_state* st = state_of(slice);
    enc_cavlc_writer* w = &st->cavlc;
    const enc_mb_writers& wr = st->writers;
    w->intra = 0;
    if (mb->skip) {
        wr.write_mb_type(w, ENC_B_SKIP);
        return;
    }
    if (mb->direct) {
        wr.write_mb_type(w, 0);
    } else if (mb->mb_class == 1) {
        // B_8x8: sub_mb_type direct (0), else by sub-shape and direction.
        static constexpr uint8_t kSubType[4][3] = {{1, 2, 3}, {4, 6, 8}, {5, 7, 9}, {10, 11, 12}};
        wr.write_mb_type(w, 22);
        for (int k = 0; k < 4; ++k)
            wr.write_sub_mb_type(
                w, mb->direct_8x8[k] ? 0 : kSubType[mb->sub_shape[k] & 3][b_direction(mb, k)]);
        for (int list = 0; list < 2; ++list) {
            const int8_t* refs = list ? mb->ref_idx_l1 : mb->ref_idx_l0;
            if ((list ? slice->num_ref_l1 : slice->num_ref_l0) < 2) continue;
            for (int k = 0; k < 4; ++k)
                if (!mb->direct_8x8[k] && refs[k] >= 0) wr.write_ref_idx(w, 4 * list + k, refs[k]);
        }
        for (int list = 0; list < 2; ++list) {
            const int8_t* refs = list ? mb->ref_idx_l1 : mb->ref_idx_l0;
            for (int k = 0; k < 4; ++k)
                if (!mb->direct_8x8[k] && refs[k] >= 0)
                    write_sub_block_mvds(w, wr, slice, mb, list, k);
        }
    } else {
        b_partition parts[2];
        const int n = b_partitions(mb->part_shape, parts);
        if (n == 1)
            wr.write_mb_type(w, 1 + b_direction(mb, 0));  // B_L0_16x16, B_L1_16x16, B_Bi_16x16
        else
            wr.write_mb_type(w, b_two_partition_type(mb->part_shape == 1 ? 4 : 5,
                                                     b_direction(mb, parts[0].entry),
                                                     b_direction(mb, parts[1].entry)));
        for (int list = 0; list < 2; ++list) {
            const int8_t* refs = list ? mb->ref_idx_l1 : mb->ref_idx_l0;
            if ((list ? slice->num_ref_l1 : slice->num_ref_l0) < 2) continue;
            for (int p = 0; p < n; ++p)
                if (refs[parts[p].entry] >= 0)
                    wr.write_ref_idx(w, 4 * list + parts[p].entry, refs[parts[p].entry]);
        }
        for (int list = 0; list < 2; ++list) {
            const int8_t* refs = list ? mb->ref_idx_l1 : mb->ref_idx_l0;
            const int16_t* mvd = reinterpret_cast<const int16_t*>(slice->cur_nb_ctx->mvd[list]);
            for (int p = 0; p < n; ++p) {
                const int b = parts[p].block;
                if (refs[parts[p].entry] >= 0)
                    wr.write_mvd(w, mvd + 2 * b, b & 3, b >> 2, list == 0 ? 1 : 0);
            }
        }
    }
    wr.write_cbp(w, mb->cbp);
    if (slice->pps->transform_8x8_mode_flag && (mb->cbp & 15) &&
        (!mb->direct || slice->direct_8x8_inference_flag))
        wr.write_transform_size_8x8_flag(w, mb->transform_8x8);
    if (mb->cbp) {
        wr.write_mb_qp_delta(w, mb->mb_qp - st->prev_qp);
        st->prev_qp = mb->mb_qp;
    }
}

void mb_write_residual(slice_context* slice, mb_info* mb) {
    enc_slice_state* st = state_of(slice);
    enc_cavlc_writer* w = &st->cavlc;
    const enc_mb_writers& wr = st->writers;
    int ac = 0;
    if (mb->mb_class == 2) {
        wr.write_residual_luma_dc(w, st->luma_dc.levels, st->luma_dc.runs, st->luma_dc.total_coeff);
        ac = 1;
    }
    static const uint8_t kFirst[4] = {0, 2, 8, 10};
    for (int q = 0; q < 4; ++q) {
        if (!(mb->cbp & (1 << q))) continue;
        const int r = kFirst[q], x = r & 3, y = r >> 2;
        if (mb->transform_8x8) {
            wr.write_residual_8x8(w, r, x, y);
            continue;
        }
        const int blocks[4][3] = {
            {r, x, y}, {r + 1, x + 1, y}, {r + 4, x, y + 1}, {r + 5, x + 1, y + 1}};
        for (const auto& b : blocks) {
            const enc_run_level& l = st->luma[b[0]];
            wr.write_residual_4x4(w, ac, b[1], b[2], l.levels, l.runs, l.total_coeff);
        }
    }
    if (mb->cbp & 0x30)
        for (int c = 0; c < 2; ++c) {
            const enc_run_level& l = st->chroma[c][4];
            wr.write_residual_chroma_dc(w, c, l.levels, l.runs, l.total_coeff);
        }
    if (mb->cbp & 0x20)
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < 4; ++b) {
                const enc_run_level& l = st->chroma[c][b];
                wr.write_residual_chroma_ac(w, c, b, l.levels, l.runs, l.total_coeff);
            }
}

void mb_try_p_skip(slice_context* slice, mb_info* mb) {
    if (mb->skip || mb->ref_idx_l0[0] != 0 || mb->mb_class != 0 || mb->part_shape != 0) return;
    if (mb->coded_bits != 0) return;
    if (slice->cur_nb_ctx->mvd[0][0] != 0) return;
    if (slice->mbaff_frame_flag && !mbaff_skip_allowed(slice, mb)) return;
    // The predictor stores its vector in every entry; a 16x16 partition has
    // one vector, which is put back when the two differ.
    const packed_mv own = mb->mv_l0[0];
    const packed_mv skip_mv = mv_pred_pskip(mb, slice);
    if (skip_mv != own) {
        for (int b = 0; b < 16; ++b) mb->mv_l0[b] = own;
        return;
    }
    mb->skip = 1;
    mb->transform_8x8 = 0;
}

namespace {

// The cheap-block cost of a quantised 4x4 block, as the dropping coders
// weigh it.
int block_drop_cost(const int16_t* coef, const uint8_t* scan, int ac) {
    enc_run_level list;
    scan_block(coef, scan, ac, &list);
    int cost = 0;
    for (int i = 0; i < list.total_coeff; ++i) cost += coeff_cost(list.levels[i], list.runs[i]);
    return cost;
}

bool luma_residual_is_cheap(slice_context* slice, const mb_info* mb) {
    enc_slice_state* st = state_of(slice);
    dsp_kernel_table.diff_16x16(st->resid, 16, slice->mb_src_buf, 16, slice->pred_buf, 16);
    const quant_mul_class mul = st->quant->quant_mul4x4[LIST_INTER_Y];
    const uint8_t* scan = scan4x4(slice);
    int total = 0;
    for (int q = 0; q < 4; ++q) {
        int quadrant = 0;
        for (int row = 0; row < 2; ++row) {
            const int r = kQuadrantFirst[q] + 4 * row;
            alignas(32) int16_t pair[32];
            const int bits = st->quant_pair(pair, st->resid + 64 * (r >> 2) + 4 * (r & 3),
                                            mb->mb_qp, 0, nullptr, mul, st->level_limit);
            for (int b = 0; b < 2; ++b)
                if (bits & (1 << b)) quadrant += block_drop_cost(pair + 16 * b, scan, 0);
        }
        if (quadrant > 4) return false;
        total += quadrant;
    }
    return total <= 5;
}

bool chroma_residual_is_cheap(slice_context* slice, const mb_info* mb) {
    enc_slice_state* st = state_of(slice);
    const int qpc = enc_chroma_qp(mb->mb_qp);
    const uint8_t* scan = scan4x4(slice);
    for (int c = 0; c < 2; ++c) {
        dsp_kernel_table.diff_8x8(st->resid, 16, slice->mb_src_buf + 256 + 8 * c, 16,
                                  slice->pred_buf + 8 * c, 16);
        const quant_mul_class mul = st->quant->quant_mul4x4[4 + c];
        int16_t dc_values[4], dc_levels[4];
        int cost = 0;
        for (int half = 0; half < 2; ++half) {
            int16_t* const dc[2] = {&dc_values[2 * half], &dc_values[2 * half + 1]};
            alignas(32) int16_t pair[32];
            const int bits =
                st->quant_pair(pair, st->resid + 64 * half, qpc, 0, dc, mul, st->level_limit);
            for (int b = 0; b < 2; ++b)
                if (bits & (1 << b)) cost += block_drop_cost(pair + 16 * b, scan, 1);
        }
        if (cost > kCheapChromaAcCost) return false;
        if (quant_chroma_dc(dc_levels, dc_values, qpc, 0, mul, st->level_limit) != 0) return false;
    }
    return true;
}

}  // namespace

bool mb_skip_residual_is_cheap(slice_context* slice, mb_info* mb) {
    mc_partition_table[0](mb, slice);
    if (!luma_residual_is_cheap(slice, mb)) return false;
    mc_partition_table[4](mb, slice);
    return chroma_residual_is_cheap(slice, mb);
}

int mbaff_skip_allowed(const slice_context* slice, const mb_info* mb) {
    if (slice->structure != 0) return 1;
    // The pair: a field macroblock's pos_y counts lines of its field. Every
    // record of a pair carries its flag and slice; the frame array's top
    // record stands for the pair.
    const int columns = slice->pic_width / 16;
    const int px = mb->pos_x >> 4;
    const int pr = mb->field_mb ? mb->pos_y >> 4 : mb->pos_y >> 5;
    auto pair = [&](int x, int r) { return &slice->mb_array[2 * r * columns + x]; };
    const mb_info* top = pair(px, pr);
    if (mb->field_mb && slice->mb_array_top_field)
        top = &slice->mb_array_top_field[pr * columns + px];
    // A skipped top macroblock leaves the flag to the bottom one.
    if (mb == top) return 1;
    // Both skipped: a decoder infers the flag from the left pair, else the
    // pair above, when in the slice, else frame.
    int inferred = 0;
    if (px > 0 && pair(px - 1, pr)->slice_num == mb->slice_num)
        inferred = pair(px - 1, pr)->field_mb;
    else if (pr > 0 && pair(px, pr - 1)->slice_num == mb->slice_num)
        inferred = pair(px, pr - 1)->field_mb;
    if (mb->field_mb == inferred) return 1;
    return top->skip ? 0 : 1;
}

bool mb_transform8_eligible(const slice_context* slice, const mb_info* mb) {
    // P_8x8 and B_8x8 need sub-macroblocks of 8x8 samples; direct blocks
    // are 8x8 or larger under direct_8x8_inference_flag.
    const bool b_slice = slice->slice_type == 2;
    const bool sub8x8 = mb->mb_class == 1 && (mb->sub_shape[0] | mb->sub_shape[1] |
                                              mb->sub_shape[2] | mb->sub_shape[3]) != 0;
    return !mb->skip && !mb->intra && slice->pps && slice->pps->transform_8x8_mode_flag &&
           (mb->mb_class == 0 || (!sub8x8 && (!b_slice || slice->direct_8x8_inference_flag)));
}

int encode_mb(slice_context* slice, mb_info* mb, enc_mb_coder* coder) {
    enc_slice_state* st = state_of(slice);
    mb_entropy_info* nb = slice->cur_nb_ctx;
    std::memset(nb->total_coeff, 0, sizeof nb->total_coeff);
    // What CABAC contexts of later macroblocks read: the residual writers set
    // the coded-block bits, and an intra macroblock offers zero differences.
    nb->cbf_bits = 0;
    coder->reuse_decision = 0;
    const int32_t drop = coder->drop_residual;
    coder->drop_residual = 0;
    mb->cbp = 0;
    mb->coded_bits = 0;
    const bool b_slice = slice->slice_type == 2;
    if (mb->skip && slice->mbaff_frame_flag && !mbaff_skip_allowed(slice, mb)) {
        // A decoder would infer the other field flag for a pair skipped
        // whole: code the skip motion as a 16x16 partition (P) or as
        // B_Direct_16x16 (B) instead.
        mb->skip = 0;
        mb->intra = 0;
        mb->mb_class = 0;
        mb->part_shape = 0;
        mb->transform_8x8 = 0;
        if (b_slice) {
            std::memset(mb->direct_8x8, 0, sizeof mb->direct_8x8);
            mb_derive_direct(mb, slice);
        } else {
            std::memset(mb->ref_idx_l0, 0, sizeof mb->ref_idx_l0);
            std::memset(mb->ref_idx_l1, -1, sizeof mb->ref_idx_l1);
            std::memset(mb->sub_shape, 0, sizeof mb->sub_shape);
            mv_pred_pskip(mb, slice);
        }
    }
    if (mb->skip) {
        mb->mb_class = 0;
        mb->part_shape = 0;
        mb->intra = 0;
        mb->mb_qp = static_cast<uint8_t>(st->prev_qp);
        mb->transform_8x8 = 0;
        if (b_slice) mb_derive_direct(mb, slice);
    } else {
        mb->intra = mb->mb_class == 2 || mb->mb_class == 3 ? 1 : 0;
    }
    mb_store_side_info(mb, slice);
    if (mb->intra) {
        std::memset(nb->mvd, 0, sizeof nb->mvd);
        std::memset(mb->ref_idx_l0, -1, sizeof mb->ref_idx_l0);
        mb_code_intra_luma(slice, mb, coder->luma_dst);
        const int cs = pic_chroma_stride(slice);
        intra_chroma_pred(mb, slice, coder->cb_dst, cs, slice->pred_buf);
        intra_chroma_pred(mb, slice, coder->cr_dst, cs, slice->pred_buf + 8);
        mb_code_chroma(slice, mb, coder);
    } else {
        if (b_slice)
            mb_store_b_motion(mb, slice);
        else if (mb->mb_class == 0)
            mb_store_inter_motion(mb, slice);
        else
            mb_compute_mvd_8x8(mb, slice);
        const auto* mc = slice->wp_active ? weighted_mc_table : mc_partition_table;
        mc[mb->part_shape & 3](mb, slice);
        const bool rd = (coder->rd_enabled & (b_slice ? 2 : 1)) != 0;
        // The rate-distortion decision chooses the transform where it runs;
        // the searching decision keeps P_8x8 on the 4x4 transform.
        const bool eligible =
            mb_transform8_eligible(slice, mb) && (rd || b_slice || mb->mb_class == 0);
        if (eligible && !rd) choose_transform_size(slice, mb);
        if (!eligible) mb->transform_8x8 = 0;
        if (mb->transform_8x8) {
            coder->code_luma_8x8(slice, mb, coder->luma_dst);
            // Without a coded 8x8 block the flag is not written: code 4x4.
            if ((mb->cbp & 15) == 0) mb->transform_8x8 = 0;
        }
        if (!mb->transform_8x8) coder->code_luma_4x4(slice, mb, coder->luma_dst);
        if (drop & 15 && !mb->skip) drop_luma_quadrants(slice, mb, coder->luma_dst, drop & 15);
        mc[4 + (mb->part_shape & 3)](mb, slice);
        mb_code_chroma(slice, mb, coder);
        if (drop & MB_DROP_CHROMA && !mb->skip)
            drop_chroma(slice, mb, coder);
        else if (drop & MB_DROP_CHROMA_AC && !mb->skip && (mb->cbp >> 4) == 2)
            drop_chroma_ac(slice, mb, coder);
        if (b_slice) {
            // A direct macroblock without residual is B_Skip.
            if (mb->direct && !mb->skip && mb->coded_bits == 0 &&
                (!slice->mbaff_frame_flag || mbaff_skip_allowed(slice, mb))) {
                mb->skip = 1;
                mb->transform_8x8 = 0;
            }
        } else if (!mb->skip) {
            mb_try_p_skip(slice, mb);
        }
    }
    if (b_slice && !mb->intra)
        mb_write_header_b(slice, mb);
    else
        mb_write_header_ip(slice, mb);
    if (!mb->skip) mb_write_residual(slice, mb);
    mb_store_side_info(mb, slice);
    mb->mb_qp = static_cast<uint8_t>(st->prev_qp);
    return 1;
}

}  // namespace vcodec
