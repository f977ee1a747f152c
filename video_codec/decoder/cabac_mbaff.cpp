// CABAC readers of MBAFF frames whose context increments look at single 8x8
// blocks of the left neighbour: there a pair of the other kind holds the
// block in one of its two MBs, at a row of its own (clause 6.4.12.2), and a
// field neighbour's reference index counts fields.
#include "video_codec/common/predict/mbaff_nb.h"
#include "video_codec/decoder/cabac_readers.h"
#include "video_codec/decoder/mb.h"

namespace vcodec {

namespace {

inline int decision(cabac_slice& c, int ctx) {
    return cabac_decode_decision(&c.engine, &c.ctx[ctx]);
}

constexpr int kMaxUnaryBins = 64;

}  // namespace

int cabac_read_coded_block_pattern_mbaff(slice_context* s) {
    cabac_slice& c = mb_decoder_of(s)->cabac;
    const mb_info* mb = s->cur_mb;
    const mbaff_place p = mbaff_place_of(s, mb);
    int luma = 0;
    for (int b8 = 0; b8 < 4; ++b8) {
        int a, b;
        if (b8 & 1) {
            a = (luma >> (b8 - 1)) & 1 ? 0 : 1;
        } else {
            const mbaff_block8 n = mbaff_block8_at(s, p, -1, 8 * (b8 >> 1));
            a = n.avail && !((n.mb->cbp >> n.b8) & 1) ? 1 : 0;
        }
        if (b8 & 2) {
            b = (luma >> (b8 - 2)) & 1 ? 0 : 1;
        } else {
            const mbaff_block8 n = mbaff_block8_at(s, p, 8 * (b8 & 1), -1);
            b = n.avail && !((n.mb->cbp >> n.b8) & 1) ? 1 : 0;
        }
        luma |= decision(c, CABAC_CBP_LUMA + a + 2 * b) << b8;
    }
    int chroma = 0;
    if (s->chroma_format_idc != 0) {
        const bool has_a = mb->nb_a->slice_num == mb->slice_num;
        const bool has_b = mb->nb_b->slice_num == mb->slice_num;
        const int ca = has_a ? mb->nb_a->cbp >> 4 : 0, cb = has_b ? mb->nb_b->cbp >> 4 : 0;
        if (decision(c, CABAC_CBP_CHROMA_ANY + (ca != 0 ? 1 : 0) + (cb != 0 ? 2 : 0)))
            chroma = 1 + decision(c, CABAC_CBP_CHROMA_AC + (ca == 2 ? 1 : 0) + (cb == 2 ? 2 : 0));
    }
    const int cbp = luma | chroma << 4;
    if (cbp == 0) c.last_mb_qp_delta = 0;
    return cbp;
}

int cabac_read_ref_idx_mbaff(slice_context* s, int index) {
    cabac_slice& c = mb_decoder_of(s)->cabac;
    const mb_info* mb = s->cur_mb;
    const mbaff_place p = mbaff_place_of(s, mb);
    const int list = index >> 2, q = index & 3;
    const bool b_slice = s->slice_type == 2;
    auto cond = [&](int xn, int yn) {
        const mbaff_block8 n = mbaff_block8_at(s, p, xn, yn);
        if (!n.avail || n.mb->skip || n.mb->intra) return 0;
        if (b_slice && (n.mb->direct || n.mb->direct_8x8[n.b8])) return 0;
        const int r = list ? n.mb->ref_idx_l1[n.b8] : n.mb->ref_idx_l0[n.b8];
        // A field neighbour's index 1 names the frame a frame MB calls 0.
        return r > (n.field && !p.field ? 1 : 0) ? 1 : 0;
    };
    const int a = (q & 1) ? (c.ref_read[list][q - 1] > 0 ? 1 : 0) : cond(-1, 8 * (q >> 1));
    const int b = (q & 2) ? (c.ref_read[list][q - 2] > 0 ? 1 : 0) : cond(8 * (q & 1), -1);
    int v = 0;
    if (decision(c, CABAC_REF_IDX + a + 2 * b)) {
        v = 1;
        int ctx = CABAC_REF_IDX + 4;
        while (v < kMaxUnaryBins && decision(c, ctx)) {
            ++v;
            ctx = CABAC_REF_IDX + 5;
        }
    }
    const int count = list ? s->num_ref_l1 : s->num_ref_l0;
    if (v >= count) v = count > 0 ? count - 1 : 0;
    c.ref_read[list][q] = static_cast<int8_t>(v);
    return v;
}

void cabac_use_mbaff_readers(entropy_readers* r) {
    r->read_coded_block_pattern = cabac_read_coded_block_pattern_mbaff;
    r->read_ref_idx = cabac_read_ref_idx_mbaff;
}

}  // namespace vcodec
