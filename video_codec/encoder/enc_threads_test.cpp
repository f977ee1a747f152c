// The encoder on worker threads: the same NAL units at every worker count
// (slices coded in runs beside each other, pictures handed in faster than
// they are coded, non-reference pictures, a flush at the end), the same as
// the caller's thread where the picture is one run, and a clean close with
// work pending. Run under ThreadSanitizer too.
#include "video_codec/encoder/enc_threads.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "video_codec/common/worker_counts_test_util.h"
#include "video_codec/encoder/enc_context.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/encoder_test_support.h"
#include "video_codec/encoder/high_compression_test_settings.h"
#include "video_codec/encoder/media_settings.h"
#include "video_codec/encoder/status.h"

using namespace vcodec;

namespace {

using Stream = std::vector<uint8_t>;

orvh_enc_params media(int w, int h) { return enc_media_pipeline_params(w, h, 66, 500000, 12); }

// Interlaced coding in `mode` (Main profile, no error resilience).
orvh_enc_params fields(int mode, orvh_enc_params p) {
    p.profile_idc = 77;
    p.error_resilience_enable = 0;
    p.interlace_mode = mode;
    return p;
}

// A moving texture: picture n.
void paint(orvh_picture* pic, int n) {
    for (int y = 0; y < pic->height; ++y)
        for (int x = 0; x < pic->width; ++x)
            pic->y[y * pic->luma_stride + x] =
                static_cast<uint8_t>(((x + 2 * n) * 7 ^ (y + n) * 5) + ((x * y) >> 5));
    for (int y = 0; y < pic->height / 2; ++y)
        for (int x = 0; x < pic->width / 2; ++x) {
            pic->u[y * pic->chroma_stride + x] = static_cast<uint8_t>(100 + ((x + n) & 31));
            pic->v[y * pic->chroma_stride + x] = static_cast<uint8_t>(140 - ((y + n) & 31));
        }
}

// Picture n of interlaced motion: each field taken at its own time, an edge
// and a ramp moving across, so pairs go either way.
void paint_fields(orvh_picture* pic, int n) {
    paint(pic, n);
    enc_test::add_field_motion(pic, n);
}

// Takes every finished unit, start codes in front.
bool collect(codec_context* enc, Stream* out) {
    for (;;) {
        orvh_coded_slice s{};
        const int r = orvh_enc_get_slice(enc, &s);
        if (r == ENC_ERR_NOTHING_TO_OUTPUT) return true;
        if (r != ENC_OK) return false;
        out->insert(out->end(), {0, 0, 0, 1});
        out->insert(out->end(), s.data, s.data + s.length);
    }
}

bool pending(codec_context* enc) {
    int32_t n = 0;
    return orvh_enc_get_pending_count(enc, &n) == 0 && n > 0;
}

// Codes `pictures` pictures with `threads` workers (0: on the caller's
// thread), handing every picture in at once and collecting as it goes.
Stream encode(orvh_enc_params p, int threads, int pictures,
              void (*painter)(orvh_picture*, int) = paint) {
    if (threads > 0) {
        p.mt_disable = 0;
        p.mt_num_threads = threads;
    }
    codec_context* enc = nullptr;
    const int opened = orvh_enc_open(&enc, &p);
    EXPECT_TRUE(opened == 0 || opened == 3) << opened;
    if (!enc) return {};
    // Workers only where pictures have runs or slots (see below).
    if (threads == 0) {
        EXPECT_EQ(enc_pool(enc), nullptr);
    }
    Stream out;
    bool ok = true;
    for (int n = 0; n < pictures && ok; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        while (!pic && ok) {
            // A picture can come back between the two calls: ask once more
            // when nothing is in work.
            const bool in_work = pending(enc);
            if (in_work) {
                orvh_enc_wait(enc, 100);
                ok = collect(enc, &out);
            }
            pic = orvh_enc_get_free_frame(enc);
            if (!in_work) break;
        }
        if (!pic) break;
        painter(pic, n);
        EXPECT_EQ(orvh_enc_set_frame(enc, pic, nullptr), 0);
        ok = ok && collect(enc, &out);
    }
    orvh_enc_set_frame(enc, nullptr, nullptr);
    // Ask before collecting: a picture finishing in between leaves its
    // slices behind otherwise.
    while (ok) {
        const bool in_work = pending(enc);
        ok = collect(enc, &out);
        if (!in_work) break;
        orvh_enc_wait(enc, 100);
    }
    EXPECT_TRUE(ok);
    orvh_enc_close(enc);
    return out;
}

struct Case {
    std::string name;
    std::function<orvh_enc_params()> params;
    bool same_as_caller_thread;  // one run per picture
    void (*painter)(orvh_picture*, int) = paint;
};

std::vector<Case> cases() {
    return {
        {"call_settings", [] { return media(176, 144); }, true},
        {"call_settings_sliced",
         [] {
             orvh_enc_params p = media(176, 144);
             p.slice_mode = 1;
             p.slice_param = 22;
             return p;
         },
         true},
        {"rd_cabac_sliced",
         [] {
             orvh_enc_params p = media(176, 144);
             p.profile_idc = 100;
             p.sym_mode = 1;
             p.frext_transform8x8 = 1;
             p.error_resilience_enable = 0;
             p.rd_enable_i = p.rd_enable_p = 1;
             p.slice_mode = 1;
             p.slice_param = 22;
             return p;
         },
         false},
        {"rd_cavlc_b_constrained_runs",
         [] {
             orvh_enc_params p = media(192, 144);
             p.profile_idc = 100;
             p.frext_transform8x8 = 1;
             p.error_resilience_enable = 0;
             p.intra_pred = 1;
             p.slice_mode = 1;
             p.slice_param = 7;
             p.mt_num_groups = 4;
             p.gop_bframes = 2;
             p.me_max_refs = 2;
             p.rd_enable_i = p.rd_enable_p = p.rd_enable_b = 1;
             return p;
         },
         false},
        {"high_runs_references_nonref",
         [] {
             orvh_enc_params p = media(192, 144);
             p.profile_idc = 100;
             p.error_resilience_enable = 0;
             p.me_max_refs = 3;
             p.slice_mode = 3;
             p.slice_param = 5;
             p.mt_num_groups = 3;
             p.gop_bframes = 2;
             p.gop_emulate_b = 1;
             p.rc_mb_update = 3;
             p.cqm_method = 2;
             p.cqm_flags = 0x3f;
             return p;
         },
         false},
        {"b_pictures_runs",
         [] {
             orvh_enc_params p = media(192, 144);
             p.profile_idc = 100;
             p.sym_mode = 1;
             p.frext_transform8x8 = 1;
             p.error_resilience_enable = 0;
             p.slice_mode = 3;
             p.slice_param = 5;
             p.mt_num_groups = 3;
             p.gop_bframes = 3;
             p.me_max_refs = 3;
             p.direct_mode = 0;
             p.wp_enable_p = p.wp_enable_b = 1;
             return p;
         },
         false},
        {"rd_b_pictures_runs",
         [] {
             orvh_enc_params p = media(192, 144);
             p.profile_idc = 100;
             p.sym_mode = 1;
             p.frext_transform8x8 = 1;
             p.error_resilience_enable = 0;
             p.slice_mode = 3;
             p.slice_param = 5;
             p.mt_num_groups = 3;
             p.gop_bframes = 2;
             p.me_subdiv = 0x7F;
             p.rd_enable_i = p.rd_enable_p = p.rd_enable_b = 2;
             return p;
         },
         false},
        {"adaptive_qp_denoised_runs",
         [] {
             orvh_enc_params p = media(192, 144);
             p.error_resilience_enable = 0;
             p.slice_mode = 3;
             p.slice_param = 5;
             p.mt_num_groups = 3;
             p.rc_qp_modulation = 2;
             p.denoise_level = 3;
             return p;
         },
         false},
        // B pictures coded in slots beside the next picture measure their
        // activity against the kept source of their first list-0 reference.
        {"adaptive_qp_b_slots_two_references",
         [] {
             orvh_enc_params p = media(192, 144);
             p.profile_idc = 100;
             p.error_resilience_enable = 0;
             p.gop_bframes = 2;
             p.me_max_refs = 2;
             p.rc_type = 0;
             p.rc_qp_modulation = 2;
             return p;
         },
         false},
        // The high-compression settings at a constant QP: three B pictures
        // between references, each in a slot, searching three weighted
        // references with every partition and trial coding.
        {"high_compression_b_slots",
         [] {
             orvh_enc_params p = media(192, 144);
             high_compression(p);
             p.rc_type = 0;
             return p;
         },
         true},
        // Field pairs: each field coded as a picture, the second once the
        // first is stored; sliced fields in runs beside each other.
        {"fields_top_first_cavlc", [] { return fields(1, media(176, 160)); }, true},
        {"fields_bottom_first_cabac_b",
         [] {
             orvh_enc_params p = fields(2, media(176, 160));
             p.sym_mode = 1;
             p.gop_bframes = 2;
             p.me_max_refs = 2;
             return p;
         },
         true},
        {"fields_sliced_one_run",
         [] {
             orvh_enc_params p = fields(1, media(176, 160));
             p.slice_mode = 1;
             p.slice_param = 20;
             p.mt_num_groups = 1;
             p.gop_bframes = 1;
             return p;
         },
         true},
        {"fields_bottom_first_sliced_runs",
         [] {
             orvh_enc_params p = fields(2, media(192, 160));
             p.profile_idc = 100;
             p.sym_mode = 1;
             p.frext_transform8x8 = 1;
             p.slice_mode = 3;
             p.slice_param = 1;
             p.mt_num_groups = 3;
             p.gop_bframes = 2;
             p.me_max_refs = 3;
             p.rc_qp_modulation = 2;
             return p;
         },
         false},
        // Macroblock-adaptive frames: pairs of frame or field macroblocks.
        {"mbaff_cavlc", [] { return fields(3, media(176, 160)); }, true},
        {"mbaff_cabac_b_sliced_one_run",
         [] {
             orvh_enc_params p = fields(3, media(176, 160));
             p.sym_mode = 1;
             p.gop_bframes = 2;
             p.me_max_refs = 2;
             p.slice_mode = 1;
             p.slice_param = 15;
             p.mt_num_groups = 1;
             return p;
         },
         true},
        // Slices of pairs in runs beside each other. A pair's frame-or-field
        // test reads the source line below it, which at a run's end belongs
        // to the run beside: intra pictures at a constant QP come out as on
        // the caller's thread only when that test decides as there.
        {"mbaff_intra_cavlc_row_slices_runs",
         [] {
             orvh_enc_params p = fields(3, media(176, 160));
             p.gop_keyframes = 1;
             p.rc_type = 0;
             p.rc_qp_intra = 40;
             p.slice_mode = 3;
             p.slice_param = 5;
             p.mt_num_groups = 4;
             return p;
         },
         true, paint_fields},
        {"mbaff_intra_cabac_row_slices_runs",
         [] {
             orvh_enc_params p = fields(3, media(192, 224));
             p.profile_idc = 100;
             p.sym_mode = 1;
             p.frext_transform8x8 = 1;
             p.gop_keyframes = 1;
             p.rc_type = 0;
             p.rc_qp_intra = 40;
             p.slice_mode = 3;
             p.slice_param = 7;
             p.mt_num_groups = 3;
             return p;
         },
         true, paint_fields},
        {"mbaff_cavlc_b_sliced_runs",
         [] {
             orvh_enc_params p = fields(3, media(176, 160));
             p.gop_bframes = 1;
             p.slice_mode = 1;
             p.slice_param = 11;
             p.mt_num_groups = 4;
             return p;
         },
         false},
        // Field macroblocks take their QPs from the field analysers.
        {"mbaff_adaptive_qp_b_row_slices_runs",
         [] {
             orvh_enc_params p = fields(3, media(176, 160));
             p.gop_bframes = 1;
             p.me_max_refs = 2;
             p.slice_mode = 3;
             p.slice_param = 2;
             p.mt_num_groups = 3;
             p.rc_qp_modulation = 2;
             return p;
         },
         false, paint_fields},
        {"mbaff_cabac_b_row_slices_runs",
         [] {
             orvh_enc_params p = fields(3, media(192, 160));
             p.profile_idc = 100;
             p.sym_mode = 1;
             p.frext_transform8x8 = 1;
             p.gop_bframes = 2;
             p.me_max_refs = 2;
             p.direct_mode = 0;
             p.slice_mode = 3;
             p.slice_param = 3;
             p.mt_num_groups = 3;
             return p;
         },
         false},
        // Every pair analysed in both forms, field pairs allowed in P and B
        // pictures too.
        {"mbaff_intra_cabac_row_slices_runs_both_forms",
         [] {
             orvh_enc_params p = fields(3, media(192, 224));
             p.profile_idc = 100;
             p.sym_mode = 1;
             p.frext_transform8x8 = 1;
             p.gop_keyframes = 1;
             p.rc_type = 0;
             p.rc_qp_intra = 40;
             p.high_compression_mode = 0x80;
             p.slice_mode = 3;
             p.slice_param = 7;
             p.mt_num_groups = 3;
             return p;
         },
         true, paint_fields},
        {"mbaff_cavlc_b_row_slices_runs_both_forms",
         [] {
             orvh_enc_params p = fields(3, media(192, 160));
             p.gop_bframes = 2;
             p.me_max_refs = 2;
             p.error_resilience_enable = 0;
             p.high_compression_mode = 0x80;
             p.slice_mode = 3;
             p.slice_param = 3;
             p.mt_num_groups = 3;
             return p;
         },
         false},
        // B pictures of macroblock-adaptive frames at a constant QP: with two
        // workers or more each is coded in a slot of its own beside the next
        // picture, its pairs of either form (one worker codes one picture at
        // a time).
        {"mbaff_cavlc_b_slots",
         [] {
             orvh_enc_params p = fields(3, media(176, 160));
             p.rc_type = 0;
             p.gop_bframes = 2;
             p.me_max_refs = 2;
             return p;
         },
         true, paint_fields},
        {"mbaff_cabac_b_slots_temporal_direct",
         [] {
             orvh_enc_params p = fields(3, media(192, 160));
             p.profile_idc = 100;
             p.sym_mode = 1;
             p.frext_transform8x8 = 1;
             p.rc_type = 0;
             p.gop_bframes = 3;
             p.me_max_refs = 2;
             p.direct_mode = 0;
             p.rd_enable_b = 1;
             return p;
         },
         true, paint_fields},
        {"mbaff_cabac_b_slots_row_slices_runs",
         [] {
             orvh_enc_params p = fields(3, media(192, 160));
             p.profile_idc = 100;
             p.sym_mode = 1;
             p.rc_type = 0;
             p.gop_bframes = 2;
             p.me_max_refs = 2;
             p.slice_mode = 3;
             p.slice_param = 3;
             p.mt_num_groups = 3;
             return p;
         },
         false, paint_fields},
        // B field pairs at a constant QP: with two workers or more each
        // field is coded in a slot of its own beside the next picture, both
        // set up before either is coded (one worker codes one picture at a
        // time).
        {"fields_top_first_cavlc_b_slots",
         [] {
             orvh_enc_params p = fields(1, media(176, 160));
             p.rc_type = 0;
             p.gop_bframes = 2;
             p.me_max_refs = 2;
             return p;
         },
         true, paint_fields},
        {"fields_bottom_first_cabac_b_slots_temporal_direct",
         [] {
             orvh_enc_params p = fields(2, media(192, 160));
             p.profile_idc = 100;
             p.sym_mode = 1;
             p.frext_transform8x8 = 1;
             p.rc_type = 0;
             p.gop_bframes = 3;
             p.me_max_refs = 2;
             p.direct_mode = 0;
             p.rd_enable_b = 1;
             return p;
         },
         true, paint_fields},
        // Each field's macroblock QPs from its parity's analyser, which the
        // next picture's fields measure again meanwhile.
        {"fields_adaptive_qp_b_slots",
         [] {
             orvh_enc_params p = fields(1, media(176, 160));
             p.rc_type = 0;
             p.gop_bframes = 2;
             p.me_max_refs = 2;
             p.rc_qp_modulation = 2;
             return p;
         },
         true, paint_fields},
        {"fields_bottom_first_cabac_b_slots_row_slices_runs",
         [] {
             orvh_enc_params p = fields(2, media(192, 160));
             p.profile_idc = 100;
             p.sym_mode = 1;
             p.rc_type = 0;
             p.gop_bframes = 2;
             p.me_max_refs = 2;
             p.slice_mode = 3;
             p.slice_param = 2;
             p.mt_num_groups = 3;
             return p;
         },
         false, paint_fields},
    };
}

// One test per row, so that the rows spread over the machine's cores: under
// ThreadSanitizer the whole table takes minutes.
class EncoderThreadsStream : public testing::TestWithParam<Case> {};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

TEST_P(EncoderThreadsStream, TheStreamDoesNotDependOnTheWorkerCount) {
    const Case& c = GetParam();
    const Stream one = encode(c.params(), 1, 10, c.painter);
    ASSERT_GT(one.size(), 100u);
    // 0: the caller's thread. A narrowed list (sanitizer pass on a small
    // machine) keeps the most parallel count only.
    const std::vector<int> counts = c.same_as_caller_thread ? compared_worker_counts({0, 2, 4})
                                                            : compared_worker_counts({2, 4});
    for (int threads : counts) {
        EXPECT_TRUE(encode(c.params(), threads, 10, c.painter) == one) << threads;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, EncoderThreadsStream, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Slices are coded side by side unless coding must follow macroblock order
// across the picture.
TEST(EncoderThreads, SlicedPicturesAreSplitIntoRuns) {
    struct RunCase {
        const char* name;
        int32_t slice_mode, error_resilience, groups, runs;
    };
    const RunCase table[] = {
        {"fixed_count_slices", 1, 0, 3, 3},       {"row_slices", 3, 0, 8, 8},
        {"error_resilience_refresh", 3, 1, 3, 1}, {"one_slice", 0, 0, 3, 1},
        {"byte_budget_slices", 2, 0, 3, 1},
    };
    for (const RunCase& c : table) {
        SCOPED_TRACE(c.name);
        orvh_enc_params p = media(176, 144);
        p.mt_disable = 0;
        p.mt_num_threads = 2;
        p.slice_mode = c.slice_mode;
        p.slice_param = c.slice_mode == 2 ? 300 : 3;
        p.error_resilience_enable = c.error_resilience;
        p.mt_num_groups = c.groups;
        codec_context* enc = nullptr;
        ASSERT_EQ(orvh_enc_open(&enc, &p), 0);
        EXPECT_EQ(enc_threaded_runs(enc), c.runs);
        EXPECT_EQ(orvh_enc_close(enc), 0);
    }
}

// B pictures at a constant QP: coded in slots beside the next picture.
void use_b_pictures_in_slots(orvh_enc_params* p, int32_t bframes) {
    p->profile_idc = 100;
    p->gop_bframes = bframes;
    p->rc_type = 0;
}

// Workers that could only code one picture after the other while the caller
// waits cost time and processor: the caller's thread codes those.
TEST(EncoderThreads, WorkersRunOnlyWherePicturesSplitOrOverlap) {
    struct PoolCase {
        const char* name;
        int32_t slice_mode, groups, bframes, rc_type, workers;
        bool pool;
    };
    const PoolCase table[] = {
        {"one_slice", 0, 3, 0, 1, 4, false},
        {"row_slices_one_run", 3, 1, 0, 1, 4, false},
        {"row_slices_in_runs", 3, 3, 0, 1, 4, true},
        {"row_slices_in_runs_one_worker", 3, 3, 0, 1, 1, true},
        {"rate_controlled_b_pictures", 0, 3, 2, 1, 4, false},
        {"constant_qp_b_pictures_in_slots", 0, 3, 2, 0, 2, true},
        {"constant_qp_b_pictures_one_worker", 0, 3, 2, 0, 1, false},
    };
    for (const PoolCase& c : table) {
        SCOPED_TRACE(c.name);
        orvh_enc_params p = media(176, 144);
        p.profile_idc = 100;
        p.error_resilience_enable = 0;
        p.mt_disable = 0;
        p.mt_num_threads = c.workers;
        p.slice_mode = c.slice_mode;
        p.slice_param = 3;
        p.mt_num_groups = c.groups;
        p.gop_bframes = c.bframes;
        p.rc_type = c.rc_type;
        codec_context* enc = nullptr;
        ASSERT_EQ(orvh_enc_open(&enc, &p), 0);
        EXPECT_EQ(enc_pool(enc) != nullptr, c.pool);
        EXPECT_EQ(orvh_enc_close(enc), 0);
    }
}

// Hands in `count` painted pictures.
void hand_in(codec_context* enc, int count) {
    for (int n = 0; n < count; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        ASSERT_NE(pic, nullptr);
        paint(pic, n);
        ASSERT_EQ(orvh_enc_set_frame(enc, pic, nullptr), 0);
    }
}

TEST(EncoderThreads, ClosingWithPicturesInWorkEndsTheWork) {
    struct Case {
        const char* name;
        int32_t bframes;  // at constant QP: coded in slots beside the next picture
        int32_t pictures;
    };
    const Case cases[] = {{"sliced_runs", 0, 4}, {"b_pictures_in_slots", 3, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvh_enc_params p = media(320, 240);
        p.mt_disable = 0;
        p.mt_num_threads = 3;
        p.error_resilience_enable = 0;
        if (c.bframes > 0) {
            use_b_pictures_in_slots(&p, c.bframes);
        } else {
            p.slice_mode = 3;
            p.slice_param = 6;
        }
        codec_context* enc = nullptr;
        ASSERT_EQ(orvh_enc_open(&enc, &p), 0);
        ASSERT_NO_FATAL_FAILURE(hand_in(enc, c.pictures));
        EXPECT_EQ(orvh_enc_close(enc), 0);
    }
}

// With workers a picture can be coded and released before the caller takes
// its slices. Handed out again then, the caller's next input overwrote the
// reconstruction those slices describe.
TEST(EncoderThreads, APictureWhoseSlicesWaitIsNotHandedOut) {
    struct Case {
        const char* name;
        int32_t bframes;  // at constant QP: coded in slots beside the next picture
        int32_t pictures;
        int32_t interlace_mode;  // 1: field pairs, a B pair's fields in two slots
    };
    const Case cases[] = {{"sliced_one_picture_at_a_time", 0, 4, 0},
                          {"b_pictures_in_slots", 2, 7, 0},
                          {"b_field_pairs_in_slots", 2, 7, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvh_enc_params p = media(176, 144);
        if (c.interlace_mode) p = fields(c.interlace_mode, p);
        p.mt_disable = 0;
        p.mt_num_threads = 2;
        if (c.bframes > 0) {
            use_b_pictures_in_slots(&p, c.bframes);
        } else {
            // Runs of slices: one slice would be coded on the caller's thread.
            p.error_resilience_enable = 0;
            p.slice_mode = 3;
            p.slice_param = 3;
            p.mt_num_groups = 3;
        }
        codec_context* enc = nullptr;
        ASSERT_EQ(orvh_enc_open(&enc, &p), 0);
        ASSERT_NO_FATAL_FAILURE(hand_in(enc, c.pictures));
        ASSERT_EQ(orvh_enc_set_frame(enc, nullptr, nullptr), 0);
        for (int waits = 0; pending(enc) && waits < 600; ++waits) orvh_enc_wait(enc, 100);
        ASSERT_FALSE(pending(enc));
        const orvh_picture* next = orvh_enc_get_free_frame(enc);
        ASSERT_NE(next, nullptr);
        std::vector<const codec_picture*> coded;
        for (;;) {
            orvh_coded_slice s{};
            const int r = orvh_enc_get_slice(enc, &s);
            if (r == ENC_ERR_NOTHING_TO_OUTPUT) break;
            ASSERT_EQ(r, ENC_OK);
            if (s.last_in_picture >= 2) coded.push_back(enc->enc->last_coded);
        }
        EXPECT_EQ(coded.size(), size_t(c.pictures));
        // A field's slices stand for its frame.
        for (const codec_picture* d : coded)
            EXPECT_NE(next, static_cast<const orvh_picture*>(d->frame ? d->frame : d));
        EXPECT_EQ(orvh_enc_close(enc), 0);
    }
}

}  // namespace
