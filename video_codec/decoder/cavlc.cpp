// CAVLC syntax-element readers (H.264 clause 9.2 and the Exp-Golomb coded
// elements of the macroblock layer) and the per-slice reader table.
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

inline bit_reader* reader_of(slice_context* s) { return mb_decoder_of(s)->br; }

// Skips n >= 0 bits: the reader consumes up to 32 at a time.
inline void skip_bits(bit_reader* br, int n) {
    while (n > 32) {
        bitreader_consume(br, 32);
        n -= 32;
    }
    bitreader_consume(br, n);
}

inline void fail(bit_reader* br, int code) { br->status = code; }

// The counts nC is predicted from (clause 9.2.1), as grids of eight columns:
// luma 4x4 at cell 9 + 8y + x, the chroma AC blocks of component c at
// 49 + 24c + 8y + x, each with a row above and a column on the left that hold
// the neighbouring MBs' edge counts, or kUnavailable. The block reader keeps
// the cells of the current MB up to date; nC needs no branch (the positions
// come in an order the predictor cannot learn).
struct nc_cache {
    static constexpr int8_t kUnavailable = 64;
    int8_t cells[88];
    explicit nc_cache(slice_context* s) {
        const mb_info* mb = s->cur_mb;
        const int8_t* cur = s->cur_nb_ctx->total_coeff;
        const int8_t* left = s->left_nb_ctx->total_coeff;
        const int8_t* above = s->top_nb_ctx->total_coeff;
        const bool left_avail = mb_slice_num(mb->nb_a) == mb->slice_num && mb->slice_num >= 0;
        const bool above_avail = mb_slice_num(mb->nb_b) == mb->slice_num && mb->slice_num >= 0;
        for (int y = 0; y < 4; ++y) {
            std::memcpy(cells + 9 + 8 * y, cur + 4 * y, 4);
            cells[8 + 8 * y] = left_avail ? left[4 * y + 3] : kUnavailable;
            cells[1 + y] = above_avail ? above[12 + y] : kUnavailable;
        }
        for (int c = 0; c < 2; ++c) {
            int8_t* grid = cells + 40 + 24 * c;
            const int first = 16 + 4 * c;
            for (int y = 0; y < 2; ++y) {
                std::memcpy(grid + 9 + 8 * y, cur + first + 2 * y, 2);
                grid[8 + 8 * y] = left_avail ? left[first + 2 * y + 1] : kUnavailable;
                grid[1 + y] = above_avail ? above[first + 2 + y] : kUnavailable;
            }
        }
    }
    static int luma_cell(int x, int y) { return 9 + 8 * y + x; }
    static int chroma_cell(int c, int x, int y) { return 49 + 24 * c + 8 * y + x; }
    int nc(int cell) const {
        const int a = cells[cell - 1], b = cells[cell - 8];
        const int both = 1 ^ ((a | b) >> 6);
        return ((a & 63) + (b & 63) + both) >> both;
    }
};

}  // namespace

namespace {

// The reader's unread bits, taken a code at a time without refilling the
// cache after each: `taken` bits of `bits` are used, and the reader is
// advanced past them (`commit`) only when a code might need more than the
// window holds, or at the end. The window holds the cache's 25 or more bits
// and, where the next four payload bytes hold no 03 (so none of them can be
// an emulation-prevention byte), those 32 bits too: a block then mostly
// reads without a commit before its end.
struct lazy_window {
    bit_reader* br;
    uint64_t bits;
    int valid;  // bits of the window that are payload bits
    int taken = 0;
    explicit lazy_window(bit_reader* r) : br(r) { load(); }
    void load() {
        valid = 32 - br->used_bits;
        bits = uint64_t{br->cache << br->used_bits} << 32;
        uint32_t next;
        if (bitreader_peek_plain_word(br, &next)) {
            bits |= uint64_t{next} << br->used_bits;
            valid += 32;
        }
    }
    void commit() {
        finish();
        load();
    }
    // Hands the bits taken back to the reader, at the end of a block.
    void finish() {
        skip_bits(br, taken);
        taken = 0;
    }
    // Window bits left after `taken` that a 32-bit view can hold.
    int room() const { return valid - taken < 32 ? valid - taken : 32; }
    // The next 32 bits, left-aligned, at least `need` (at most 32) of them
    // valid. (A lookup may index with bits past its longest code: every
    // continuation of a code gives the same entry.)
    uint32_t peek(int need) {
        if (taken + need > valid) commit();
        return static_cast<uint32_t>((bits << taken) >> 32);
    }
};

// Built before any block is read (cavlc_tables builds them on first use).
const cavlc_vlc_tables& kTables = cavlc_tables();

}  // namespace

