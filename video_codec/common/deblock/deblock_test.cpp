// Whole pictures and runs of MBs: the drivers against the per-sample
// formulation of clause 8.7, run splits against one call, and the edges of
// the interface.
#include "video_codec/common/deblock/deblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "video_codec/common/deblock/deblock_ref_test_util.h"
#include "video_codec/common/picture.h"
#include "video_codec/common/slice_ctx.h"

using namespace vcodec;

namespace {

int rand_in(std::mt19937& rng, int lo, int hi) {
    return lo + (int)(rng() % (unsigned)(hi - lo + 1));
}

// A picture with its MB array, reference ids, slice records and the slice
// context fields the drivers read.
struct scene {
    int W, H;
    mb_info unavail{};
    mb_info* mbs = nullptr;
    codec_picture* pic = nullptr;
    pps_record pps{};
    std::unique_ptr<slice_context> slice = std::make_unique<slice_context>();
    std::vector<slice_filter_rec> recs;

    scene(int w, int h) : W(w), H(h) {
        mbs = mb_info_array_alloc(H, W, &unavail);
        pic = picture_alloc(16 * W, 16 * H, 0);
        std::memset(slice.get(), 0, sizeof(slice_context));
        slice->pic_width = (int16_t)(16 * W);
        slice->pic_height = (int16_t)(16 * H);
        slice->pps = &pps;
        slice->cur_pic = pic;
        slice->mb_array = mbs;
        for (int i = 0; i < CODEC_MAX_REFS; ++i) {
            pic->ref_ids_p[i] = 10 + i;
            pic->ref_ids_l0[i] = 10 + (i ^ 1);  // shares pictures with the P list
            pic->ref_ids_l1[i] = 10 + (i + 1) % 3;
        }
    }
    ~scene() {
        picture_free(pic, nullptr);
        aligned_free(mbs);
    }
    scene(const scene&) = delete;
    scene& operator=(const scene&) = delete;

    std::vector<uint8_t> samples() const {
        size_t luma = (size_t)pic->luma_stride * 16 * H;
        size_t chroma = (size_t)pic->chroma_stride * 8 * H;
        std::vector<uint8_t> s(pic->y, pic->y + luma);
        s.insert(s.end(), pic->u, pic->u + chroma);
        s.insert(s.end(), pic->v, pic->v + chroma);
        return s;
    }
    void set_samples(const std::vector<uint8_t>& s) {
        size_t luma = (size_t)pic->luma_stride * 16 * H;
        size_t chroma = (size_t)pic->chroma_stride * 8 * H;
        std::memcpy(pic->y, s.data(), luma);
        std::memcpy(pic->u, s.data() + luma, chroma);
        std::memcpy(pic->v, s.data() + luma + chroma, chroma);
    }

    // Blocky content that the filters act on: 4x4 steps plus noise, at
    // times near the ends of the sample range.
    void random_samples(std::mt19937& rng) {
        auto fill = [&](uint8_t* p, int stride, int w, int h) {
            int base = rand_in(rng, 40, 215);
            for (int by = 0; by < h / 4; ++by)
                for (int bx = 0; bx < w / 4; ++bx) {
                    int level = base + rand_in(rng, -14, 14);
                    if (rng() % 40 == 0) level = rng() % 2 ? 2 : 253;
                    int noise = rand_in(rng, 1, 4);
                    for (int y = 0; y < 4; ++y)
                        for (int x = 0; x < 4; ++x)
                            p[(4 * by + y) * stride + 4 * bx + x] =
                                (uint8_t)ref8_7::Clip3(0, 255, level + rand_in(rng, 0, noise));
                }
        };
        fill(pic->y, pic->luma_stride, 16 * W, 16 * H);
        fill(pic->u, pic->chroma_stride, 8 * W, 8 * H);
        fill(pic->v, pic->chroma_stride, 8 * W, 8 * H);
    }

