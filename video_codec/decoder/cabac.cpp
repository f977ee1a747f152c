// CABAC engine and context initialisation.
#include "video_codec/decoder/cabac.h"

#include "video_codec/decoder/cabac_init_tables.h"

namespace {

// An emulation-prevention byte: 03 after two zero bytes, as stored.
inline bool is_emulation_prevention(const uint8_t* p, const uint8_t* start) {
    return *p == 0x03 && p - start >= 2 && p[-1] == 0 && p[-2] == 0;
}

// The next stream byte, or the filler 0x55 once the payload has ended.
inline uint32_t fetch_byte(cabac_engine* e) {
    if (e->cur < e->end) {
        const uint8_t* p = e->cur++;
        if (!is_emulation_prevention(p, e->start)) return *p;
        if (e->cur < e->end) return *e->cur++;
        // An emulation-prevention byte that ends the payload: nothing follows.
    }
    if (e->overrun < (1 << 24)) ++e->overrun;
    return 0x55;
}

// Where each position of the context array comes from: ctxIdx of the
// standard, or -1 for a reserved position.
struct ctx_idx_map {
    int16_t v[CABAC_CONTEXT_COUNT];
    constexpr int16_t& operator[](int i) { return v[i]; }
    constexpr int16_t operator[](int i) const { return v[i]; }
};

constexpr ctx_idx_map build_ctx_idx() {
    ctx_idx_map map{};
    for (auto& v : map.v) v = -1;
    auto run = [&map](int pos, int first, int count) {
        for (int i = 0; i < count; ++i) map[pos + i] = static_cast<int16_t>(first + i);
    };
    run(CABAC_PREV_INTRA_PRED_FLAG, 68, 1);
    run(CABAC_REM_INTRA_PRED, 69, 1);
    run(CABAC_CHROMA_PRED, 64, 4);
    run(CABAC_CBP_LUMA, 73, 4);
    run(CABAC_CBP_CHROMA_ANY, 77, 4);
    run(CABAC_CBP_CHROMA_AC, 81, 4);
    // coded_block_flag: rows 0, 1, 4, 5, 6 hold ctxBlockCat 0..4.
    const int cbf_rows[5] = {0, 1, 4, 5, 6};
    for (int cat = 0; cat < 5; ++cat)
        run(CABAC_CODED_BLOCK_FLAG + 4 * cbf_rows[cat], 85 + 4 * cat, 4);
    // significant_coeff_flag and last_significant_coeff_flag, frame then field.
    for (int field = 0; field < 2; ++field) {
        const int sig = field ? CABAC_SIG_FIELD : CABAC_SIG_FRAME;
        const int last = field ? CABAC_LAST_FIELD : CABAC_LAST_FRAME;
        const int sig_first = field ? 277 : 105;
        const int last_first = field ? 338 : 166;
        // ctxBlockCat 0..4 at rows 0, 1, 5, 6, 7 (AC rows from position 1).
        const int rows[5] = {0, 1, 5, 6, 7};
        const int starts[5] = {0, 1, 0, 0, 1};
        const int counts[5] = {15, 14, 15, 3, 14};
        int sig_ctx = sig_first, last_ctx = last_first;
        for (int cat = 0; cat < 5; ++cat) {
            run(sig + 15 * rows[cat] + starts[cat], sig_ctx, counts[cat]);
            run(last + 15 * rows[cat] + starts[cat], last_ctx, counts[cat]);
            sig_ctx += counts[cat];
            last_ctx += counts[cat];
        }
        // The 8x8 block (ctxBlockCat 5) in row 2.
        run(sig + 30, field ? 436 : 402, 15);
        run(last + 30, field ? 451 : 417, 9);
    }
    // coeff_abs_level_minus1: ctxBlockCat 0..4 at rows 0, 1, 4, 5, 6; 5 at row 2.
    const int level_rows[5] = {0, 1, 4, 5, 6};
    for (int cat = 0; cat < 5; ++cat) {
        const int first = 227 + 10 * cat - (cat == 4 ? 1 : 0);
        run(CABAC_LEVEL_FIRST + 5 * level_rows[cat], first, 5);
        run(CABAC_LEVEL_REST + 5 * level_rows[cat], first + 5, cat == 3 ? 4 : 5);
    }
    run(CABAC_LEVEL_FIRST + 10, 426, 5);
    run(CABAC_LEVEL_REST + 10, 431, 5);
    // mb_type and mb_skip_flag.
    run(CABAC_MB_TYPE_I, 3, 3);
    run(CABAC_MB_TYPE_I + 4, 6, 5);
    run(CABAC_MB_TYPE_P, 11, 3);  // the I-slice block holds the SI layout here instead
    run(CABAC_MB_TYPE_P + 4, 14, 7);
    run(CABAC_MB_TYPE_B, 27, 3);
    run(CABAC_MB_TYPE_B + 4, 30, 3);
    run(CABAC_MB_TYPE_B + 7, 24, 3);
    map[CABAC_SUB_MB_TYPE_P + 1] = 21;
    map[CABAC_SUB_MB_TYPE_P + 3] = 22;
    map[CABAC_SUB_MB_TYPE_P + 4] = 23;
    run(CABAC_SUB_MB_TYPE_B, 36, 4);
    for (int comp = 0; comp < 2; ++comp) {
        const int first = comp ? 47 : 40;
        map[CABAC_MVD_FIRST + 5 * comp] = static_cast<int16_t>(first);
        map[CABAC_MVD_FIRST + 5 * comp + 2] = static_cast<int16_t>(first + 1);
        map[CABAC_MVD_FIRST + 5 * comp + 3] = static_cast<int16_t>(first + 2);
        run(CABAC_MVD_REST + 5 * comp, first + 3, 4);
    }
    run(CABAC_REF_IDX, 54, 4);
    run(CABAC_REF_IDX + 4, 58, 2);
    run(CABAC_MB_QP_DELTA, 60, 4);
    run(CABAC_FIELD_DECODING_FLAG, 70, 3);
    run(CABAC_TRANSFORM_8X8, 399, 3);
    return map;
}

constexpr ctx_idx_map kCtxIdx = build_ctx_idx();

struct context_table {
    int8_t v[4][CABAC_CONTEXT_COUNT][2];
};

constexpr context_table build_table() {
    context_table t{};
    for (int block = 0; block < 4; ++block) {
        for (int i = 0; i < CABAC_CONTEXT_COUNT; ++i) {
            int ctx = kCtxIdx[i];
            // In the I-slice block the P mb_skip_flag/mb_type row holds SI's
            // mb_type prefix contexts 0..10.
            if (block == 0 && i >= CABAC_MB_TYPE_P && i < CABAC_MB_TYPE_P + 11)
                ctx = i - CABAC_MB_TYPE_P;
            if (ctx < 0) {
                t.v[block][i][0] = 0;
                t.v[block][i][1] = 64;
            } else {
                t.v[block][i][0] = cabac_init_mn[block][ctx][0];
                t.v[block][i][1] = cabac_init_mn[block][ctx][1];
            }
        }
    }
    return t;
}

constexpr context_table kTable = build_table();

}  // namespace