namespace {

// A few more window operations for the readers that keep one window over all
// blocks of a macroblock.
inline void window_fail(lazy_window& in) {
    // Near the payload's end (or before a possible emulation-prevention byte)
    // the bits go back to the reader first, as for a window of its own.
    if (in.valid <= 32) in.commit();
    fail(in.br, MB_ERR_RESIDUAL);
}
// Between blocks: a window without the next four bytes hands its bits back,
// so the reader meets the end of the payload where a block ends.
inline void window_block_end(lazy_window& in) {
    if (in.valid <= 32) in.commit();
}

// Scan positions 0..15: the positions of a block whose zeros all come last.
alignas(16) constexpr uint8_t kScanIdentity[16] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                   8, 9, 10, 11, 12, 13, 14, 15};

// One residual block from the window (clause 9.2): writes *total_coeff, and
// for each coefficient k < count (lowest frequency first) its level and its
// position counted from the block's first scan position. levels[-2] and
// levels[-1] must be writable. 0 on failure, with the reader's status set.
[[gnu::always_inline]] inline int read_block_inline(lazy_window& in, int nc, int max_coeff,
                                                    int8_t* total_coeff, int32_t* levels,
                                                    uint8_t* pos) {
    const cavlc_vlc_tables& t = kTables;
    int trailing_ones, count;
    // coeff_token.
    if (nc >= 8) {
        const uint32_t v = in.peek(6) >> 26;
        in.taken += 6;
        if (v == 3) {
            trailing_ones = 0;
            count = 0;
        } else {
            trailing_ones = static_cast<int>(v & 3);
            count = static_cast<int>(v >> 2) + 1;
        }
    } else {
        const vlc_entry* table = t.coeff_token[nc < 0 ? 3 : coeff_token_class[nc]];
        int len;
        const int v = vlc_lookup(table, in.peek(16), &len);
        if (len == 0) {
            *total_coeff = 0;
            window_fail(in);
            return 0;
        }
        in.taken += len;
        trailing_ones = v >> 5;
        count = v & 31;
    }
    *total_coeff = static_cast<int8_t>(count);
    if (count == 0) return 0;
    if (count > max_coeff || trailing_ones > count) {
        window_fail(in);
        return 0;
    }

    // Signs of the trailing ones, highest frequency first: three are written
    // whatever their number (those beyond it land on levels the loop below
    // writes, or on the two entries before the first).
    {
        const uint32_t signs = in.peek(3) >> 29;
        in.taken += trailing_ones;
        levels[count - 1] = 1 - 2 * static_cast<int32_t>(signs >> 2);
        levels[count - 2] = 1 - 2 * static_cast<int32_t>((signs >> 1) & 1);
        levels[count - 3] = 1 - 2 * static_cast<int32_t>(signs & 1);
    }

    // Remaining levels (clause 9.2.2.1).
    int suffix_length = (count > 10 && trailing_ones < 3) ? 1 : 0;
    // The first level after fewer than three trailing ones cannot be +-1.
    int32_t first_offset = trailing_ones < 3 ? 2 : 0;
    for (int k = count - trailing_ones - 1; k >= 0; --k) {
        // A prefix below 15 with its suffix takes at most 14 + 1 + 6 bits.
        uint32_t w = in.peek(21);
        int prefix = __builtin_clz(w | 1);
        int32_t code;
        if (prefix < 14) {
            // The common case: prefix and suffix lie in the 21 bits peeked.
            const uint64_t after = uint32_t{w << prefix << 1};
            code = (prefix << suffix_length) + static_cast<int32_t>(after >> (32 - suffix_length));
            in.taken += prefix + 1 + suffix_length;
        } else {
            prefix = w == 0 ? 32 : __builtin_clz(w);
            if (prefix + 1 > in.room()) {
                // A long prefix: from a full window.
                in.commit();
                w = in.peek(25);
                prefix = w == 0 ? 32 : __builtin_clz(w);
            }
            if (prefix > 24) {
                // Corrupt data: no conforming level has a prefix this long.
                window_fail(in);
                return 0;
            }
            int suffix_size = suffix_length;
            if (prefix == 14 && suffix_length == 0) suffix_size = 4;
            if (prefix >= 15) suffix_size = prefix - 3;
            int32_t suffix = 0;
            if (prefix + 1 + suffix_size <= in.room()) {
                if (suffix_size > 0)
                    suffix = static_cast<int32_t>((w << (prefix + 1)) >> (32 - suffix_size));
                in.taken += prefix + 1 + suffix_size;
            } else {
                in.taken += prefix + 1;
                in.commit();
                suffix = static_cast<int32_t>(read_bits(suffix_size, in.br));
                in.load();
            }
            code = ((prefix < 15 ? prefix : 15) << suffix_length) + suffix;
            if (prefix >= 15 && suffix_length == 0) code += 15;
            if (prefix >= 16) code += (1 << (prefix - 3)) - 4096;
        }
        code += first_offset;
        first_offset = 0;
        // Even codes are positive levels, odd ones negative, without a branch
        // (the sign is as good as random).
        const int32_t magnitude = (code + 2) >> 1;
        const int32_t negative = -(code & 1);
        levels[k] = (magnitude ^ negative) - negative;
        suffix_length += suffix_length == 0 ? 1 : 0;
        suffix_length += magnitude > level_suffix_threshold[suffix_length] ? 1 : 0;
    }

    // total_zeros.
    std::memcpy(pos, kScanIdentity, 16);
    if (count >= max_coeff) return count;
    const vlc_entry* table = nc < 0 ? t.total_zeros_chroma_dc[count] : t.total_zeros[count];
    int len;
    int zeros_left = vlc_lookup(table, in.peek(12), &len);  // codes of at most 9 bits
    if (len == 0) {
        window_fail(in);
        return 0;
    }
    in.taken += len;
    if (count + zeros_left > max_coeff) {
        window_fail(in);
        return 0;
    }

    // run_before (codes of at most 11 bits): coefficient k lies after the
    // zeros not yet placed before the coefficients below it.
    int k = count - 1;
    for (; k >= 1 && zeros_left > 0; --k) {
        pos[k] = static_cast<uint8_t>(k + zeros_left);
        const int run =
            vlc_lookup(t.run_before[zeros_left < 7 ? zeros_left : 7], in.peek(12), &len);
        if (len == 0) {
            window_fail(in);
            return 0;
        }
        in.taken += len;
        zeros_left -= run;
        if (zeros_left < 0) {
            window_fail(in);
            return 0;
        }
    }
    pos[k] = static_cast<uint8_t>(k + zeros_left);
    return count;
}