    // Slices of random kinds and filter settings over contiguous runs of MBs,
    // and random side information within them.
    // still_areas: most MBs of mostly P slices share the motion of their area
    // of the picture and have no coefficients, as in the still parts of a call, some
    // with one block off by a little (vector, reference or coefficients).
    void random_side_info(std::mt19937& rng, int field, bool unfiltered_mbs,
                          bool still_areas = false) {
        int n = W * H;
        int num_slices = rand_in(rng, 1, std::min(4, n));
        std::vector<int> starts = {0};
        for (int s = 1; s < num_slices; ++s) starts.push_back(rand_in(rng, 1, n - 1));
        std::sort(starts.begin(), starts.end());
        recs.assign(num_slices, slice_filter_rec{});
        std::vector<int> kind(num_slices);
        for (int s = 0; s < num_slices; ++s) {
            // 0 P, 1 B, 2 I
            kind[s] = still_areas && rng() % 4 != 0 ? rand_in(rng, 0, 1) : rand_in(rng, 0, 2);
            slice_filter_rec& r = recs[s];
            r.slice_type = (uint8_t)(kind[s] == 0 ? 0 : (kind[s] == 1 ? 1 : 2));
            r.field_pic_flag = (uint8_t)field;
            const int idc[] = {0, 0, 0, 1, 2, 2};
            r.disable_deblocking_filter_idc = (uint8_t)idc[rng() % 6];
            r.filter_offset_a = (int8_t)(2 * rand_in(rng, -6, 6));
            r.filter_offset_b = (int8_t)(2 * rand_in(rng, -6, 6));
        }
        pps.chroma_qp_index_offset = (int8_t)rand_in(rng, -12, 12);
        pps.second_chroma_qp_index_offset = rand_in(rng, -12, 12);
        const int split = still_areas ? rand_in(rng, 0, W) : 0;
        int s = 0;
        for (int a = 0; a < n; ++a) {
            while (s + 1 < num_slices && a >= starts[s + 1]) ++s;
            mb_info* m = &mbs[a];
            m->slice_num = (int16_t)(2 * s + (kind[s] == 1 ? 1 : 0));
            if (unfiltered_mbs && rng() % 30 == 0) m->slice_num = -1;
            m->mb_qp = (uint8_t)(rng() % 4 ? rand_in(rng, 22, 45) : rand_in(rng, 0, 51));
            m->intra = (uint8_t)(kind[s] == 2 || rng() % 5 == 0);
            m->mb_class = m->intra ? 3 : 1;
            m->transform_8x8 = rng() % 3 == 0;
            m->coded_bits = 0;
            for (int b = 0; b < 16; ++b)
                if (rng() % 4 == 0) m->coded_bits |= 1u << b;
            packed_mv base[2] = {mv_pack(rand_in(rng, -9, 9), rand_in(rng, -9, 9)),
                                 mv_pack(rand_in(rng, -9, 9), rand_in(rng, -9, 9))};
            // Now and then vectors at the ends of the 16-bit range, whose
            // differences do not fit 16 bits.
            if (rng() % 6 == 0) {
                const int ends[] = {-32768, -32765, 32764, 32767};
                base[0] = mv_pack(ends[rng() % 4], ends[rng() % 4]);
            }
            for (int k = 0; k < 4; ++k) {
                if (kind[s] == 1) {
                    int mode = rand_in(rng, 0, 2);  // list 0, list 1, both
                    m->ref_idx_l0[k] = (int8_t)(mode == 1 ? -1 : rand_in(rng, 0, 2));
                    m->ref_idx_l1[k] = (int8_t)(mode == 0 ? -1 : rand_in(rng, 0, 2));
                } else {
                    m->ref_idx_l0[k] = (int8_t)rand_in(rng, 0, 2);
                    // Leftovers in list 1 of P-slice MBs must not count.
                    m->ref_idx_l1[k] = (int8_t)rand_in(rng, -1, 2);
                }
            }
            // One motion for the whole MB (skipped and 16x16 MBs), often
            // without coefficients.
            const bool uniform = rng() % 3 == 0;
            if (uniform) {
                for (int k = 1; k < 4; ++k) {
                    m->ref_idx_l0[k] = m->ref_idx_l0[0];
                    m->ref_idx_l1[k] = m->ref_idx_l1[0];
                }
                if (rng() % 2 == 0) m->coded_bits = 0;
            }
            for (int b = 0; b < 16; ++b)
                for (int l = 0; l < 2; ++l) {
                    packed_mv v = base[l];
                    if (!uniform && rng() % 3 == 0)
                        v = mv_pack(mv_x(v) + rand_in(rng, -5, 5), mv_y(v) + rand_in(rng, -5, 5));
                    (l ? m->mv_l1 : m->mv_l0)[b] = v;
                }
            if (still_areas && kind[s] != 2 && !m->intra && rng() % 4 != 0) {
                // Two areas of the picture move 4 quarter samples apart.
                make_still(rng, m, a % W < split ? mv_pack(5, -3) : mv_pack(9, -3), kind[s] == 1);
            }
        }
    }

