// The encoder on worker threads against the caller's thread: at 0, 1, 2 and
// 4 workers the same NAL units (pictures split into runs: at 1, 2 and 4),
// which ffmpeg and our decoder decode to the encoder's reconstruction.
// Settings where pictures of different kinds could be coded beside each
// other: B pictures at constant QP, RD-coded CAVLC slices, byte-budget CABAC
// slices with weighted prediction.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/codec_encode/mb_coder_test_support.h"
#include "tests/codec_encode/stream_oracle.h"
#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/common/worker_counts_test_util.h"
#include "video_codec/decoder/decoder.h"
#include "video_codec/encoder/enc_context.h"
#include "video_codec/encoder/enc_threads.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/encoder_test_support.h"
#include "video_codec/encoder/media_settings.h"
#include "video_codec/encoder/status.h"

using namespace vcodec;

namespace {

struct Coded {
    std::vector<uint8_t> annexb;
    std::map<int, std::vector<uint8_t>> recon;  // by input number, I420
    double psnr[3] = {};                        // average with calc_snr
    std::vector<size_t> picture_ends;           // stream offsets where pictures end
    bool ok = true;
    std::vector<uint8_t> display_order() const {
        std::vector<uint8_t> out;
        for (const auto& [n, frame] : recon) out.insert(out.end(), frame.begin(), frame.end());
        return out;
    }
};

// Moving texture with a fading brightness, so that weighted prediction has
// something to find.
void paint(orvh_picture* pic, int n) {
    const int fade = (n * 9) % 60;
    for (int y = 0; y < pic->height; ++y)
        for (int x = 0; x < pic->width; ++x)
            pic->y[y * pic->luma_stride + x] = static_cast<uint8_t>(
                40 + fade + ((((x + 3 * n) * 7) ^ ((y + n) * 5)) & 127) + ((x * y) >> 7));
    for (int y = 0; y < pic->height / 2; ++y)
        for (int x = 0; x < pic->width / 2; ++x) {
            pic->u[y * pic->chroma_stride + x] = static_cast<uint8_t>(100 + ((x + n) & 31));
            pic->v[y * pic->chroma_stride + x] = static_cast<uint8_t>(140 - ((y + 2 * n) & 31));
        }
}

// Picture n of interlaced motion: each field taken at its own time, an edge
// moving across, so pairs go either way.
void paint_fields(orvh_picture* pic, int n) {
    paint(pic, n);
    enc_test::add_field_motion(pic, n);
}

bool pending(codec_context* enc) {
    int32_t n = 0;
    return orvh_enc_get_pending_count(enc, &n) == 0 && n > 0;
}

void take(codec_context* enc, int w, int h, Coded* c) {
    for (;;) {
        orvh_coded_slice s{};
        const int r = orvh_enc_get_slice(enc, &s);
        if (r == ENC_ERR_NOTHING_TO_OUTPUT) return;
        if (r != ENC_OK) {
            c->ok = false;
            return;
        }
        c->annexb.insert(c->annexb.end(), {0, 0, 0, 1});
        c->annexb.insert(c->annexb.end(), s.data, s.data + s.length);
        if (s.last_in_picture < 2) continue;
        c->picture_ends.push_back(c->annexb.size());
        const codec_picture* pic = enc->enc->last_coded;
        std::vector<uint8_t>& frame = c->recon[enc->enc->last_coded_number];
        frame.clear();
        for (int r = 0; r < h; ++r)
            frame.insert(frame.end(), pic->y + r * pic->luma_stride,
                         pic->y + r * pic->luma_stride + w);
        for (const uint8_t* plane : {pic->u, pic->v})
            for (int r = 0; r < h / 2; ++r)
                frame.insert(frame.end(), plane + r * pic->chroma_stride,
                             plane + r * pic->chroma_stride + w / 2);
    }
}

// Every picture handed in as soon as a free one comes back, units taken as
// they finish. With `deblock_all` every picture is deblocked: the
// reconstruction is what decoders show.
Coded encode(orvh_enc_params p, int workers, int pictures, bool deblock_all = true,
             void (*painter)(orvh_picture*, int) = paint,
             const std::function<void(codec_context*)>& after_open = nullptr) {
    Coded c;
    p.calc_snr = deblock_all ? 1 : 0;
    p.mt_disable = workers > 0 ? 0 : 1;
    p.mt_num_threads = workers;
    codec_context* enc = nullptr;
    const int opened = orvh_enc_open(&enc, &p);
    EXPECT_TRUE(opened == 0 || opened == 3) << opened;
    if (!enc) {
        c.ok = false;
        return c;
    }
    // Workers only where pictures have runs or slots.
    if (workers == 0) {
        EXPECT_EQ(enc_pool(enc), nullptr);
    }
    if (after_open) after_open(enc);
    for (int n = 0; n < pictures && c.ok; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        for (int waits = 0; !pic && pending(enc) && waits < 600; ++waits) {
            orvh_enc_wait(enc, 100);
            take(enc, p.width, p.height, &c);
            pic = orvh_enc_get_free_frame(enc);
        }
        // A picture can come back between the last two calls.
        if (!pic) pic = orvh_enc_get_free_frame(enc);
        if (!pic) {
            c.ok = false;
            break;
        }
        painter(pic, n);
        EXPECT_EQ(orvh_enc_set_frame(enc, pic, nullptr), 0);
        take(enc, p.width, p.height, &c);
    }
    orvh_enc_set_frame(enc, nullptr, nullptr);
    take(enc, p.width, p.height, &c);
    for (int waits = 0; c.ok && pending(enc) && waits < 600; ++waits) {
        orvh_enc_wait(enc, 100);
        take(enc, p.width, p.height, &c);
    }
    EXPECT_FALSE(pending(enc));
    // The last picture can finish between the last take and the question.
    take(enc, p.width, p.height, &c);
    orvh_enc_get_psnr_average(enc, c.psnr);
    EXPECT_EQ(orvh_enc_close(enc), 0);
    EXPECT_EQ(static_cast<int>(c.recon.size()), pictures);
    return c;
}

void expect_decoders_show_recon(const Coded& c, const std::string& name) {
    expect_decoders_show(c.annexb, c.display_order(), name);
}

orvh_enc_params high(int w, int h) {
    orvh_enc_params p = enc_media_pipeline_params(w, h, 66, 600000, 12);
    p.profile_idc = 100;
    p.error_resilience_enable = 0;
    return p;
}

struct Case {
    const char* name;
    std::function<orvh_enc_params()> params;
    // Pictures split into runs code differently from one run: then the
    // worker counts agree among themselves.
    bool one_run;
};

TEST(EncoderThreadsOracle, TheStreamIsTheSameAtEveryWorkerCount) {
    const Case cases[] = {
        {"constant_qp_b_pictures",
         [] {
             orvh_enc_params p = high(192, 144);
             p.rc_type = 0;
             p.sym_mode = 1;
             p.frext_transform8x8 = 1;
             p.gop_bframes = 2;
             p.me_max_refs = 2;
             p.rd_enable_i = p.rd_enable_p = p.rd_enable_b = 1;
             return p;
         },
         true},
        {"constant_qp_b_pictures_sliced",
         [] {
             orvh_enc_params p = high(192, 144);
             p.rc_type = 0;
             p.gop_bframes = 3;
             p.me_max_refs = 3;
             p.slice_mode = 3;
             p.slice_param = 3;
             p.mt_num_groups = 3;
             p.wp_enable_p = p.wp_enable_b = 1;
             return p;
         },
         false},
        {"cavlc_rd_sliced",
         [] {
             orvh_enc_params p = high(176, 144);
             p.sym_mode = 0;
             p.frext_transform8x8 = 1;
             p.slice_mode = 1;
             p.slice_param = 33;
             p.mt_num_groups = 1;
             p.gop_bframes = 1;
             p.rd_enable_i = p.rd_enable_p = p.rd_enable_b = 2;
             return p;
         },
         true},
        {"cabac_byte_budget_weighted",
         [] {
             orvh_enc_params p = high(176, 144);
             p.sym_mode = 1;
             p.slice_mode = 2;
             p.slice_param = 400;
             p.gop_bframes = 2;
             p.me_max_refs = 2;
             p.wp_enable_p = p.wp_enable_b = 1;
             return p;
         },
         true},
    };
    constexpr int kPictures = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The caller's thread, or one worker where pictures are split into runs.
        const Coded first = encode(c.params(), c.one_run ? 0 : 1, kPictures);
        ASSERT_TRUE(first.ok);
        ASSERT_GT(first.annexb.size(), 100u);
        expect_decoders_show_recon(first, c.name);
        for (int workers : compared_worker_counts({1, 2, 4})) {
            if (!c.one_run && workers == 1) continue;
            const Coded threaded = encode(c.params(), workers, kPictures);
            EXPECT_TRUE(threaded.ok) << workers;
            EXPECT_TRUE(threaded.annexb == first.annexb) << workers << " workers";
            EXPECT_TRUE(threaded.recon == first.recon) << workers << " workers";
        }
    }
}