// The same out of line, for the rarer blocks.
int read_block(lazy_window& in, int nc, int max_coeff, int8_t* total_coeff, int32_t* levels,
               uint8_t* pos) {
    return read_block_inline(in, nc, max_coeff, total_coeff, levels, pos);
}

}  // namespace

int cavlc_read_block(bit_reader* br, int nc, int max_coeff, int8_t* total_coeff, int32_t* levels,
                     int32_t* runs) {
    lazy_window in(br);
    int32_t level_buf[18];
    uint8_t pos[16];
    const int count = read_block(in, nc, max_coeff, total_coeff, level_buf + 2, pos);
    in.finish();
    std::memcpy(levels, level_buf + 2, sizeof(int32_t) * static_cast<size_t>(count));
    std::memset(runs, 0, sizeof(int32_t) * 16);
    for (int k = 0; k < count; ++k) runs[k] = pos[k] - (k > 0 ? pos[k - 1] + 1 : 0);
    return count;
}

namespace {

// The luma blocks of one 8x8 quadrant coded with the 8x8 transform: four
// interleaved 4x4 scans.
void read_luma8x8_quadrant(lazy_window& in, nc_cache& nb, mb_info* mb, slice_context* s, int q,
                           int16_t* coef) {
    const uint8_t* scan = s->structure != 0 || mb->field_mb ? field_scan8x8 : zigzag8x8;
    const int qp = mb->mb_qp;
    const int32_t* ls = s->scale.level_scale8x8[mb->intra ? 0 : 1][qp_mod6[qp]];
    const int shift = qp_div6[qp];
    int16_t* block = coef + 64 * q;
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const int k = 4 * q + i;
        const int x = luma4x4_x[k], y = luma4x4_y[k];
        const int idx = 4 * y + x;
        int32_t level_buf[18];
        int32_t* levels = level_buf + 2;
        uint8_t pos[16];
        const int cell = nc_cache::luma_cell(x, y);
        const int n =
            read_block(in, nb.nc(cell), 16, &s->cur_nb_ctx->total_coeff[idx], levels, pos);
        nb.cells[cell] = s->cur_nb_ctx->total_coeff[idx];
        window_block_end(in);
        for (int j = 0; j < n; ++j) {
            const int p = scan[4 * pos[j] + i];
            block[p] = dequant8x8(levels[j], ls[p], shift);
        }
        if (n != 0) any = true;
    }
    if (any) mb->coded_bits |= (0x33u << quadrant_first_block[q]);
}

