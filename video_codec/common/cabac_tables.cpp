// Constant tables of the CABAC engine and of the residual contexts, the
// context array's map onto the standard's ctxIdx and its initialisation.
#include "video_codec/common/cabac_tables.h"

#include "video_codec/common/cabac_init_tables.h"

namespace vcodec {

// Table 9-44: rangeTabLPS by pStateIdx and qCodIRangeIdx.
constexpr uint8_t cabac_range_lps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
    {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
    {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
    {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
    {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
    {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
    {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
    {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
    {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
    {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
    {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
    {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
};

// Table 9-45: transIdxMPS and transIdxLPS.
const uint8_t cabac_next_state_mps[64] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 62, 63,
};
const uint8_t cabac_next_state_lps[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
};

// Table 9-43: ctxIdxInc of significant_coeff_flag (frame and field coded
// macroblocks) and of last_significant_coeff_flag in 8x8 blocks, by scan
// position 0..62.
const uint8_t cabac_sig8x8_frame[63] = {
    0,  1,  2, 3, 4, 5,  5,  4,  4,  3, 3, 4,  4,  4,  5,  5,  4,  4,  4,  4,  3,
    3,  6,  7, 7, 7, 8,  9,  10, 9,  8, 7, 7,  6,  11, 12, 13, 11, 6,  7,  8,  9,
    14, 10, 9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9,  11, 12, 13, 11, 14, 10, 12,
};
const uint8_t cabac_sig8x8_field[63] = {
    0,  1,  1,  2,  2,  3,  3,  4,  5,  6,  7,  7,  7, 8,  4,  5,  6,  9,  10, 10, 8,
    11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11, 9,  9, 10, 10, 8,  11, 12, 11, 9,  9,
    10, 10, 8,  13, 13, 9,  9,  10, 10, 8,  13, 13, 9, 9,  10, 10, 14, 14, 14, 14, 14,
};
const uint8_t cabac_last8x8[63] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8,
};

namespace {

struct transition_table {
    uint16_t v[128][2];
};

constexpr transition_table build_transitions() {
    // Table 9-45 again, for the table built at compile time.
    constexpr uint8_t next_lps[64] = {
        0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
        18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
        31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
    };
    transition_table t{};
    for (int mps = 0; mps < 2; ++mps) {
        for (int s = 0; s < 64; ++s) {
            const int after_mps = s < 62 ? s + 1 : s;
            // The least probable symbol at state 0 swaps the symbols.
            const int mps_after_lps = s == 0 ? 1 - mps : mps;
            t.v[s + 64 * mps][0] = static_cast<uint16_t>(after_mps | mps << 8);
            t.v[s + 64 * mps][1] = static_cast<uint16_t>(next_lps[s] | mps_after_lps << 8);
        }
    }
    return t;
}

constexpr transition_table kTransitions = build_transitions();

}  // namespace

const uint16_t (&cabac_transition)[128][2] = kTransitions.v;

namespace {

constexpr cabac_word_tables build_word_tables() {
    cabac_word_tables t{};
    for (int mps = 0; mps < 2; ++mps) {
        for (int s = 0; s < 64; ++s) {
            const int word = s | mps << 8;
            for (int q = 0; q < 4; ++q) t.range_lps[4 * word + 4 + q] = cabac_range_lps[s][q];
            t.transition[word][0] = kTransitions.v[s + 64 * mps][0];
            t.transition[word][1] = kTransitions.v[s + 64 * mps][1];
        }
    }
    for (int r = 1; r < 512; ++r) {
        int shift = 0;
        while ((r << shift) < 256) ++shift;
        t.renorm_shift[r] = static_cast<uint8_t>(shift);
    }
    return t;
}

}  // namespace

constexpr cabac_word_tables cabac_by_word = build_word_tables();

namespace {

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

}  // namespace vcodec
