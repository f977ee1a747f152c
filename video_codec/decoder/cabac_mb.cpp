// CABAC readers of the macroblock-layer syntax elements (clause 9.3.2
// binarisations, clause 9.3.3.1.1 context index increments), the CABAC slice
// start and the I_PCM samples.
#include <cstring>

#include "video_codec/common/predict/mbaff_nb.h"
#include "video_codec/decoder/cabac_readers.h"
#include "video_codec/decoder/mb.h"
#include "video_codec/decoder/status.h"

namespace vcodec {

namespace {

inline cabac_slice& cabac_of(slice_context* s) { return mb_decoder_of(s)->cabac; }

inline bool available(const mb_info* mb, const mb_info* n) {
    return mb_slice_num(n) == mb->slice_num;
}

// The slice's engine copied into a local for the bins of one syntax element
// and written back after them: an engine whose address never escapes stays in
// registers, where decisions on the slice's copy load and store it every bin.
// Copied field by field, since a whole-struct copy goes through the stack.
struct local_engine {
    cabac_engine e;
    cabac_context* ctx;

    explicit local_engine(cabac_slice& c) : ctx(c.ctx) {
        e.value = c.engine.value;
        e.range = c.engine.range;
        e.bits = c.engine.bits;
        e.cur = c.engine.cur;
        e.end = c.engine.end;
        e.start = c.engine.start;
        e.overrun = c.engine.overrun;
    }
    // `start` and `end` never change while decoding.
    void store(cabac_slice& c) const {
        c.engine.value = e.value;
        c.engine.range = e.range;
        c.engine.bits = e.bits;
        c.engine.cur = e.cur;
        c.engine.overrun = e.overrun;
    }
    [[gnu::always_inline]] int decision(int i) { return cabac_decode_decision(&e, &ctx[i]); }
    [[gnu::always_inline]] int bypass() { return cabac_decode_bypass(&e); }
};

// A decision on the slice's engine in memory: for elements of one or two bins
// the copy into a local costs more than it saves.
inline int decision(cabac_slice& c, int ctx) {
    return cabac_decode_decision(&c.engine, &c.ctx[ctx]);
}

// Unary bins are unbounded in the syntax; damaged data stops here.
constexpr int kMaxUnaryBins = 64;

// The Intra16x16 fields after the prefix (clause 9.3.2.5): the terminating
// bin (I_PCM), the luma bit, the chroma value and the prediction mode.
// Returns 25 for I_PCM, else 1 + the Intra16x16 type; contexts from `luma`,
// `chroma`, `chroma2`, `pred` and `pred2`.
[[gnu::always_inline]] inline int intra16x16_suffix(local_engine& r, int luma, int chroma,
                                                    int chroma2, int pred, int pred2) {
    if (cabac_decode_terminate(&r.e)) return 25;
    int t = 1 + 12 * r.decision(luma);
    if (r.decision(chroma)) t += 4 + 4 * r.decision(chroma2);
    t += 2 * r.decision(pred);
    t += r.decision(pred2);
    return t;
}

[[gnu::always_inline]] inline int mb_type_i(slice_context* s, local_engine& r) {
    const mb_info* mb = s->cur_mb;
    const int inc = (available(mb, mb->nb_a) && mb->nb_a->mb_class != 3 ? 1 : 0) +
                    (available(mb, mb->nb_b) && mb->nb_b->mb_class != 3 ? 1 : 0);
    if (!r.decision(CABAC_MB_TYPE_I + inc)) return 0;
    const int b = CABAC_MB_TYPE_I;
    return intra16x16_suffix(r, b + 4, b + 5, b + 6, b + 7, b + 8);
}

// Intra types of P and B slices after their prefix: base + I-slice code.
[[gnu::always_inline]] inline int intra_in_inter(local_engine& r, int first_ctx, int base) {
    if (!r.decision(first_ctx)) return base;  // I_NxN
    const int p = CABAC_MB_TYPE_P;
    return base + intra16x16_suffix(r, p + 8, p + 9, p + 9, p + 10, p + 10);
}

[[gnu::always_inline]] inline int mb_type_p(local_engine& r) {
    const int p = CABAC_MB_TYPE_P;
    if (r.decision(p + 4)) return intra_in_inter(r, p + 7, 6);
    if (r.decision(p + 5)) return r.decision(p + 7) ? 2 : 3;
    return r.decision(p + 6) ? 4 : 1;
}

[[gnu::always_inline]] inline int mb_type_b(slice_context* s, local_engine& r) {
    const mb_info* mb = s->cur_mb;
    auto cond = [mb](const mb_info* n) {
        return available(mb, n) && !n->skip && !n->direct ? 1 : 0;
    };
    const int b = CABAC_MB_TYPE_B;
    if (!r.decision(b + cond(mb->nb_a) + cond(mb->nb_b))) return 0;
    if (!r.decision(b + 4)) return 1 + r.decision(b + 6);
    const int b2 = r.decision(b + 5);
    const int b3 = r.decision(b + 6);
    const int b4 = r.decision(b + 6);
    const int b5 = r.decision(b + 6);
    if (!b2) return 3 + 4 * b3 + 2 * b4 + b5;
    if (b3 && b4 && !b5) return 11;
    if (b3 && b4 && b5) return 22;
    if (b3 && !b4 && b5) return intra_in_inter(r, b + 6, 23);
    return 12 + 8 * b3 + 4 * b4 + 2 * b5 + r.decision(b + 6);
}

int skip_flag(slice_context* s, const mb_info* mb, const mb_info* a, const mb_info* b,
              int first_ctx) {
    cabac_slice& c = cabac_of(s);
    const int inc = (available(mb, a) && !a->skip ? 1 : 0) + (available(mb, b) && !b->skip ? 1 : 0);
    const int skip = decision(c, first_ctx + inc);
    if (skip) c.last_mb_qp_delta = 0;
    return skip;
}

[[gnu::always_inline]] inline int mb_type_of_slice(slice_context* s, local_engine& r) {
    switch (s->slice_type) {
        case 0:
            return mb_type_i(s, r);
        case 1:
            return mb_type_p(r);
        default:
            return mb_type_b(s, r);
    }
}

inline int16_t mvd_component(packed_mv v, int comp) {
    return static_cast<int16_t>(comp == 0 ? v & 0xFFFF : static_cast<uint32_t>(v) >> 16);
}

inline int abs16(int v) { return v < 0 ? -v : v; }

// UEG3 with signedValFlag 1 and uCoff 9 (clause 9.3.2.3).
[[gnu::always_inline]] inline int read_mvd_component(local_engine& r, int first_ctx, int rest_ctx) {
    if (!r.decision(first_ctx)) return 0;
    int v = 1;
    while (v < 9 && r.decision(rest_ctx + (v < 4 ? v - 1 : 3))) ++v;
    if (v == 9) {
        int k = 3;
        while (r.bypass()) {
            v += 1 << k;
            if (++k > 24) break;  // beyond any vector; damaged data
        }
        int suffix = 0;
        while (k-- > 0) suffix = (suffix << 1) | r.bypass();
        v += suffix;
    }
    return r.bypass() ? -v : v;
}

int read_ref_idx(slice_context* s, int index, bool b_slice) {
    cabac_slice& c = cabac_of(s);
    const mb_info* mb = s->cur_mb;
    const int list = index >> 2, q = index & 3;
    auto cond_nb = [&](const mb_info* n, int qn) {
        if (!available(mb, n) || n->skip || n->intra) return 0;
        if (b_slice && (n->direct || n->direct_8x8[qn])) return 0;
        const int8_t r = list ? n->ref_idx_l1[qn] : n->ref_idx_l0[qn];
        return r > 0 ? 1 : 0;
    };
    const int a = (q & 1) ? (c.ref_read[list][q - 1] > 0 ? 1 : 0) : cond_nb(mb->nb_a, q + 1);
    const int b = (q & 2) ? (c.ref_read[list][q - 2] > 0 ? 1 : 0) : cond_nb(mb->nb_b, q + 2);
    local_engine r(c);
    int v = 0;
    if (r.decision(CABAC_REF_IDX + a + 2 * b)) {
        v = 1;
        int ctx = CABAC_REF_IDX + 4;
        while (v < kMaxUnaryBins && r.decision(ctx)) {
            ++v;
            ctx = CABAC_REF_IDX + 5;
        }
    }
    r.store(c);
    const int count = list ? s->num_ref_l1 : s->num_ref_l0;
    if (v >= count) v = count > 0 ? count - 1 : 0;
    c.ref_read[list][q] = static_cast<int8_t>(v);
    return v;
}

}  // namespace

int cabac_read_mb_skip_flag_beside(slice_context* s, const mb_info* mb, const mb_info* a,
                                   const mb_info* b) {
    return skip_flag(s, mb, a, b, s->slice_type == 1 ? CABAC_MB_TYPE_P : CABAC_MB_TYPE_B + 7);
}

int cabac_decode_mb_type(slice_context* s) {
    cabac_slice& c = cabac_of(s);
    local_engine r(c);
    const int t = mb_type_of_slice(s, r);
    r.store(c);
    return t;
}

void cabac_begin_mb_type(slice_context* s) {
    cabac_slice& c = cabac_of(s);
    std::memset(c.ref_read, 0, sizeof c.ref_read);
    // Intra and skipped macroblocks offer zero mvd to their neighbours.
    mb_entropy_info* nb = s->cur_nb_ctx;
    if (s->slice_type == 1)
        std::memset(nb->mvd[0], 0, sizeof nb->mvd[0]);
    else if (s->slice_type == 2)
        std::memset(nb->mvd, 0, sizeof nb->mvd);
}

int cabac_read_mb_type(slice_context* s) {
    cabac_begin_mb_type(s);
    if (s->slice_type == 0) return cabac_decode_mb_type(s);
    const mb_info* mb = s->cur_mb;
    if (s->slice_type == 1) {
        if (skip_flag(s, mb, mb->nb_a, mb->nb_b, CABAC_MB_TYPE_P)) return 0;
    } else {
        if (skip_flag(s, mb, mb->nb_a, mb->nb_b, CABAC_MB_TYPE_B + 7)) return -255;
    }
    return cabac_decode_mb_type(s);
}

int cabac_read_sub_mb_type_p(slice_context* s) {
    cabac_slice& c = cabac_of(s);
    const int p = CABAC_SUB_MB_TYPE_P;
    if (decision(c, p + 1)) return 0;
    if (!decision(c, p + 3)) return 1;
    return decision(c, p + 4) ? 2 : 3;
}

int cabac_read_sub_mb_type_b(slice_context* s) {
    cabac_slice& c = cabac_of(s);
    const int b = CABAC_SUB_MB_TYPE_B;
    if (!decision(c, b)) return 0;
    if (!decision(c, b + 1)) return 1 + decision(c, b + 3);
    if (decision(c, b + 2)) {
        if (decision(c, b + 3)) return 11 + decision(c, b + 3);
        const int hi = decision(c, b + 3);
        return 7 + 2 * hi + decision(c, b + 3);
    }
    const int hi = decision(c, b + 3);
    return 3 + 2 * hi + decision(c, b + 3);
}

void cabac_read_intra_pred_modes(slice_context* s, int count, int8_t* rem) {
    cabac_slice& c = cabac_of(s);
    local_engine r(c);
    for (int i = 0; i < count; ++i) {
        if (r.decision(CABAC_PREV_INTRA_PRED_FLAG)) {
            rem[i] = -1;
            continue;
        }
        int v = r.decision(CABAC_REM_INTRA_PRED);
        v |= r.decision(CABAC_REM_INTRA_PRED) << 1;
        v |= r.decision(CABAC_REM_INTRA_PRED) << 2;
        rem[i] = static_cast<int8_t>(v);
    }
    r.store(c);
}

int cabac_read_intra_chroma_pred_mode(slice_context* s) {
    cabac_slice& c = cabac_of(s);
    const mb_info* mb = s->cur_mb;
    const int inc = (available(mb, mb->nb_a) && mb->nb_a->chroma_pred_mode != 0 ? 1 : 0) +
                    (available(mb, mb->nb_b) && mb->nb_b->chroma_pred_mode != 0 ? 1 : 0);
    if (!decision(c, CABAC_CHROMA_PRED + inc)) return 0;
    if (!decision(c, CABAC_CHROMA_PRED + 3)) return 1;
    return decision(c, CABAC_CHROMA_PRED + 3) ? 3 : 2;
}

int cabac_read_ref_idx_p(slice_context* s, int index) { return read_ref_idx(s, index, false); }
int cabac_read_ref_idx_b(slice_context* s, int index) { return read_ref_idx(s, index, true); }

void cabac_read_mvd(slice_context* s, int16_t mvd[2], int x, int y, int list0) {
    cabac_slice& c = cabac_of(s);
    const mb_info* mb = s->cur_mb;
    const int list = list0 ? 0 : 1;
    const int blk = 4 * y + x;
    const packed_mv* cur = s->cur_nb_ctx->mvd[list];
    packed_mv left = 0, above = 0;
    if (x > 0)
        left = cur[blk - 1];
    else if (available(mb, mb->nb_a))
        left = s->left_nb_ctx->mvd[list][blk + 3];
    if (y > 0)
        above = cur[blk - 4];
    else if (available(mb, mb->nb_b))
        above = s->top_nb_ctx->mvd[list][blk + 12];
    static const uint8_t kFirstPos[3] = {0, 2, 3};
    local_engine r(c);
    for (int comp = 0; comp < 2; ++comp) {
        const int sum = abs16(mvd_component(left, comp)) + abs16(mvd_component(above, comp));
        const int inc = sum < 3 ? 0 : (sum > 32 ? 2 : 1);
        const int v = read_mvd_component(r, CABAC_MVD_FIRST + 5 * comp + kFirstPos[inc],
                                         CABAC_MVD_REST + 5 * comp);
        mvd[comp] = static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
    }
    r.store(c);
}

int cabac_read_coded_block_pattern(slice_context* s) {
    cabac_slice& c = cabac_of(s);
    const mb_info* mb = s->cur_mb;
    const bool has_a = available(mb, mb->nb_a), has_b = available(mb, mb->nb_b);
    // A neighbour of another slice may be written meanwhile: never read.
    const int cbp_a = has_a ? mb->nb_a->cbp : 0, cbp_b = has_b ? mb->nb_b->cbp : 0;
    local_engine r(c);
    int luma = 0;
    for (int b8 = 0; b8 < 4; ++b8) {
        int a, b;
        if (b8 & 1)
            a = (luma >> (b8 - 1)) & 1 ? 0 : 1;
        else
            a = has_a && !((cbp_a >> (b8 + 1)) & 1) ? 1 : 0;
        if (b8 & 2)
            b = (luma >> (b8 - 2)) & 1 ? 0 : 1;
        else
            b = has_b && !((cbp_b >> (b8 + 2)) & 1) ? 1 : 0;
        luma |= r.decision(CABAC_CBP_LUMA + a + 2 * b) << b8;
    }
    int chroma = 0;
    if (s->chroma_format_idc != 0) {
        const int ca = has_a ? cbp_a >> 4 : 0, cb = has_b ? cbp_b >> 4 : 0;
        if (r.decision(CABAC_CBP_CHROMA_ANY + (ca != 0 ? 1 : 0) + (cb != 0 ? 2 : 0))) {
            chroma = 1 + r.decision(CABAC_CBP_CHROMA_AC + (ca == 2 ? 1 : 0) + (cb == 2 ? 2 : 0));
        }
    }
    r.store(c);
    const int cbp = luma | chroma << 4;
    if (cbp == 0) c.last_mb_qp_delta = 0;
    return cbp;
}

int cabac_read_mb_qp_delta(slice_context* s) {
    cabac_slice& c = cabac_of(s);
    local_engine r(c);
    int k = 0;
    if (r.decision(CABAC_MB_QP_DELTA + (c.last_mb_qp_delta != 0 ? 1 : 0))) {
        k = 1;
        int ctx = CABAC_MB_QP_DELTA + 2;
        while (k < kMaxUnaryBins && r.decision(ctx)) {
            ++k;
            ctx = CABAC_MB_QP_DELTA + 3;
        }
    }
    r.store(c);
    int v = (k + 1) >> 1;
    if (!(k & 1)) v = -v;
    if (v < -26 || v > 25) {
        mb_decoder_of(s)->br->status = MB_ERR_QP_DELTA;
        v = 0;
    }
    c.last_mb_qp_delta = v;
    return v;
}

bool cabac_end_of_slice(slice_context* s) {
    cabac_slice& c = cabac_of(s);
    const bool end = cabac_decode_terminate(&c.engine) != 0;
    if (cabac_past_end(&c.engine)) {
        mb_decoder_of(s)->br->status = DEC_ERR_PAYLOAD_EXHAUSTED;
        return true;
    }
    return end;
}

int cabac_read_mb_field_decoding_flag(slice_context* s) {
    // s->mb_addr is the address of the pair's top MB.
    cabac_slice& c = cabac_of(s);
    const int w = s->pic_width >> 4;
    const int pair = s->mb_addr >> 1;
    return decision(c, CABAC_FIELD_DECODING_FLAG + mbaff_field_flag_inc(s, pair % w, pair / w));
}

int cabac_read_transform_size_8x8_flag(slice_context* s) {
    cabac_slice& c = cabac_of(s);
    const mb_info* mb = s->cur_mb;
    const int inc = (available(mb, mb->nb_a) && mb->nb_a->transform_8x8 ? 1 : 0) +
                    (available(mb, mb->nb_b) && mb->nb_b->transform_8x8 ? 1 : 0);
    return decision(c, CABAC_TRANSFORM_8X8 + inc);
}

void cabac_read_pcm_samples(slice_context* s, mb_info*, uint8_t* samples) {
    mb_decoder* md = mb_decoder_of(s);
    cabac_slice& c = md->cabac;
    cabac_engine* e = &c.engine;
    int past_end = 0;
    const uint8_t* p = cabac_aligned_position(e, &past_end);
    const int n = s->chroma_format_idc != 0 ? 384 : 256;
    for (int i = 0; i < n; ++i) {
        if (past_end > 0 || p >= e->end) {
            samples[i] = 0x55;
            ++past_end;
            continue;
        }
        if (*p == 0x03 && p - e->start >= 2 && p[-1] == 0 && p[-2] == 0) {
            ++p;
            if (p >= e->end) {
                samples[i] = 0x55;
                ++past_end;
                continue;
            }
        }
        samples[i] = *p++;
    }
    if (past_end > 0) md->br->status = DEC_ERR_PAYLOAD_EXHAUSTED;
    cabac_decode_restart_at(e, p, past_end);
    s->cur_nb_ctx->cbf_bits = CABAC_CBF_ALL;
    c.last_mb_qp_delta = 0;
}

void cabac_start_slice(slice_context* s, const slice_header* h) {
    mb_decoder* md = mb_decoder_of(s);
    bit_reader* br = md->br;
    // cabac_alignment_one_bit: the rest of the byte, whatever its bits.
    if (br->used_bits != 0) read_bits(8 - br->used_bits, br);
    // The reader's cache now holds the next four payload bytes, those
    // beyond the end being zeros it made up.
    const int made_up = br->overrun < 4 ? br->overrun : 4;
    const uint8_t* start = cabac_step_back(br->cur, br->start, 4 - made_up);
    cabac_slice& c = md->cabac;
    cabac_decode_init(&c.engine, br->start, start, br->end);
    cabac_init_contexts(c.ctx, h->slice_type, h->slice_qp, h->cabac_init_idc);
    c.last_mb_qp_delta = 0;
}

void cabac_init_entropy_readers(mb_decoder* md, const slice_header* h) {
    entropy_readers& r = md->readers;
    const bool b_slice = h->slice_type == 1;
    r.read_mb_type = cabac_read_mb_type;
    r.read_sub_mb_type = b_slice ? cabac_read_sub_mb_type_b : cabac_read_sub_mb_type_p;
    r.read_intra_pred_modes = cabac_read_intra_pred_modes;
    r.read_intra_chroma_pred_mode = cabac_read_intra_chroma_pred_mode;
    r.read_ref_idx = b_slice ? cabac_read_ref_idx_b : cabac_read_ref_idx_p;
    r.read_mvd = cabac_read_mvd;
    r.read_coded_block_pattern = cabac_read_coded_block_pattern;
    r.read_mb_qp_delta = cabac_read_mb_qp_delta;
    r.end_of_slice = cabac_end_of_slice;
    r.read_luma4x4_block = cabac_read_luma4x4_block;
    r.read_luma_dc_block = cabac_read_luma_dc_block;
    r.read_chroma_dc_block = cabac_read_chroma_dc_block;
    r.read_chroma_ac_block = cabac_read_chroma_ac_block;
    r.read_pcm_samples = cabac_read_pcm_samples;
    r.read_mb_field_decoding_flag = cabac_read_mb_field_decoding_flag;
    r.read_transform_size_8x8_flag = cabac_read_transform_size_8x8_flag;
    r.decode_luma8x8_residual = cabac_decode_luma8x8_residual;
    r.decode_mb_residual = cabac_decode_mb_residual;
}

}  // namespace vcodec