const int16_t (&cabac_context_ctx_idx)[CABAC_CONTEXT_COUNT] = kCtxIdx.v;
const int8_t (&cabac_context_table)[4][CABAC_CONTEXT_COUNT][2] = kTable.v;

const cabac_ops cabac_decoder_ops = {
    cabac_decode_init,
    cabac_decode_decision,
    cabac_decode_bypass,
    cabac_decode_terminate,
};

void cabac_refill_bytes(cabac_engine* e) {
    for (int i = 0; i < 6; ++i) e->value = (e->value << 8) | fetch_byte(e);
    e->bits += 48;
}

void cabac_decode_init(cabac_engine* e, const uint8_t* payload, const uint8_t* start,
                       const uint8_t* end) {
    e->start = payload;
    e->cur = start;
    e->end = end;
    e->overrun = 0;
    cabac_decode_reinit(e);
}

void cabac_decode_reinit(cabac_engine* e) {
    // Nine bits into codIOffset, the rest of the fetch stays ahead.
    e->value = 0;
    e->bits = -9;
    cabac_refill(e);
    e->range = 510;
}

const uint8_t* cabac_step_back(const uint8_t* p, const uint8_t* start, int n) {
    while (n > 0 && p > start) {
        --p;
        // A byte delivered after an emulation-prevention byte was fetched
        // from where that byte stands.
        if (p > start && is_emulation_prevention(p - 1, start)) --p;
        --n;
    }
    return p;
}

const uint8_t* cabac_aligned_position(const cabac_engine* e, int* past_end) {
    // The bytes fetched but not (even partly) consumed are given back: first
    // the filler beyond the end, then payload bytes.
    int ahead = e->bits >> 3;
    const int from_filler = ahead < e->overrun ? ahead : e->overrun;
    *past_end = e->overrun - from_filler;
    return cabac_step_back(e->cur, e->start, ahead - from_filler);
}

void cabac_decode_restart_at(cabac_engine* e, const uint8_t* p, int past_end) {
    e->cur = p < e->end ? p : e->end;
    e->overrun = past_end;
    cabac_decode_reinit(e);
}

void cabac_init_context(int qp, cabac_context* c, const int8_t pair[2]) {
    int pre = ((pair[0] * qp) >> 4) + pair[1];
    if (pre < 1) pre = 1;
    if (pre > 126) pre = 126;
    if (pre <= 63) {
        c->state = static_cast<uint8_t>(63 - pre);
        c->mps = 0;
    } else {
        c->state = static_cast<uint8_t>(pre - 64);
        c->mps = 1;
    }
}

void cabac_init_contexts(cabac_context* contexts, int slice_type, int qp, int cabac_init_idc) {
    if (qp < 0) qp = 0;
    if (qp > 51) qp = 51;
    if (cabac_init_idc < 0 || cabac_init_idc > 2) cabac_init_idc = 0;
    const int block = slice_type == 2 ? 0 : 1 + cabac_init_idc;
    for (int i = 0; i < CABAC_CONTEXT_COUNT; ++i)
        cabac_init_context(qp, &contexts[i], cabac_context_table[block][i]);
}