    // b_slice: both lists (list 1 the same motion backwards), or in a few
    // areas list 1 alone.
    void make_still(std::mt19937& rng, mb_info* m, packed_mv picture_motion, bool b_slice) {
        const bool l1_only = b_slice && picture_motion == mv_pack(9, -3);
        for (int k = 0; k < 4; ++k) {
            m->ref_idx_l0[k] = l1_only ? -1 : 1;
            if (b_slice) m->ref_idx_l1[k] = 0;  // P slices keep their leftovers
        }
        for (int b = 0; b < 16; ++b) {
            m->mv_l0[b] = picture_motion;
            if (b_slice) m->mv_l1[b] = mv_pack(-mv_x(picture_motion), -mv_y(picture_motion));
        }
        m->coded_bits = 0;
        const int b = rand_in(rng, 0, 15);
        switch (rng() % (b_slice ? 8 : 6)) {
            case 6:
                m->mv_l1[b] = mv_pack(rand_in(rng, -9, 9), -3);
                break;
            case 7:
                m->ref_idx_l1[b / 4] = 2;
                break;
            case 0:
                m->mv_l0[b] = mv_pack(5 + rand_in(rng, -4, 4), -3 + rand_in(rng, -4, 4));
                break;
            case 1:
                m->ref_idx_l0[b / 4] = 2;
                break;
            case 2:
                m->coded_bits = 1u << b;
                break;
            case 3:
                for (int k = 0; k < 4; ++k) m->ref_idx_l0[k] = 2;
                break;
            default:
                break;
        }
    }