// A block of the 4x4 transform (luma or chroma AC): its levels placed by scan
// and dequantised. The reader of most blocks, with the block reader inline.
[[gnu::noinline]] int read_4x4_block(lazy_window& in, int nc, int max_coeff, int8_t* total_coeff,
                                     const uint8_t* scan, const int32_t* ls, int shift,
                                     int16_t* block) {
    int32_t level_buf[18];
    int32_t* levels = level_buf + 2;
    uint8_t pos[16];
    const int n = read_block_inline(in, nc, max_coeff, total_coeff, levels, pos);
    window_block_end(in);
    for (int j = 0; j < n; ++j) {
        const int p = scan[pos[j]];
        block[p] = dequant4x4(levels[j], ls[p], shift);
    }
    return n;
}

}  // namespace

void cavlc_decode_luma8x8_residual(mb_info* mb, slice_context* s, int q, int16_t* coef) {
    lazy_window in(reader_of(s));
    nc_cache nb(s);
    read_luma8x8_quadrant(in, nb, mb, s, q, coef);
    in.finish();
}

// The residual of a macroblock (clause 7.3.5.3) placed and dequantised as it
// is read (clauses 8.5.9 to 8.5.13). One window serves all of its blocks.
void decode_mb_residual(mb_info* mb, slice_context* s, int intra16x16, int16_t* coef) {
    mb_decoder* md = mb_decoder_of(s);
    if (mb->mb_class == 4) {
        md->readers.read_pcm_samples(s, mb, reinterpret_cast<uint8_t*>(coef));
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
    int8_t* total_coeff = s->cur_nb_ctx->total_coeff;
    nc_cache nb(s);
    lazy_window in(md->br);

    if (intra16x16) {
        int32_t level_buf[18];
        int32_t* levels = level_buf + 2;
        uint8_t pos[16];
        const int n =
            read_block(in, nb.nc(nc_cache::luma_cell(0, 0)), 16, &total_coeff[0], levels, pos);
        window_block_end(in);
        if (n != 0) {
            std::memset(md->dc_levels, 0, sizeof md->dc_levels);
            for (int j = 0; j < n; ++j)
                md->dc_levels[scan[pos[j]]] = static_cast<int16_t>(levels[j]);
            luma_dc_hadamard(md->dc_out, md->dc_levels);
            for (int i = 0; i < 16; ++i) {
                coef[16 * raster_to_luma4x4[i]] = dequant_luma_dc(md->dc_out[i], ls_y[0], shift_y);
            }
        }
    }

    const int ac_only = mb->mb_class == 2 ? 1 : 0;
    for (int q = 0; q < 4; ++q) {
        if (!(mb->cbp & (1 << q))) continue;
        if (mb->transform_8x8) {
            read_luma8x8_quadrant(in, nb, mb, s, q, coef);
            continue;
        }
        for (int k = 4 * q; k < 4 * q + 4; ++k) {
            const int x = luma4x4_x[k], y = luma4x4_y[k];
            const int idx = 4 * y + x;
            const int cell = nc_cache::luma_cell(x, y);
            const int n = read_4x4_block(in, nb.nc(cell), 16 - ac_only, &total_coeff[idx],
                                         scan + ac_only, ls_y, shift_y, coef + 16 * k);
            nb.cells[cell] = total_coeff[idx];
            if (n != 0) mb->coded_bits |= 1u << idx;
        }
    }

    if (s->chroma_format_idc == 0 || mb->cbp < 16) {
        in.finish();
        return;
    }
    const pps_record* pps = s->pps;
    const int offsets[2] = {pps ? pps->chroma_qp_index_offset : 0,
                            pps ? pps->second_chroma_qp_index_offset : 0};
    int qpc[2];
    for (int c = 0; c < 2; ++c) qpc[c] = qpc_table[clip_qp(qp + offsets[c])];
    for (int c = 0; c < 2; ++c) {
        int32_t level_buf[18];
        int32_t* levels = level_buf + 2;
        uint8_t pos[16];
        const int n = read_block(in, -1, 4, &total_coeff[16 + 4 * c], levels, pos);
        window_block_end(in);
        if (n == 0) continue;
        const int32_t ls0 = s->scale.level_scale4x4[list + 1 + c][qp_mod6[qpc[c]]][0];
        int64_t d[4] = {0, 0, 0, 0};
        for (int j = 0; j < n; ++j) d[pos[j]] = ((int64_t)levels[j] * ls0) * (1 << qp_div6[qpc[c]]);
        const int64_t f[4] = {d[0] + d[1] + d[2] + d[3], d[0] - d[1] + d[2] - d[3],
                              d[0] + d[1] - d[2] - d[3], d[0] - d[1] - d[2] + d[3]};
        for (int b = 0; b < 4; ++b) coef[256 + 64 * c + 16 * b] = low16(f[b] >> 5);
        mb->coded_bits |= 0xFu << (16 + 4 * c);
    }
    if (mb->cbp & 32) {
        for (int c = 0; c < 2; ++c) {
            const int32_t* ls = s->scale.level_scale4x4[list + 1 + c][qp_mod6[qpc[c]]];
            const int shift = qp_div6[qpc[c]];
            for (int b = 0; b < 4; ++b) {
                const int x = b & 1, y = b >> 1;
                const int idx = 16 + 4 * c + b;
                const int cell = nc_cache::chroma_cell(c, x, y);
                const int n = read_4x4_block(in, nb.nc(cell), 15, &total_coeff[idx], scan + 1, ls,
                                             shift, coef + 256 + 64 * c + 16 * b);
                nb.cells[cell] = total_coeff[idx];
                if (n != 0) mb->coded_bits |= 1u << idx;
            }
        }
    }
    in.finish();
}

int cavlc_read_mb_type(slice_context* s) {
    mb_decoder* md = mb_decoder_of(s);
    bit_reader* br = md->br;
    if (s->slice_type == 0) return static_cast<int>(read_ue(br));
    if (md->skip_run_left == -1) {
        const uint32_t run = read_ue(br);
        // A run can never be longer than a picture; keep the count bounded.
        md->skip_run_left = run > (1u << 20) ? (1 << 20) : static_cast<int32_t>(run);
    }
    if (md->skip_run_left > 0) {
        --md->skip_run_left;
        return s->slice_type == 1 ? 0 : -255;
    }
    const uint32_t type = read_ue(br);
    md->skip_run_left = -1;
    const int code = type > 1000 ? 1000 : static_cast<int>(type);
    return s->slice_type == 1 ? code + 1 : code;
}

int cavlc_read_mb_field_decoding_flag(slice_context* s) {
    return static_cast<int>(read_u1(mb_decoder_of(s)->br));
}

int cavlc_read_sub_mb_type(slice_context* s) {
    bit_reader* br = reader_of(s);
    const uint32_t v = read_ue(br);
    if ((s->slice_type == 1 && v >= 4) || (s->slice_type == 2 && v >= 13)) {
        fail(br, MB_ERR_SUB_MB_TYPE);
        return 0;
    }
    return static_cast<int>(v);
}

void cavlc_read_intra_pred_modes(slice_context* s, int count, int8_t* rem) {
    bit_reader* br = reader_of(s);
    for (int i = 0; i < count; ++i)
        rem[i] = read_u1(br) ? -1 : static_cast<int8_t>(read_bits(3, br));
}

int cavlc_read_intra_chroma_pred_mode(slice_context* s) {
    const uint32_t v = read_ue(reader_of(s));
    return v > 1000 ? 1000 : static_cast<int>(v);
}

int cavlc_read_ref_idx(slice_context* s, int index) {
    bit_reader* br = reader_of(s);
    const int count = index < 4 ? s->num_ref_l0 : s->num_ref_l1;
    if (count <= 2) return 1 - static_cast<int>(read_u1(br));
    const uint32_t v = read_ue(br);
    if (v >= static_cast<uint32_t>(count)) {
        fail(br, MB_ERR_REF_IDX);
        return 0;
    }
    return static_cast<int>(v);
}

void cavlc_read_mvd(slice_context* s, int16_t mvd[2], int, int, int) {
    bit_reader* br = reader_of(s);
    mvd[0] = static_cast<int16_t>(read_se(br));
    mvd[1] = static_cast<int16_t>(read_se(br));
}

int cavlc_read_coded_block_pattern(slice_context* s) {
    bit_reader* br = reader_of(s);
    uint32_t code = read_ue(br);
    if (code >= 48) {
        fail(br, MB_ERR_CBP);
        code = 0;
    }
    const int column = s->cur_mb->intra ? 0 : 1;
    return s->chroma_format_idc == 0 ? cbp_map_mono[code][column] : cbp_map_chroma[code][column];
}

int cavlc_read_mb_qp_delta(slice_context* s) {
    bit_reader* br = reader_of(s);
    const int32_t v = read_se(br);
    if (v < -26 || v > 25) {
        fail(br, MB_ERR_QP_DELTA);
        return 0;
    }
    return v;
}

int cavlc_read_transform_size_8x8_flag(slice_context* s) {
    return static_cast<int>(read_u1(reader_of(s)));
}

bool cavlc_end_of_slice(slice_context* s) {
    mb_decoder* md = mb_decoder_of(s);
    if (md->skip_run_left > 0) return false;
    return !bitreader_more_rbsp_data(md->br);
}

int cavlc_read_luma4x4_block(slice_context* s, int ac_only, int x, int y, int32_t* levels,
                             int32_t* runs) {
    const int idx = 4 * y + x;
    const int nc = nc_cache(s).nc(nc_cache::luma_cell(x, y));
    return cavlc_read_block(reader_of(s), nc, ac_only ? 15 : 16, &s->cur_nb_ctx->total_coeff[idx],
                            levels, runs);
}

int cavlc_read_luma_dc_block(slice_context* s, int32_t* levels, int32_t* runs) {
    const int nc = nc_cache(s).nc(nc_cache::luma_cell(0, 0));
    return cavlc_read_block(reader_of(s), nc, 16, &s->cur_nb_ctx->total_coeff[0], levels, runs);
}

int cavlc_read_chroma_dc_block(slice_context* s, int comp, int32_t* levels, int32_t* runs) {
    return cavlc_read_block(reader_of(s), -1, 4, &s->cur_nb_ctx->total_coeff[16 + 4 * comp], levels,
                            runs);
}

int cavlc_read_chroma_ac_block(slice_context* s, int comp, int block, int32_t* levels,
                               int32_t* runs) {
    const int x = block & 1, y = block >> 1;
    const int idx = 16 + 4 * comp + block;
    const int nc = nc_cache(s).nc(nc_cache::chroma_cell(comp, x, y));
    return cavlc_read_block(reader_of(s), nc, 15, &s->cur_nb_ctx->total_coeff[idx], levels, runs);
}

void cavlc_read_pcm_samples(slice_context* s, mb_info*, uint8_t* samples) {
    bit_reader* br = reader_of(s);
    if (br->used_bits != 0) read_bits(8 - br->used_bits, br);
    const int n = s->chroma_format_idc != 0 ? 384 : 256;
    for (int i = 0; i < n; ++i) samples[i] = static_cast<uint8_t>(read_bits(8, br));
    std::memset(s->cur_nb_ctx->total_coeff, 16, sizeof s->cur_nb_ctx->total_coeff);
}

int slice_init_entropy_readers(mb_decoder* md, const pps_record* pps, const sps_record*,
                               const slice_header* h) {
    if (pps->entropy_coding_mode_flag) {
        cabac_init_entropy_readers(md, h);
        return 0;
    }
    entropy_readers& r = md->readers;
    r.read_mb_type = cavlc_read_mb_type;
    r.read_sub_mb_type = cavlc_read_sub_mb_type;
    r.read_intra_pred_modes = cavlc_read_intra_pred_modes;
    r.read_intra_chroma_pred_mode = cavlc_read_intra_chroma_pred_mode;
    r.read_ref_idx = cavlc_read_ref_idx;
    r.read_mvd = cavlc_read_mvd;
    r.read_coded_block_pattern = cavlc_read_coded_block_pattern;
    r.read_mb_qp_delta = cavlc_read_mb_qp_delta;
    r.end_of_slice = cavlc_end_of_slice;
    r.read_luma4x4_block = cavlc_read_luma4x4_block;
    r.read_luma_dc_block = cavlc_read_luma_dc_block;
    r.read_chroma_dc_block = cavlc_read_chroma_dc_block;
    r.read_chroma_ac_block = cavlc_read_chroma_ac_block;
    r.read_pcm_samples = cavlc_read_pcm_samples;
    r.read_mb_field_decoding_flag = cavlc_read_mb_field_decoding_flag;
    r.read_transform_size_8x8_flag = cavlc_read_transform_size_8x8_flag;
    r.decode_luma8x8_residual = cavlc_decode_luma8x8_residual;
    r.decode_mb_residual = decode_mb_residual;
    return 0;
}

}  // namespace vcodec