// Shows `decoded` our decoder after each picture of the stream, fed picture
// by picture.
void walk_decoded_pictures(const Coded& c,
                           const std::function<void(const codec_context&)>& decoded) {
    codec_context* dec = orvh_dec_open_default();
    EXPECT_NE(dec, nullptr);
    if (!dec) return;
    const std::vector<uint8_t>& s = c.annexb;
    size_t at = 0;
    for (size_t end : c.picture_ends) {
        // Unit by unit: each starts with 0 0 0 1.
        while (at < end) {
            size_t next = at + 4;
            while (next + 4 <= end &&
                   !(s[next] == 0 && s[next + 1] == 0 && s[next + 2] == 0 && s[next + 3] == 1))
                ++next;
            if (next + 4 > end) next = end;
            EXPECT_GE(orvh_dec_feed(dec, s.data() + at, int32_t(next - at), ORVH_FEED_ANNEXB_END),
                      0);
            at = next;
        }
        orvh_picture shown{};
        while (orvh_dec_decode_frame(dec, &shown) > 0) {
        }
        decoded(*dec);
    }
    orvh_dec_close(dec);
}

// Inter field macroblocks of P and B pictures (index 0 and 1) from pair
// `first_pair` on, as our decoder reads the stream picture by picture.
std::array<int, 2> decoded_inter_field_mbs(const Coded& c, int pairs, int first_pair) {
    std::array<int, 2> count{};
    walk_decoded_pictures(c, [&](const codec_context& dec) {
        // A B picture leaves its records in the slice; a P picture, the
        // latest reference in display order, hands them to its field views.
        const mb_info* top = nullptr;
        const mb_info* bottom = nullptr;
        if (dec.slice.slice_type == 2) {
            top = dec.slice.mb_array_top_field;
            bottom = dec.slice.mb_array_bottom_field;
        } else if (dec.slice.slice_type == 1) {
            const codec_picture* latest = nullptr;
            for (int k = 0; k < dec.dpb.num_ref_frames; ++k) {
                const codec_picture* p = dec.dpb.ref_frames[k];
                if (p && (!latest || p->poc > latest->poc)) latest = p;
            }
            if (latest && latest->top_field && latest->bottom_field) {
                top = latest->top_field->mb_array;
                bottom = latest->bottom_field->mb_array;
            }
        }
        if (!top || !bottom) return;
        for (int k = first_pair; k < pairs; ++k)
            for (const mb_info* m : {&top[k], &bottom[k]})
                count[dec.slice.slice_type - 1] += m->field_mb && !m->intra ? 1 : 0;
    });
    return count;
}