    ref8_7::picture_view view() const {
        ref8_7::picture_view v;
        v.y = pic->y;
        v.cb = pic->u;
        v.cr = pic->v;
        v.stride_y = pic->luma_stride;
        v.stride_c = pic->chroma_stride;
        v.width_mbs = W;
        v.height_mbs = H;
        v.mbs = mbs;
        v.ids_p_l0 = pic->ref_ids_p;
        v.ids_b_l0 = pic->ref_ids_l0;
        v.ids_b_l1 = pic->ref_ids_l1;
        v.cb_qp_offset = pps.chroma_qp_index_offset;
        v.cr_qp_offset = pps.second_chroma_qp_index_offset;
        v.field_pic = recs[0].field_pic_flag & 1;
        return v;
    }
};

struct opened {
    deblock_context ctx{};
    explicit opened(int width) { EXPECT_EQ(deblock_open(&ctx, width), 0); }
    ~opened() { deblock_close(&ctx); }
};

TEST(DeblockFrame, MatchesThePerSampleFormulationOfTheClause) {
    struct {
        int w, h, field, single;
    } shapes[] = {{7, 5, 0, 0}, {7, 5, 1, 0}, {5, 4, 0, 1},
                  {1, 4, 0, 0}, {6, 1, 0, 0}, {4, 6, 1, 1}};
    int changed = 0;
    for (const auto& sh : shapes) {
        for (int seed = 0; seed < 40; ++seed) {
            std::mt19937 rng(1000 * sh.w + 100 * sh.h + seed);
            scene sc(sh.w, sh.h);
            sc.random_side_info(rng, sh.field, seed % 2 == 1, seed >= 12);
            sc.random_samples(rng);
            std::vector<uint8_t> before = sc.samples();
            opened o(16 * sh.w);
            ASSERT_EQ(deblock_frame(&o.ctx, sc.slice.get(), sc.recs.data(), (int)sc.recs.size(),
                                    sh.single),
                      0);
            std::vector<uint8_t> got = sc.samples();
            sc.set_samples(before);
            ref8_7::deblock_picture(sc.view(), sc.recs.data(), (int)sc.recs.size(), sh.single);
            ASSERT_EQ(got, sc.samples()) << sh.w << "x" << sh.h << " seed " << seed;
            changed += got != before;
        }
    }
    EXPECT_GT(changed, 50);  // the content really gets filtered
}

TEST(DeblockMbRange, RandomRunSplitsEqualOneFrameCall) {
    for (int seed = 0; seed < 40; ++seed) {
        std::mt19937 rng(seed);
        int w = rand_in(rng, 1, 8), h = rand_in(rng, 1, 6);
        scene sc(w, h);
        sc.random_side_info(rng, seed % 5 == 0, seed % 3 == 0);
        sc.random_samples(rng);
        std::vector<uint8_t> before = sc.samples();
        opened o(16 * w + 16 * rand_in(rng, 0, 3));  // the context may be wider
        int n = (int)sc.recs.size();
        ASSERT_EQ(deblock_frame(&o.ctx, sc.slice.get(), sc.recs.data(), n, 0), 0);
        std::vector<uint8_t> whole = sc.samples();
        sc.set_samples(before);
        for (int first = 0; first < w * h;) {
            int count = rng() % 4 == 0 ? 0 : rand_in(rng, 1, w * h - first);
            ASSERT_EQ(deblock_mb_range(&o.ctx, sc.slice.get(), sc.recs.data(), n, first, count, 0),
                      0);
            first += count;
        }
        ASSERT_EQ(sc.samples(), whole) << "seed " << seed;
    }
}

TEST(DeblockMbRange, SingleRecordRunsOfEachSlice) {
    // The decoder's slice-by-slice filtering: each slice's run with its own
    // record alone equals the picture filtered with all records.
    std::mt19937 rng(77);
    scene sc(6, 4);
    sc.random_side_info(rng, 0, false);
    sc.random_samples(rng);
    std::vector<uint8_t> before = sc.samples();
    opened o(96);
    int n = (int)sc.recs.size();
    ASSERT_EQ(deblock_frame(&o.ctx, sc.slice.get(), sc.recs.data(), n, 0), 0);
    std::vector<uint8_t> whole = sc.samples();
    sc.set_samples(before);
    for (int first = 0; first < 24;) {
        int end = first;
        while (end < 24 && sc.mbs[end].slice_num == sc.mbs[first].slice_num) ++end;
        const slice_filter_rec* rec = &sc.recs[sc.mbs[first].slice_num >> 1];
        ASSERT_EQ(deblock_mb_range(&o.ctx, sc.slice.get(), rec, 1, first, end - first, 1), 0);
        first = end;
    }
    EXPECT_EQ(sc.samples(), whole);
}

TEST(DeblockFrame, MbWithoutValidSliceKeepsItsSamples) {
    std::mt19937 rng(5);
    scene sc(3, 3);
    sc.recs.assign(1, slice_filter_rec{});
    sc.random_samples(rng);
    for (int a = 0; a < 9; ++a) {
        sc.mbs[a].intra = 1;
        sc.mbs[a].mb_qp = 40;
    }
    sc.mbs[4].slice_num = -1;
    std::vector<uint8_t> before = sc.samples();
    opened o(48);
    ASSERT_EQ(deblock_frame(&o.ctx, sc.slice.get(), sc.recs.data(), 1, 0), 0);
    std::vector<uint8_t> after = sc.samples();
    EXPECT_NE(after, before);
    int stride = sc.pic->luma_stride;
    for (int y = 16; y < 32; ++y)
        for (int x = 16; x < 32; ++x) ASSERT_EQ(after[y * stride + x], before[y * stride + x]);
}

TEST(DeblockIndices, ClippingChromaQpAndMissingNeighbours) {
    scene sc(2, 2);
    sc.recs.assign(1, slice_filter_rec{});
    std::vector<deblock_indices> idx(6);
    deblock_row_ctx c{};
    c.idx_y = idx.data();
    c.idx_cb = idx.data() + 2;
    c.idx_cr = idx.data() + 4;
    c.slice_recs = sc.recs.data();
    c.num_slice_recs = 1;
    auto row = [&](int y, int x, int n) {
        c.cur = &sc.mbs[2 * y + x];
        c.last = c.cur + n - 1;
        c.above = y > 0 ? c.cur - 2 : nullptr;
        c.left_avail = x > 0 ? ~0u : 0u;
        compute_row_indices(&c);
    };
    // QP 51 with offset 12 clips to 51; QP 0 with offset -12 to 0.
    sc.mbs[0].mb_qp = 51;
    sc.mbs[1].mb_qp = 0;
    sc.recs[0].filter_offset_a = 12;
    sc.recs[0].filter_offset_b = -12;
    row(0, 0, 2);
    EXPECT_EQ(idx[0].pair[index_a_inner], 51);
    EXPECT_EQ(idx[0].pair[index_b_inner], 39);
    EXPECT_EQ(idx[1].pair[index_b_inner], 0);
    // Top row: the top pair comes from the MB's own QP; first MB: left too.
    EXPECT_EQ(idx[0].pair[index_a_top], 51);
    EXPECT_EQ(idx[0].pair[index_a_left], 51);
    // Left pair of the second MB averages 51 and 0: (51 + 0 + 1) >> 1 = 26.
    EXPECT_EQ(idx[1].pair[index_a_left], 26 + 12);
    EXPECT_EQ(idx[1].pair[index_b_left], 26 - 12);
    // Chroma QP offset +12 on QP 45: qPI 57 clips to 51, QPc 39.
    sc.recs[0].filter_offset_a = 0;
    sc.recs[0].filter_offset_b = 0;
    c.cb_qp_offset = 12;
    c.cr_qp_offset = -3;
    sc.mbs[2].mb_qp = 45;
    sc.mbs[3].mb_qp = 45;
    row(1, 1, 1);  // run starting mid-row: left QP from MB 2, top from MB 1
    EXPECT_EQ(idx[2].pair[index_a_inner], 39);
    EXPECT_EQ(idx[4].pair[index_a_inner], qpc_table[42]);
    EXPECT_EQ(idx[0].pair[index_a_top], (45 + 0 + 1) >> 1);
    EXPECT_EQ(idx[2].pair[index_a_top], (39 + 12 + 1) >> 1);  // QPc 39 and QPc(12) = 12
    EXPECT_EQ(idx[0].pair[index_a_left], 45);
}

TEST(DeblockContext, WorkAreaAndRefusals) {
    // Unpack words, the zero word, four stream words, three index records and
    // the kept motion of two MBAFF MBs (20 bytes each) per MB.
    EXPECT_EQ(deblock_work_size(40), 74u * 40 + 36);
    deblock_context none{};
    EXPECT_EQ(deblock_open(&none, 15), DEBLOCK_ERR_ARGS);
    EXPECT_EQ(deblock_open(nullptr, 64), DEBLOCK_ERR_ARGS);

    std::mt19937 rng(3);
    scene sc(4, 2);
    sc.recs.assign(1, slice_filter_rec{});
    sc.random_samples(rng);
    for (int a = 0; a < 8; ++a) sc.mbs[a].intra = 1, sc.mbs[a].mb_qp = 40;
    std::vector<uint8_t> before = sc.samples();
    // A context never opened, or closed, and one too narrow refuse and change nothing.
    EXPECT_EQ(deblock_frame(&none, sc.slice.get(), sc.recs.data(), 1, 0), DEBLOCK_ERR_ARGS);
    opened narrow(48);
    EXPECT_EQ(deblock_frame(&narrow.ctx, sc.slice.get(), sc.recs.data(), 1, 0), DEBLOCK_ERR_ARGS);
    opened o(64);
    EXPECT_EQ(deblock_frame(&o.ctx, sc.slice.get(), sc.recs.data(), 0, 0), DEBLOCK_ERR_ARGS);
    EXPECT_EQ(deblock_mb_range(&o.ctx, sc.slice.get(), sc.recs.data(), 1, 5, 4, 0),
              DEBLOCK_ERR_ARGS);
    EXPECT_EQ(deblock_mb_range(&o.ctx, sc.slice.get(), sc.recs.data(), 1, -1, 2, 0),
              DEBLOCK_ERR_ARGS);
    EXPECT_EQ(deblock_mb_range(&o.ctx, sc.slice.get(), sc.recs.data(), 1, 3, 0, 0), 0);
    EXPECT_EQ(deblock_mb_range(&o.ctx, sc.slice.get(), sc.recs.data(), 1, 3, -2, 0), 0);
    EXPECT_EQ(sc.samples(), before);
    deblock_close(&o.ctx);
    EXPECT_EQ(deblock_frame(&o.ctx, sc.slice.get(), sc.recs.data(), 1, 0), DEBLOCK_ERR_ARGS);
    EXPECT_EQ(sc.samples(), before);
}

TEST(DeblockFrame, FieldViewFiltersOnlyItsOwnLines) {
    std::mt19937 rng(9);
    scene sc(3, 4);  // a 48x64 frame; its fields are 3x2 MBs
    sc.random_samples(rng);
    ASSERT_EQ(picture_init_fields(sc.pic), 0);
    codec_picture* top = sc.pic->top_field;
    for (int i = 0; i < CODEC_MAX_REFS; ++i) top->ref_ids_p[i] = i;
    mb_info* field_mbs = mb_info_array_alloc(2, 3, &sc.unavail);
    for (int a = 0; a < 6; ++a) field_mbs[a].intra = 1, field_mbs[a].mb_qp = 40;
    std::unique_ptr<slice_context> fs = std::make_unique<slice_context>();
    std::memset(fs.get(), 0, sizeof(slice_context));
    fs->pic_width = 48;
    fs->pic_height = 32;
    fs->cur_pic = top;
    fs->mb_array = field_mbs;
    slice_filter_rec rec{};
    rec.field_pic_flag = 1;
    std::vector<uint8_t> before = sc.samples();
    opened o(48);
    ASSERT_EQ(deblock_frame(&o.ctx, fs.get(), &rec, 1, 1), 0);
    std::vector<uint8_t> after = sc.samples();
    EXPECT_NE(after, before);
    for (int y = 1; y < 64; y += 2)
        for (int x = 0; x < 48; ++x) ASSERT_EQ(after[y * 48 + x], before[y * 48 + x]) << y;
    aligned_free(field_mbs);
}

}  // namespace