// Block-motion results of every shape for the references of both lists
// (`refs` each) of a w x h picture of `paint`: the first reference of each
// list has the picture's motion, the others pseudo-random vectors; from the
// second reference on some shapes are missing. Costs by macroblock row: in
// rows 0, 3, ... the partition shapes match well, in rows 1, 4, ... the
// shapes below 8x8 (8x8 itself only in even block columns), in the others
// nothing does; now and then a block is unsearched.
struct block_motion_table {
    block_motion_field fields[ME_MAX_REFS][SHAPE_COUNT]{};
    block_motion_field* slots[ME_MAX_REFS][SHAPE_COUNT]{};
    block_motion_table(int w, int h, int refs, uint32_t seed) {
        std::mt19937 rng(seed);
        const auto uniform = [&rng](int lo, int hi) {
            return std::uniform_int_distribution<int>(lo, hi)(rng);
        };
        for (int j = 0; j < 2 * refs; ++j)
            for (int shape = 0; shape < SHAPE_COUNT; ++shape) {
                if (j % refs > 0 && uniform(0, 5) == 0) continue;
                block_motion_field& f = fields[j][shape];
                const int bw = block_shape_width[shape], bh = block_shape_height[shape];
                f.log2_block_width = bw == 16 ? 4 : bw == 8 ? 3 : 2;
                f.log2_block_height = bh == 16 ? 4 : bh == 8 ? 3 : 2;
                f.blocks_across = w >> f.log2_block_width;
                f.blocks_down = h >> f.log2_block_height;
                f.rows = bm_field_alloc(f.blocks_across, f.blocks_down);
                const int area = bw * bh;
                const int sign = j < refs ? 1 : -1;  // paint moves by (-3, -1) per picture
                for (int r = 0; r < f.blocks_down; ++r)
                    for (int c = 0; c < f.blocks_across; ++c) {
                        const int mb_row = (r * bh / 16) % 3;
                        const bool partition = shape <= SHAPE_8x16;
                        const bool good = mb_row == 0   ? partition
                                          : mb_row == 1 ? !partition && (shape != SHAPE_8x8 ||
                                                                         (c * bw / 8) % 2 == 0)
                                                        : false;
                        const int32_t mv_cost = uniform(0, 60);
                        const int32_t cost =
                            uniform(0, 15) == 0 ? kBmUnsearchedCost
                            : good ? mv_cost + uniform(0, partition ? 4 * area : area / 8)
                                   : mv_cost + uniform(30 * area, 60 * area);
                        const bool true_motion = j % refs == 0;
                        f.rows[r][c] = bm_entry{
                            static_cast<int16_t>(true_motion ? sign * 12 : uniform(-40, 40)),
                            static_cast<int16_t>(true_motion ? sign * 4 : uniform(-24, 24)), cost,
                            mv_cost};
                    }
                slots[j][shape] = &f;
            }
    }
    ~block_motion_table() {
        for (auto& ref : fields)
            for (auto& f : ref)
                if (f.rows) bm_field_free(f.rows);
    }
    block_motion_table(const block_motion_table&) = delete;
    block_motion_table& operator=(const block_motion_table&) = delete;
};

// Non-reference B pictures decided from stored block-motion results, by the
// default and the re-costing decision (with and without the intra check),
// CAVLC and CABAC, both direct modes, one to three references per list: the
// stream is the same at 1 and 4 workers, both decoders show the
// reconstruction, and B_8x8 macroblocks with sub-shapes below 8x8 occur.
TEST(EncoderThreadsOracle, BPicturesDecidedFromStoredBlockMotion) {
    const int w = 160, h = 96, pictures = 9;
    const struct {
        const char* name;
        int cabac, spatial, refs, hc;
    } cases[] = {
        {"cavlc_temporal_1ref", 0, 0, 1, 0x0},
        {"cavlc_spatial_2refs_hc", 0, 1, 2, 0x4},
        {"cavlc_spatial_3refs", 0, 1, 3, 0x0},
        {"cavlc_temporal_3refs_hc", 0, 0, 3, 0x4},
        {"cavlc_temporal_2refs_hc_intra", 0, 0, 2, 0xC},
        {"cabac_spatial_1ref", 1, 1, 1, 0x0},
        {"cabac_spatial_2refs", 1, 1, 2, 0x0},
        {"cabac_spatial_2refs_hc", 1, 1, 2, 0x4},
        {"cabac_temporal_3refs_hc", 1, 0, 3, 0x4},
        {"cabac_temporal_2refs_intra", 1, 0, 2, 0x8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvh_enc_params p = high(w, h);
        p.rc_type = 0;
        p.sym_mode = c.cabac;
        p.gop_bframes = 1;
        p.me_max_refs = c.refs;
        p.me_subdiv = 0x7F;
        p.direct_mode = c.spatial;
        p.high_compression_mode = c.hc;
        block_motion_table table(w, h, c.refs, 7 + c.refs);
        const auto stored_results = [&](codec_context* enc) {
            // The checks at open ask every picture to be searched;
            // non-reference pictures take the stored results instead.
            EXPECT_EQ(enc->enc->analysis.flags & 0xC, uint32_t(c.hc));
            enc->enc->params.me_flags = 1;
            enc->enc->analysis.bm_results = table.slots;
        };
        const Coded one = encode(p, 1, pictures, true, paint, stored_results);
        ASSERT_TRUE(one.ok);
        expect_decoders_show_recon(one, c.name);
        int small_sub_shapes = 0;
        walk_decoded_pictures(one, [&](const codec_context& dec) {
            if (dec.slice.slice_type != 2) return;
            for (int k = 0; k < dec.mbs_per_unit; ++k) {
                const mb_info& m = dec.slice.mb_array[k];
                if (m.intra || m.skip || m.direct || m.mb_class != 1) continue;
                for (int b = 0; b < 4; ++b)
                    small_sub_shapes += !m.direct_8x8[b] && m.sub_shape[b] ? 1 : 0;
            }
        });
        EXPECT_GT(small_sub_shapes, 0);
        const Coded four = encode(p, 4, pictures, true, paint, stored_results);
        EXPECT_TRUE(four.ok);
        EXPECT_TRUE(four.annexb == one.annexb) << "4 workers";
        EXPECT_TRUE(four.recon == one.recon) << "4 workers";
    }
}

// Macroblock-adaptive P and B pictures cut into runs: every run chooses
// field pairs as the first run does, with the picture in flight's runs and
// with those of B pictures in slots (constant QP). The stream is the same at
// 1, 2 and 4 workers and decoders show the reconstruction.
TEST(EncoderThreadsOracle, EveryRunOfMacroblockAdaptiveFramesMakesFieldPairs) {
    constexpr int kWidth = 192, kHeight = 192, kPairs = (kWidth / 16) * (kHeight / 32);
    constexpr int kSlicePairs = kPairs / 3, kPictures = 10;
    for (const int constant_qp : {0, 1}) {
        const std::string name = constant_qp ? "mbaff_runs_slots" : "mbaff_runs_in_flight";
        SCOPED_TRACE(name);
        orvh_enc_params p = high(kWidth, kHeight);
        p.interlace_mode = 3;
        p.sym_mode = 1;
        p.gop_bframes = 2;
        p.me_max_refs = 2;
        p.slice_mode = 1;
        p.slice_param = kSlicePairs;
        p.mt_num_groups = 3;
        if (constant_qp) p.rc_type = 0;
        const Coded one = encode(p, 1, kPictures, true, paint_fields);
        ASSERT_TRUE(one.ok);
        expect_decoders_show_recon(one, name);
        const std::array<int, 2> later = decoded_inter_field_mbs(one, kPairs, kSlicePairs);
        EXPECT_GT(later[0], 0) << "P field macroblocks after the first run";
        EXPECT_GT(later[1], 0) << "B field macroblocks after the first run";
        for (int workers : compared_worker_counts({2, 4})) {
            const Coded threaded = encode(p, workers, kPictures, true, paint_fields);
            EXPECT_TRUE(threaded.ok) << workers;
            EXPECT_TRUE(threaded.annexb == one.annexb) << workers << " workers";
            EXPECT_TRUE(threaded.recon == one.recon) << workers << " workers";
        }
    }
}

// Pictures nobody refers to, coded in slots of their own beside the next
// picture: the stream, the reconstructions and the PSNR are those of the
// caller's thread (of one worker coding one picture at a time where pictures
// are split into runs), and of workers that code one picture at a time. The
// settings whose state the next picture's set-up rewrites while a slot codes
// (activity classes, error resilience, the PSNR's source copy and the
// deblocking of its picture, slice counts known once coded) have rows of
// their own.
struct SlotCase {
    const char* name;
    int profile;
    int entropy;  // sym_mode
    int bframes;
    int refs;
    int rd;
    bool weighted;
    int slices_per_run;  // 0: one slice; else 3 runs of slices of so many rows
    bool psnr;           // calc_snr: every picture deblocked, PSNR summed
    void (*more)(orvh_enc_params*);
};
const SlotCase kSlotCases[] = {
    {"cavlc_two_b", 100, 0, 2, 1, 0, false, 0, false, nullptr},
    {"cavlc_three_b_rd_weighted", 100, 0, 3, 2, 2, true, 0, false, nullptr},
    {"cabac_two_b_rd", 100, 1, 2, 2, 1, false, 0, false, nullptr},
    {"cabac_three_b_weighted", 100, 1, 3, 3, 0, true, 0, false, nullptr},
    {"cabac_three_b_sliced_runs", 100, 1, 3, 2, 0, true, 3, false, nullptr},
    // Baseline: the B positions are P pictures nobody refers to.
    {"baseline_unreferenced_p", 66, 0, 2, 1, 0, false, 0, false, nullptr},
    {"adaptive_qp", 100, 1, 3, 2, 0, false, 0, false,
     [](orvh_enc_params* p) { p->rc_qp_modulation = 2; }},
    {"psnr_every_picture_deblocked", 100, 1, 3, 2, 1, true, 0, true, nullptr},
    {"error_resilience_rd", 66, 0, 2, 2, 2, false, 0, false,
     [](orvh_enc_params* p) {
         p->error_resilience_enable = 1;
         p->error_resilience_intra_update_method = 1;
         p->error_resilience_initial_expected_loss_percent = 10;
     }},
    {"error_resilience_rows", 100, 1, 2, 1, 0, false, 0, false,
     [](orvh_enc_params* p) {
         p->error_resilience_enable = 1;
         p->error_resilience_intra_update_method = 2;
         p->error_resilience_initial_expected_loss_percent = 20;
     }},
    {"byte_budget_slices_psnr", 100, 1, 2, 2, 0, true, 0, true,
     [](orvh_enc_params* p) {
         p->slice_mode = 2;
         p->slice_param = 300;
     }},
    // Runs whose first slice starts inside a macroblock row.
    {"fixed_count_slices_runs", 100, 1, 2, 2, 0, false, 0, false,
     [](orvh_enc_params* p) {
         p->slice_mode = 1;
         p->slice_param = 7;
         p->mt_num_groups = 3;
     }},
    {"sliced_runs_adaptive_qp_psnr", 100, 0, 2, 2, 1, false, 2, true,
     [](orvh_enc_params* p) { p->rc_qp_modulation = 2; }},
    // Macroblock-adaptive frames: B pairs of either form in slots; the
    // decoders show the slots' stream as the reconstruction.
    {"mbaff_cabac_two_b_psnr", 100, 1, 2, 2, 1, false, 0, true,
     [](orvh_enc_params* p) {
         p->interlace_mode = 3;
         p->height = 160;
     }},
    {"mbaff_cavlc_three_b_sliced_runs", 100, 0, 3, 2, 0, false, 2, false,
     [](orvh_enc_params* p) {
         p->interlace_mode = 3;
         p->height = 160;
     }},
    // B field pairs: each field in a slot of its own, both fields set
    // up before either is coded; a field's macroblock QPs come from its
    // parity's analyser, which measures the next picture's fields
    // meanwhile.
    {"fields_top_first_cabac_two_b_psnr", 100, 1, 2, 2, 1, false, 0, true,
     [](orvh_enc_params* p) {
         p->interlace_mode = 1;
         p->height = 160;
     }},
    {"fields_bottom_first_cavlc_three_b_temporal_adaptive_qp_psnr", 100, 0, 3, 2, 0, true, 0, true,
     [](orvh_enc_params* p) {
         p->interlace_mode = 2;
         p->height = 160;
         p->direct_mode = 0;
         p->rc_qp_modulation = 2;
     }},
    {"fields_cabac_two_b_sliced_runs_psnr", 100, 1, 2, 2, 0, false, 2, true,
     [](orvh_enc_params* p) {
         p->interlace_mode = 1;
         p->height = 160;
     }},
    // Slice groups keep to one picture at a time (enc_threads.cpp says why).
    {"slice_groups", 66, 0, 2, 1, 0, false, 0, true,
     [](orvh_enc_params* p) {
         p->fmo_num_slice_groups = 3;
         p->fmo_type = 1;
         p->fmo_internal_group_slice_mode = 1;
         p->fmo_internal_group_slice_param = 10;
     }},
};

// One test per row, so that the rows spread over the machine's cores: under
// ThreadSanitizer the whole table takes many minutes.
class EncoderThreadsSlots : public testing::TestWithParam<SlotCase> {};
void PrintTo(const SlotCase& c, std::ostream* out) { *out << c.name; }

TEST_P(EncoderThreadsSlots, PicturesInSlotsGiveTheSameStream) {
    constexpr int kPictures = 14;
    const SlotCase& sc = GetParam();
    orvh_enc_params p = high(192, 144);
    p.profile_idc = sc.profile;
    p.rc_type = 0;
    p.sym_mode = sc.entropy;
    p.frext_transform8x8 = sc.profile == 100 ? 1 : 0;
    p.gop_bframes = sc.bframes;
    p.me_max_refs = sc.refs;
    p.rd_enable_i = p.rd_enable_p = p.rd_enable_b = sc.rd;
    p.wp_enable_p = p.wp_enable_b = sc.weighted ? 1 : 0;
    if (sc.slices_per_run > 0) {
        p.slice_mode = 3;
        p.slice_param = sc.slices_per_run;
        p.mt_num_groups = 3;
    }
    if (sc.more) sc.more(&p);
    const bool runs = p.slice_mode == 1 || p.slice_mode == 3;
    enc_threads_use_slots(false);
    const Coded first = encode(p, runs ? 1 : 0, kPictures, sc.psnr);
    ASSERT_TRUE(first.ok);
    ASSERT_GT(first.annexb.size(), 100u);
    for (bool slots : {false, true}) {
        // Without slots a picture of one run is coded on the caller's thread,
        // as the first stream was; a narrowed pass keeps the parallel form.
        if (!slots && !runs && worker_counts_narrowed()) continue;
        enc_threads_use_slots(slots);
        for (int workers : compared_worker_counts({1, 2, 4})) {
            const Coded threaded = encode(p, workers, kPictures, sc.psnr);
            EXPECT_TRUE(threaded.ok) << workers << " workers, slots " << slots;
            EXPECT_TRUE(threaded.annexb == first.annexb) << workers << " workers, slots " << slots;
            EXPECT_TRUE(threaded.recon == first.recon) << workers << " workers, slots " << slots;
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(threaded.psnr[k], first.psnr[k])
                    << k << ": " << workers << " workers, slots " << slots;
            if (p.interlace_mode != 0 && sc.psnr && slots && workers == 4)
                expect_decoders_show_recon(threaded, sc.name);
        }
    }
    enc_threads_use_slots(true);
}

INSTANTIATE_TEST_SUITE_P(Settings, EncoderThreadsSlots, testing::ValuesIn(kSlotCases),
                         [](const testing::TestParamInfo<SlotCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