namespace {

TEST(DeblockRowFilter, UnpackSplitsNibblesAndMarkersEndTheRun) {
    const uint32_t stream[] = {0x04230104, 0x01020304, 0x40302010, 0x00000013, BS_MARKER | 2};
    bs_word w[8];
    const uint32_t* pos = stream;
    EXPECT_EQ(unpack_bs_luma(w, &pos), 0);
    EXPECT_EQ(pos, stream + 4);
    EXPECT_EQ(w[0], stream[0] & 0x0f0f0f0fu);
    EXPECT_EQ(w[1], (stream[0] >> 4) & 0x0f0f0f0fu);
    EXPECT_EQ(w[2], 0x01020304u);
    EXPECT_EQ(w[3], 0u);
    EXPECT_EQ(w[4], 0u);
    EXPECT_EQ(w[5], 0x04030201u);
    EXPECT_EQ(w[6], 0x00000003u);
    EXPECT_EQ(w[7], 0x00000001u);
    EXPECT_EQ(unpack_bs_luma(w, &pos), 2);
    EXPECT_EQ(pos, stream + 5);
    pos = stream;
    EXPECT_EQ(unpack_bs_chroma(w, &pos), 0);
    EXPECT_EQ(w[0], stream[0] & 0x0f0f0f0fu);
    EXPECT_EQ(w[1], 0x01020304u);
    EXPECT_EQ(w[2], 0u);
    EXPECT_EQ(w[3], 0x00000003u);
    EXPECT_EQ(unpack_bs_chroma(w, &pos), 2);

    // A run of two MBs whose stream is one marker: whatever follows the
    // marker is never read, and no sample changes.
    std::mt19937 rng(1);
    scene sc(2, 1);
    sc.random_samples(rng);
    std::vector<uint8_t> before = sc.samples();
    const uint32_t marker_then_garbage[] = {BS_MARKER | 2, 0x44444444, 0x33333333, 0x44444444,
                                            0x33333333};
    std::vector<deblock_indices> idx(6);
    for (auto& r : idx) std::memset(r.pair, 51, sizeof(r.pair));
    deblock_row_job job{};
    job.idx_y = idx.data();
    job.idx_cb = idx.data() + 2;
    job.idx_cr = idx.data() + 4;
    job.bs_in = marker_then_garbage;
    job.bs_words = w;
    job.stride_y = sc.pic->luma_stride;
    job.stride_c = sc.pic->chroma_stride;
    job.row_y = sc.pic->y;
    job.row_cb = sc.pic->u;
    job.row_cr = sc.pic->v;
    job.mb_count = 2;
    filter_mb_row(&job);
    EXPECT_EQ(sc.samples(), before);
}

TEST(DeblockRecords, FilterRecordFromSliceHeader) {
    slice_header h{};
    h.slice_type = 1;
    h.field_pic_flag = 1;
    h.bottom_field_flag = 1;
    h.disable_deblocking_filter_idc = 2;
    h.filter_offset_a = -4;
    h.filter_offset_b = 6;
    h.slice_qp = 33;
    slice_filter_rec r = slice_filter_rec_from_header(&h);
    EXPECT_EQ(r.slice_type, 1);
    EXPECT_EQ(r.field_pic_flag, 1);
    EXPECT_EQ(r.bottom_field_flag, 1);
    EXPECT_EQ(r.disable_deblocking_filter_idc, 2);
    EXPECT_EQ(r.filter_offset_a, -4);
    EXPECT_EQ(r.filter_offset_b, 6);
    EXPECT_EQ(r.slice_qp, 33);
}

}  // namespace
