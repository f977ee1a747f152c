// Streams of the whole encoder (orvh_enc_open to orvh_enc_get_slice) decoded
// by ffmpeg and by our decoder, byte-equal to the encoder's reconstruction;
// the portable forms of every kernel give the same bytes as the SIMD forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/codec_encode/mb_coder_test_support.h"
#include "tests/codec_encode/stream_oracle.h"
#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/common/deblock/deblock_filter.h"
#include "video_codec/common/predict/cpu_features.h"
#include "video_codec/common/predict/dsp.h"
#include "video_codec/common/predict/interp.h"
#include "video_codec/decoder/decoder.h"
#include "video_codec/encoder/enc_context.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/media_settings.h"
#include "video_codec/encoder/status.h"

using namespace vcodec;

namespace {

// Textured content that pans and zooms a little, with a cut at picture 12.
void fill_picture(orvh_picture* pic, int w, int h, int n) {
    const double shift = 3.5 * n;
    const bool cut = n >= 12;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = x + shift, v = y + 0.5 * n;
            const double value = cut ? 90 + 0.2 * x + 60 * std::sin(y / 13.0)
                                     : 128 + 50 * std::sin(u / 9.0) + 40 * std::cos(v / 7.0) +
                                           20 * std::sin((u + v) / 5.0);
            pic->y[y * pic->luma_stride + x] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
        }
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            pic->u[y * pic->chroma_stride + x] = static_cast<uint8_t>(110 + (x + n) % 40);
            pic->v[y * pic->chroma_stride + x] = static_cast<uint8_t>(140 - (y + 2 * n) % 50);
        }
}

struct coded_stream {
    std::vector<uint8_t> annexb;
    std::map<int, std::vector<uint8_t>> recon;  // by input number, cropped I420
    std::vector<orvh_coded_slice> nal_info;     // data pointers not kept
    std::vector<int> nal_sizes;
    std::vector<uint8_t> display_order() const {
        std::vector<uint8_t> out;
        for (const auto& [n, frame] : recon) out.insert(out.end(), frame.begin(), frame.end());
        return out;
    }
};

void take_slices(codec_context* enc, int w, int h, coded_stream* cs) {
    orvh_coded_slice s{};
    while (orvh_enc_get_slice(enc, &s) == 0) {
        cs->annexb.insert(cs->annexb.end(), {0, 0, 0, 1});
        cs->annexb.insert(cs->annexb.end(), s.data, s.data + s.length);
        orvh_coded_slice copy = s;
        copy.data = nullptr;
        cs->nal_info.push_back(copy);
        cs->nal_sizes.push_back(s.length);
        if (s.last_in_picture < 2) continue;
        const codec_picture* pic = enc->enc->last_coded;
        std::vector<uint8_t>& frame = cs->recon[enc->enc->last_coded_number];
        for (int r = 0; r < h; ++r)
            frame.insert(frame.end(), pic->y + r * pic->luma_stride,
                         pic->y + r * pic->luma_stride + w);
        for (const uint8_t* plane : {pic->u, pic->v})
            for (int r = 0; r < h / 2; ++r)
                frame.insert(frame.end(), plane + r * pic->chroma_stride,
                             plane + r * pic->chroma_stride + w / 2);
    }
}

// Codes `count` pictures; options per picture from `opts` (null: none);
// pictures for which `skip` says so are dropped with orvh_enc_skip_frame.
using picture_source = std::function<void(orvh_picture*, int w, int h, int n)>;

coded_stream encode(orvh_enc_params params, int count,
                    const std::function<const orvh_enc_frame_opts*(int)>& opts = nullptr,
                    const std::function<bool(int)>& skip = nullptr,
                    const picture_source& fill = fill_picture,
                    const std::function<void(codec_context*)>& after_open = nullptr) {
    coded_stream cs;
    params.calc_snr = 1;  // every picture deblocked, so the reconstruction is what decoders show
    codec_context* enc = nullptr;
    const int opened = orvh_enc_open(&enc, &params);
    EXPECT_TRUE(opened == 0 || opened == 3) << opened;
    if (!enc) return cs;
    if (after_open) after_open(enc);
    const int w = params.width, h = params.height;
    for (int n = 0; n < count; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        EXPECT_NE(pic, nullptr);
        if (!pic) break;
        fill(pic, w, h, n);
        EXPECT_EQ(orvh_enc_set_frame(enc, pic, opts ? opts(n) : nullptr), 0);
        if (skip && skip(n)) {
            EXPECT_EQ(orvh_enc_skip_frame(enc), 0);
            orvh_coded_slice s{};
            EXPECT_EQ(orvh_enc_get_slice(enc, &s), 0);
            EXPECT_EQ(s.length, 4);
            EXPECT_EQ(s.last_in_picture, 3);
            continue;
        }
        take_slices(enc, w, h, &cs);
    }
    EXPECT_EQ(orvh_enc_set_frame(enc, nullptr, nullptr), 0);
    take_slices(enc, w, h, &cs);
    EXPECT_EQ(orvh_enc_close(enc), 0);
    int skipped = 0;
    for (int n = 0; skip && n < count; ++n) skipped += skip(n) ? 1 : 0;
    EXPECT_EQ(static_cast<int>(cs.recon.size()), count - skipped);
    return cs;
}

void expect_decoders_agree(const coded_stream& cs, const std::string& name) {
    expect_decoders_show(cs.annexb, cs.display_order(), name);
}

orvh_enc_params media(int w, int h) { return enc_media_pipeline_params(w, h, 66, 384000, 300); }

struct oracle_case {
    std::string name;
    std::function<orvh_enc_params()> params;
    int count;
    std::function<void(const coded_stream&)> check = nullptr;  // what the case must show
    int qp = -1;  // every picture at this QP (0..51), past rate control's range
};

int count_slices(const coded_stream& cs, const std::function<bool(const orvh_coded_slice&)>& pred) {
    int n = 0;
    for (const orvh_coded_slice& s : cs.nal_info)
        if (s.last_in_picture >= 0 && pred(s)) ++n;
    return n;
}

// A case check: at least `n` slices of the type the encoder reports as `type`.
std::function<void(const coded_stream&)> at_least_slices(int type, int n) {
    return [type, n](const coded_stream& cs) {
        EXPECT_GE(count_slices(cs,
                               [type](const orvh_coded_slice& s) {
                                   return s.info[ENC_INFO_SLICE_TYPE] == type;
                               }),
                  n);
    };
}

class EncoderOracle : public ::testing::TestWithParam<oracle_case> {};

// The process-wide kernel tables (shared kernels, quarter-sample kernels,
// deblocking filters) with the forms `flags` allow.
void set_shared_kernels(uint32_t flags) {
    dsp_kernels_init(flags, &dsp_kernel_table);
    qpel_kernels_init(flags, qpel_kernels);
    deblock_filters_init(flags, &deblock_filter_table);
}

TEST_P(EncoderOracle, DecodesToTheReconstruction) {
    const oracle_case& c = GetParam();
    const orvh_enc_frame_opts fixed{-1, -1, c.qp};
    const std::function<const orvh_enc_frame_opts*(int)> opts =
        c.qp >= 0 ? std::function<const orvh_enc_frame_opts*(int)>([&fixed](int) { return &fixed; })
                  : nullptr;
    const coded_stream cs = encode(c.params(), c.count, opts);
    expect_decoders_agree(cs, c.name);
    if (c.check) c.check(cs);

    // Every kernel in its portable form gives the same stream and pictures.
    orvh_enc_params portable = c.params();
    portable.cpu_disable = 0x5C;
    set_shared_kernels(0);
    const coded_stream plain = encode(portable, c.count, opts);
    set_shared_kernels(cpu_features());
    size_t first = 0;
    while (first < cs.annexb.size() && first < plain.annexb.size() &&
           cs.annexb[first] == plain.annexb[first])
        ++first;
    EXPECT_EQ(first, cs.annexb.size()) << "the portable kernels' stream differs at byte " << first;
    EXPECT_EQ(plain.annexb.size(), cs.annexb.size());
    EXPECT_TRUE(plain.recon == cs.recon) << "the portable kernels reconstruct other pictures";
}

orvh_enc_params with(orvh_enc_params p, const std::function<void(orvh_enc_params&)>& change) {
    change(p);
    return p;
}

std::vector<oracle_case> oracle_cases() {
    std::vector<oracle_case> cases;
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{
             {176, 144}, {100, 100}, {320, 180}, {352, 288}, {640, 480}, {1280, 720}})
        cases.push_back({"media_" + std::to_string(w) + "x" + std::to_string(h),
                         [w = w, h = h] { return media(w, h); }, w >= 1280 ? 8 : 20});
    cases.push_back({"subdiv_7f_3refs",
                     [] {
                         return with(media(176, 144), [](orvh_enc_params& p) {
                             p.me_subdiv = 0x7F;
                             p.me_max_refs = 3;
                             p.error_resilience_enable = 0;  // it keeps one reference
                         });
                     },
                     20});
    cases.push_back({"hcm_20",
                     [] {
                         return with(media(176, 144),
                                     [](orvh_enc_params& p) { p.high_compression_mode = 0x20; });
                     },
                     20});
    for (int mode : {1, 3})
        cases.push_back(
            {"slice_mode_" + std::to_string(mode),
             [mode] {
                 return with(media(176, 144), [mode](orvh_enc_params& p) {
                     p.slice_mode = mode;
                     p.slice_param = mode == 1 ? 20 : 3;
                 });
             },
             20,
             [](const coded_stream& cs) {
                 EXPECT_GE(count_slices(cs, [](const orvh_coded_slice&) { return true; }), 3 * 20);
             }});
    cases.push_back(
        {"rc_type_0",
         [] { return with(media(176, 144), [](orvh_enc_params& p) { p.rc_type = 0; }); }, 20});
    // Per-macroblock QPs of the adaptive quantiser (CAVLC and CABAC, one and
    // several slices) and the input denoiser.
    auto adaptive = [](orvh_enc_params p) {
        p.rc_qp_modulation = 2;
        return p;
    };
    cases.push_back({"aq_mode2", [=] { return adaptive(media(176, 144)); }, 20});
    cases.push_back({"aq_mode2_high_cabac",
                     [=] {
                         return adaptive(with(media(176, 144), [](orvh_enc_params& p) {
                             p.profile_idc = 100;
                             p.sym_mode = 1;
                             p.frext_transform8x8 = 1;
                             p.error_resilience_enable = 0;
                         }));
                     },
                     12});
    cases.push_back({"aq_mode2_sliced",
                     [=] {
                         return adaptive(with(media(352, 288), [](orvh_enc_params& p) {
                             p.slice_mode = 1;
                             p.slice_param = 66;
                         }));
                     },
                     12});
    for (int level : {2, 5})
        cases.push_back({"denoise_" + std::to_string(level),
                         [=] {
                             return with(media(176, 144),
                                         [=](orvh_enc_params& p) { p.denoise_level = level; });
                         },
                         12});
    for (int method = 0; method <= 3; ++method)
        cases.push_back({"er_method_" + std::to_string(method),
                         [method] {
                             return with(media(176, 144), [method](orvh_enc_params& p) {
                                 p.error_resilience_intra_update_method = method;
                                 p.error_resilience_initial_expected_loss_percent = 10;
                             });
                         },
                         20});
    cases.push_back({"high_profile_custom_4x4",
                     [] {
                         return with(media(176, 144), [](orvh_enc_params& p) {
                             p.profile_idc = 100;
                             p.cqm_method = 1;
                             for (int l = 0; l < 6; ++l)
                                 for (int i = 0; i < 16; ++i)
                                     p.cqm_lists.list4x4[l][i] = static_cast<uint8_t>(
                                         8 + 3 * l + (i % 4) * 4 + (i / 4) * 2);
                         });
                     },
                     20});
    // High profile tools: the 8x8 transform (inter choice and Intra 8x8),
    // CABAC, custom 8x8 matrices, every slice mode, QP at both ends, sizes
    // from QCIF to 1080p and odd crops.
    auto high = [](int w, int h, int profile, int cabac, int t8) {
        return with(media(w, h), [=](orvh_enc_params& p) {
            p.profile_idc = profile;
            p.sym_mode = cabac;
            p.frext_transform8x8 = t8;
            p.high_compression_mode = 0x20;
            p.error_resilience_enable = 0;
        });
    };
    for (const auto& [name, profile, cabac, t8] :
         std::vector<std::tuple<const char*, int, int, int>>{{"main_cavlc", 77, 0, 0},
                                                             {"main_cabac", 77, 1, 0},
                                                             {"high_cavlc_8x8", 100, 0, 1},
                                                             {"high_cabac_8x8", 100, 1, 1},
                                                             {"high_cabac_4x4", 100, 1, 0}})
        cases.push_back({name,
                         [=, profile = profile, cabac = cabac, t8 = t8] {
                             return high(176, 144, profile, cabac, t8);
                         },
                         12});
    for (int qp : {0, 26, 51})
        for (int cabac : {0, 1})
            cases.push_back({"high_qp" + std::to_string(qp) + (cabac ? "_cabac" : "_cavlc"),
                             [=] {
                                 return with(high(176, 144, 100, cabac, 1),
                                             [](orvh_enc_params& p) { p.rc_type = 0; });
                             },
                             qp == 0 ? 4 : 8, nullptr, qp});
    for (int cabac : {0, 1})
        cases.push_back({std::string(cabac ? "high_cabac" : "high_cavlc") + "_custom_8x8",
                         [=] {
                             return with(high(176, 144, 100, cabac, 1), [](orvh_enc_params& p) {
                                 p.cqm_method = 1;
                                 p.cqm_flags = 0xFF;
                                 for (int l = 0; l < 6; ++l)
                                     for (int i = 0; i < 16; ++i)
                                         p.cqm_lists.list4x4[l][i] = static_cast<uint8_t>(
                                             6 + 3 * l + (i % 4) * 5 + (i / 4));
                                 for (int l = 0; l < 2; ++l)
                                     for (int i = 0; i < 64; ++i)
                                         p.cqm_lists.list8x8[l][i] = static_cast<uint8_t>(
                                             5 + 7 * l + (i % 8) * 3 + (i / 8) * 2);
                             });
                         },
                         8});
    for (int mode : {1, 2, 3})
        cases.push_back(
            {"high_cabac_slice_mode_" + std::to_string(mode),
             [=] {
                 return with(high(176, 144, 100, 1, 1), [mode](orvh_enc_params& p) {
                     p.slice_mode = mode;
                     p.slice_param = mode == 1 ? 20 : mode == 2 ? 400 : 3;
                 });
             },
             8,
             [](const coded_stream& cs) {
                 EXPECT_GE(count_slices(cs, [](const orvh_coded_slice&) { return true; }), 2 * 8);
             }});
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{100, 100}, {1920, 1080}})
        cases.push_back({"high_cabac_" + std::to_string(w) + "x" + std::to_string(h),
                         [=, w = w, h = h] { return high(w, h, 100, 1, 1); }, w > 1000 ? 3 : 8});
    // Every partition shape: sub-8x8 partitions must keep the 4x4 transform.
    for (int cabac : {0, 1})
        cases.push_back({std::string("high_subdiv_7f") + (cabac ? "_cabac" : "_cavlc"),
                         [=] {
                             return with(high(176, 144, 100, cabac, 1),
                                         [](orvh_enc_params& p) { p.me_subdiv = 0x7F; });
                         },
                         12});
    // Cropped on both edges with an odd count of macroblocks each way.
    cases.push_back({"high_cavlc_178x98", [=] { return high(178, 98, 100, 0, 1); }, 8});
    // The rate-distortion decision at each level, I and P pictures: both
    // entropy coders, both transform settings, several slices, odd crops and
    // (baseline) the error-resilience arbitration.
    auto rd = [](orvh_enc_params p, int level) {
        p.rd_enable_i = p.rd_enable_p = level;
        return p;
    };
    for (int level : {1, 2, 3})
        for (const auto& [name, profile, cabac, t8] :
             std::vector<std::tuple<const char*, int, int, int>>{{"main_cavlc", 77, 0, 0},
                                                                 {"high_cabac_8x8", 100, 1, 1}})
            cases.push_back({"rd" + std::to_string(level) + "_" + name,
                             [=, profile = profile, cabac = cabac, t8 = t8] {
                                 return rd(high(176, 144, profile, cabac, t8), level);
                             },
                             8});
    cases.push_back({"rd2_high_cavlc_8x8_slices",
                     [=] {
                         return with(rd(high(176, 144, 100, 0, 1), 2), [](orvh_enc_params& p) {
                             p.slice_mode = 3;
                             p.slice_param = 3;
                             p.me_subdiv = 0x7F;
                         });
                     },
                     8});
    cases.push_back({"rd1_high_cabac_178x98", [=] { return rd(high(178, 98, 100, 1, 1), 1); }, 8});
    // Every partition shape: sub-macroblock shapes chosen by trial, P_8x8
    // with the 8x8 transform.
    for (const auto& [name, level, cabac, t8] : std::vector<std::tuple<const char*, int, int, int>>{
             {"rd3_high_cavlc_8x8_subdiv_178x98", 3, 0, 1},
             {"rd3_high_cabac_8x8_subdiv_178x98", 3, 1, 1},
             {"rd1_high_cabac_8x8_subdiv", 1, 1, 1},
             {"rd1_main_cavlc_subdiv", 1, 0, 0}})
        cases.push_back({name,
                         [=, level = level, cabac = cabac, t8 = t8] {
                             const int w = level == 3 ? 178 : 176, h = level == 3 ? 98 : 144;
                             return with(rd(high(w, h, t8 ? 100 : 77, cabac, t8), level),
                                         [](orvh_enc_params& p) { p.me_subdiv = 0x7F; });
                         },
                         8});
    cases.push_back({"rd3_high_cavlc_8x8_subdiv_3refs",
                     [=] {
                         return with(rd(high(176, 144, 100, 0, 1), 3), [](orvh_enc_params& p) {
                             p.me_subdiv = 0x7F;
                             p.me_max_refs = 3;
                         });
                     },
                     8});
    cases.push_back({"rd2_baseline_er", [=] { return rd(media(176, 144), 2); }, 12});
    // Byte-budget slices rewind a macroblock after its trials.
    cases.push_back({"rd1_high_cavlc_slice_budget",
                     [=] {
                         return with(rd(high(176, 144, 100, 0, 1), 1), [](orvh_enc_params& p) {
                             p.slice_mode = 2;
                             p.slice_param = 300;
                         });
                     },
                     8,
                     [](const coded_stream& cs) {
                         EXPECT_GE(count_slices(cs, [](const orvh_coded_slice&) { return true; }),
                                   2 * 8);
                     }});
    // Field pairs: top or bottom field first, both entropy coders, Main and
    // High, several references, slices, I frames mid-stream, an odd crop.
    auto fields = [](int mode, orvh_enc_params p) {
        p.interlace_mode = mode;
        return p;
    };
    // One slice per field; only the first field of an I frame is intra.
    auto pairs = [](int pictures, int intra_frames) {
        return [=](const coded_stream& cs) {
            EXPECT_EQ(count_slices(cs, [](const orvh_coded_slice& s) { return s.marker == 0; }),
                      2 * pictures);
            EXPECT_EQ(count_slices(cs,
                                   [](const orvh_coded_slice& s) {
                                       return s.marker == 0 && s.info[ENC_INFO_SLICE_TYPE] == 2;
                                   }),
                      intra_frames);
        };
    };
    for (int mode : {1, 2})
        for (const auto& [name, profile, cabac, t8] :
             std::vector<std::tuple<const char*, int, int, int>>{{"main_cavlc", 77, 0, 0},
                                                                 {"main_cabac", 77, 1, 0},
                                                                 {"high_cavlc_8x8", 100, 0, 1},
                                                                 {"high_cabac_8x8", 100, 1, 1}})
            cases.push_back({std::string(mode == 1 ? "fields_top_" : "fields_bottom_") + name,
                             [=, profile = profile, cabac = cabac, t8 = t8] {
                                 return fields(mode, high(176, 160, profile, cabac, t8));
                             },
                             10, pairs(10, 1)});
    cases.push_back({"fields_top_3refs_keyframes",
                     [=] {
                         return fields(1, with(high(176, 160, 100, 1, 1), [](orvh_enc_params& p) {
                                           p.me_max_refs = 3;
                                           p.gop_keyframes = 4;
                                           p.gop_idr_period = 2;
                                       }));
                     },
                     14, pairs(14, 4)});
    cases.push_back({"fields_bottom_slices_intra_pairs",
                     [=] {
                         return fields(2, with(high(176, 160, 77, 0, 0), [](orvh_enc_params& p) {
                                           p.slice_mode = 1;
                                           p.slice_param = 22;
                                           p.interlace_flags =
                                               0x2;  // both fields of I frames intra
                                           p.gop_keyframes = 5;
                                       }));
                     },
                     10});
    cases.push_back({"fields_top_rd1_178x100",
                     [=] { return fields(1, rd(high(178, 100, 100, 1, 1), 1)); }, 8, pairs(8, 1)});
    cases.push_back({"fields_bottom_cavlc_non_reference",
                     [=] {
                         return fields(2, with(high(176, 160, 77, 0, 0), [](orvh_enc_params& p) {
                                           p.gop_bframes = 1;
                                           p.gop_emulate_b = 1;
                                       }));
                     },
                     10, pairs(10, 1)});
    // B frames as two B fields: field lists of both sides, spatial and
    // temporal direct from a co-located field (the second field of a P frame
    // refers to the first), both entropy coders, both field orders.
    for (const auto& [name, mode, bframes, profile, cabac, t8, spatial] :
         std::vector<std::tuple<const char*, int, int, int, int, int, int>>{
             {"fields_top_main_cavlc_b1_spatial", 1, 1, 77, 0, 0, 1},
             {"fields_top_main_cabac_b2_temporal", 1, 2, 77, 1, 0, 0},
             {"fields_bottom_high_cavlc_8x8_b2_temporal", 2, 2, 100, 0, 1, 0},
             {"fields_bottom_high_cabac_8x8_b3_spatial", 2, 3, 100, 1, 1, 1}})
        cases.push_back({name,
                         [=, mode = mode, bframes = bframes, profile = profile, cabac = cabac,
                          t8 = t8, spatial = spatial] {
                             return fields(mode, with(high(176, 160, profile, cabac, t8),
                                                      [=](orvh_enc_params& p) {
                                                          p.gop_bframes = bframes;
                                                          p.direct_mode = spatial;
                                                          p.me_subdiv = 0x7F;
                                                      }));
                         },
                         13,
                         [bframes = bframes](const coded_stream& cs) {
                             // Both fields of every B frame are B fields.
                             const int b = count_slices(cs, [](const orvh_coded_slice& s) {
                                 return s.marker == 0 && s.info[ENC_INFO_SLICE_TYPE] == 1;
                             });
                             EXPECT_EQ(b % 2, 0);
                             EXPECT_GE(b, 2 * bframes * (12 / (bframes + 1) - 1));
                         }});
    // B fields with their rate-distortion decision, several references for
    // the P fields, slices and IDR frames that end a B run.
    cases.push_back({"fields_top_rdb_slices_3refs_keyframes_b2",
                     [=] {
                         return fields(
                             1, with(rd(high(176, 160, 100, 1, 1), 1), [](orvh_enc_params& p) {
                                 p.gop_bframes = 2;
                                 p.rd_enable_b = 1;
                                 p.me_max_refs = 3;
                                 p.gop_keyframes = 5;
                                 p.gop_idr_period = 2;
                                 p.slice_mode = 1;
                                 p.slice_param = 20;
                             }));
                     },
                     12});
    // Picture timing messages name each field (pic_struct 1 or 2): with the
    // frame's 0, ffmpeg showed every field as a frame of its own.
    cases.push_back({"fields_top_timing_delimiters",
                     [=] {
                         return fields(1, with(high(176, 160, 77, 0, 0), [](orvh_enc_params& p) {
                                           p.sei_pic_timing_flag = 1;
                                           p.delimiter_flag = 1;
                                       }));
                     },
                     8, pairs(8, 1)});
    cases.push_back({"mbaff_timing_bottom_first",
                     [=] {
                         return fields(3, with(high(176, 160, 77, 1, 0), [](orvh_enc_params& p) {
                                           p.sei_pic_timing_flag = 1;
                                           p.interlace_flags = 0x4;
                                       }));
                     },
                     8});
    // Per-field activity quantisation and the field denoiser; activity
    // quantisation of macroblock-adaptive frames.
    cases.push_back({"fields_bottom_aq_denoise_cabac",
                     [=] {
                         return fields(2, with(adaptive(high(176, 160, 77, 1, 0)),
                                               [](orvh_enc_params& p) { p.denoise_level = 3; }));
                     },
                     10, pairs(10, 1)});
    cases.push_back(
        {"mbaff_aq_cavlc", [=] { return fields(3, adaptive(high(176, 160, 77, 0, 0))); }, 10});
    // Macroblock-adaptive frames (pairs coded as frame pairs): pair order,
    // the field flag in both entropy coders, slices of whole pairs, pair-row
    // deblocking.
    for (const auto& [name, profile, cabac, t8] :
         std::vector<std::tuple<const char*, int, int, int>>{
             {"main_cavlc", 77, 0, 0}, {"main_cabac", 77, 1, 0}, {"high_cabac_8x8", 100, 1, 1}})
        cases.push_back({std::string("mbaff_") + name,
                         [=, profile = profile, cabac = cabac, t8 = t8] {
                             return fields(3, high(176, 160, profile, cabac, t8));
                         },
                         10});
    cases.push_back({"mbaff_high_cavlc_slices_3refs_178x100",
                     [=] {
                         return fields(3, with(high(178, 100, 100, 0, 1), [](orvh_enc_params& p) {
                                           p.slice_mode = 1;
                                           p.slice_param = 9;
                                           p.me_max_refs = 3;
                                           p.gop_keyframes = 4;
                                       }));
                     },
                     10});
    // B pictures in macroblock-adaptive frames of frame pairs: pair order in
    // direct prediction and the skip runs of both entropy coders.
    for (const auto& [name, bframes, profile, cabac, t8, spatial] :
         std::vector<std::tuple<const char*, int, int, int, int, int>>{
             {"mbaff_main_cavlc_b1_spatial", 1, 77, 0, 0, 1},
             {"mbaff_main_cabac_b2_temporal", 2, 77, 1, 0, 0},
             {"mbaff_high_cavlc_8x8_b2_temporal", 2, 100, 0, 1, 0},
             {"mbaff_high_cabac_8x8_b3_spatial", 3, 100, 1, 1, 1}})
        cases.push_back(
            {name,
             [=, bframes = bframes, profile = profile, cabac = cabac, t8 = t8, spatial = spatial] {
                 return fields(3, with(high(176, 160, profile, cabac, t8), [=](orvh_enc_params& p) {
                                   p.gop_bframes = bframes;
                                   p.direct_mode = spatial;
                                   p.me_subdiv = 0x7F;
                               }));
             },
             13, at_least_slices(1, bframes * (12 / (bframes + 1) - 1))});
    cases.push_back({"mbaff_rdb_slices_keyframes_b2",
                     [=] {
                         return fields(
                             3, with(rd(high(178, 100, 100, 1, 1), 1), [](orvh_enc_params& p) {
                                 p.gop_bframes = 2;
                                 p.rd_enable_b = 1;
                                 p.gop_keyframes = 5;
                                 p.slice_mode = 1;
                                 p.slice_param = 14;
                             }));
                     },
                     12});
    // Frames in a sequence that allows fields: every macroblock of the frame
    // is coded, the height counts in macroblock pairs.
    cases.push_back({"frames_signalled_interlaced_176x144",
                     [=] {
                         return with(high(176, 144, 77, 1, 0), [](orvh_enc_params& p) {
                             p.interlace_flags = 0x8;
                             p.sei_pic_timing_flag = 1;
                         });
                     },
                     8});
    cases.push_back({"baseline_bframes_2",
                     [] {
                         return with(media(176, 144), [](orvh_enc_params& p) {
                             p.profile_idc = 66;
                             p.gop_bframes = 2;
                         });
                     },
                     20,
                     [](const coded_stream& cs) {
                         // Two of every three pictures nobody refers to.
                         EXPECT_GE(count_slices(cs,
                                                [](const orvh_coded_slice& s) {
                                                    return s.info[ENC_INFO_REFERENCE] == 0;
                                                }),
                                   12);
                     }});
    // B pictures: one to three between references, spatial and temporal
    // direct, CAVLC and CABAC, with and without the 8x8 transform, the
    // rate-distortion decision of the other pictures, explicit weights and
    // the 16x8 and 8x16 shapes.
    for (const auto& [name, bframes, profile, cabac, t8, spatial, level, shapes] :
         std::vector<std::tuple<const char*, int, int, int, int, int, int, int>>{
             {"main_cavlc_b1_spatial", 1, 77, 0, 0, 1, 0, 1},
             {"main_cabac_b2_temporal", 2, 77, 1, 0, 0, 0, 0x7F},
             {"high_cavlc_8x8_b3_temporal", 3, 100, 0, 1, 0, 0, 0x7F},
             {"high_cabac_8x8_b3_spatial", 3, 100, 1, 1, 1, 0, 0x7F},
             {"rd2_high_cabac_8x8_b2_spatial", 2, 100, 1, 1, 1, 2, 0x7F},
             {"rd1_main_cavlc_b3_temporal", 3, 77, 0, 0, 0, 1, 0x0F},
             {"weighted_high_cabac_8x8_b2_spatial", 2, 100, 1, 1, 1, -1, 0x7F},
             {"weighted_main_cavlc_b1_temporal", 1, 77, 0, 0, 0, -1, 0x07}})
        cases.push_back({name,
                         [=, bframes = bframes, profile = profile, cabac = cabac, t8 = t8,
                          spatial = spatial, level = level, shapes = shapes] {
                             return with(rd(high(176, 144, profile, cabac, t8), std::max(level, 0)),
                                         [=](orvh_enc_params& p) {
                                             p.gop_bframes = bframes;
                                             p.direct_mode = spatial;
                                             p.me_subdiv = shapes;
                                             // Level -1: explicit weights in P and B slices.
                                             p.wp_enable_p = p.wp_enable_b = level < 0 ? 1 : 0;
                                         });
                         },
                         // Every group of pictures but the last has its B pictures.
                         20, at_least_slices(1, bframes * (19 / (bframes + 1) - 1))});
    // B pictures searching several references in list 0 (and so coding
    // reference indices): both entropy coders, both direct modes (temporal
    // direct then maps the co-located picture's references; with three, the
    // oldest one a P picture used has left the list of the B pictures before
    // it, so direct prediction is impossible there), explicit weights per
    // reference, and the rate-distortion decision.
    for (const auto& [name, bframes, refs, cabac, spatial, weighted, level] :
         std::vector<std::tuple<const char*, int, int, int, int, int, int>>{
             {"refs3_high_cabac_8x8_b2_temporal", 2, 3, 1, 0, 0, 0},
             {"refs4_high_cavlc_8x8_b3_spatial", 3, 4, 0, 1, 0, 0},
             {"refs3_weighted_high_cabac_8x8_b1_spatial", 1, 3, 1, 1, 1, 0},
             {"refs5_weighted_high_cavlc_8x8_b2_temporal", 2, 5, 0, 0, 1, 0},
             {"refs3_rdb2_high_cabac_8x8_b2_spatial", 2, 3, 1, 1, 0, 2}})
        cases.push_back({name,
                         [=, bframes = bframes, refs = refs, cabac = cabac, spatial = spatial,
                          weighted = weighted, level = level] {
                             return with(rd(high(176, 144, 100, cabac, 1), level),
                                         [=](orvh_enc_params& p) {
                                             p.gop_bframes = bframes;
                                             p.me_max_refs = refs;
                                             p.direct_mode = spatial;
                                             p.me_subdiv = 0x7F;
                                             p.wp_enable_p = p.wp_enable_b = weighted;
                                             p.rd_enable_b = level;
                                         });
                         },
                         20});
    // The rate-distortion decision of B macroblocks, every level that differs
    // (1 every candidate, 2 pruned), both entropy coders.
    for (int level : {1, 2})
        for (const auto& [name, profile, cabac, t8] :
             std::vector<std::tuple<const char*, int, int, int>>{{"main_cavlc", 77, 0, 0},
                                                                 {"high_cabac_8x8", 100, 1, 1}})
            cases.push_back({"rdb" + std::to_string(level) + "_" + name + "_b2",
                             [=, profile = profile, cabac = cabac, t8 = t8] {
                                 return with(rd(high(176, 144, profile, cabac, t8), level),
                                             [=](orvh_enc_params& p) {
                                                 p.gop_bframes = 2;
                                                 p.me_subdiv = 0x7F;
                                                 p.rd_enable_b = level;
                                             });
                             },
                             12, at_least_slices(1, 6)});
    // Level 3 of the B decision (it runs without the 8x8 transform): direct
    // first with its early end, the pruned 16x16 directions, the partitions
    // and candidates coded without their residual; odd sizes, slices, a
    // rewinding byte budget, and three references, where temporal direct is
    // impossible for some macroblocks.
    for (const auto& [name, w, h, profile, cabac, direct, slices, refs] :
         std::vector<std::tuple<const char*, int, int, int, int, int, int, int>>{
             {"rdb3_main_cavlc_b2_spatial", 176, 144, 77, 0, 1, 0, 1},
             {"rdb3_high_cabac_b2_temporal_178x98", 178, 98, 100, 1, 0, 0, 1},
             {"rdb3_main_cabac_b2_slices", 176, 144, 77, 1, 1, 1, 1},
             {"rdb3_high_cavlc_b2_slice_budget", 176, 144, 100, 0, 0, 2, 1},
             {"rdb3_high_cabac_b2_temporal_3refs", 176, 144, 100, 1, 0, 0, 3}})
        cases.push_back({name,
                         [=, w = w, h = h, profile = profile, cabac = cabac, direct = direct,
                          slices = slices, refs = refs] {
                             return with(rd(high(w, h, profile, cabac, 0), 2),
                                         [=](orvh_enc_params& p) {
                                             p.gop_bframes = 2;
                                             p.me_max_refs = refs;
                                             p.me_subdiv = 0x7F;
                                             p.direct_mode = direct;
                                             p.rd_enable_b = 3;
                                             p.slice_mode = slices;
                                             p.slice_param = slices == 1 ? 20 : 300;
                                         });
                         },
                         12, at_least_slices(1, 6)});
    // Level 3 with the intra check of pictures nobody refers to (flags 0x8),
    // across the cut: intra candidates of either size in B pictures.
    for (const auto& [name, profile, cabac] : std::vector<std::tuple<const char*, int, int>>{
             {"rdb3_intra_check_high_cabac_b2", 100, 1}, {"rdb3_intra_check_main_cavlc_b2", 77, 0}})
        cases.push_back({name,
                         [=, profile = profile, cabac = cabac] {
                             return with(rd(high(176, 144, profile, cabac, 0), 2),
                                         [=](orvh_enc_params& p) {
                                             p.gop_bframes = 2;
                                             p.me_subdiv = 0x7F;
                                             p.rd_enable_b = 3;
                                             p.high_compression_mode |= 0x8;
                                         });
                         },
                         20, at_least_slices(1, 10)});
    // B pictures in several slices: a fixed count of macroblocks, and a byte
    // budget that rewinds a macroblock.
    for (const auto& [name, mode, param, cabac] :
         std::vector<std::tuple<const char*, int, int, int>>{
             {"high_cavlc_b2_slices", 1, 20, 0}, {"high_cabac_b3_slice_budget", 2, 300, 1}})
        cases.push_back({name,
                         [=, mode = mode, param = param, cabac = cabac] {
                             return with(high(176, 144, 100, cabac, 1), [=](orvh_enc_params& p) {
                                 p.gop_bframes = 3 - mode % 2;
                                 p.me_subdiv = 0x7F;
                                 p.slice_mode = mode;
                                 p.slice_param = param;
                             });
                         },
                         12});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, EncoderOracle, ::testing::ValuesIn(oracle_cases()),
                         [](const ::testing::TestParamInfo<oracle_case>& info) {
                             return info.param.name;
                         });

// The caller may ask for a B picture where no reference follows it: it is
// coded in its place from earlier references in both lists, and the stream
// still decodes to the reconstruction.
TEST(EncoderPictures, RequestedBPicturesWithoutLaterReference) {
    const orvh_enc_frame_opts b_type{1, -1, -1};
    // Frames, and B frames coded as two B fields (whose second field finds
    // the first at the head of list 1: temporal direct, the default, would
    // read the first field's motion) or as macroblock-adaptive frames.
    for (const auto& [mode, cabac] :
         {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 0}, std::pair{2, 1}, std::pair{3, 1}}) {
        orvh_enc_params p = media(176, 144);
        p.profile_idc = 77;
        p.sym_mode = cabac;
        p.error_resilience_enable = 0;
        p.interlace_mode = mode;
        const coded_stream cs =
            encode(p, 10, [&](int n) { return n % 3 == 2 ? &b_type : nullptr; });
        const std::string name =
            "requested_b_mode" + std::to_string(mode) + (cabac ? "_cabac" : "_cavlc");
        expect_decoders_agree(cs, name);
        EXPECT_EQ(count_slices(cs,
                               [](const orvh_coded_slice& s) {
                                   return s.info[ENC_INFO_SLICE_TYPE] == 1 &&
                                          s.info[ENC_INFO_REFERENCE] == 1;
                               }),
                  mode == 1 || mode == 2 ? 6 : 3)
            << name;
    }
}

// fill_picture with the pairs `combed` picks combed: the odd lines of
// their upper half inverted (the two fields lie far apart, so the pair is
// coded as a field pair) and their lower half flat, so that the upper and
// lower blocks of each field macroblock code differently.
picture_source combed_picture(const std::function<bool(int px, int pr)>& combed) {
    return [combed](orvh_picture* pic, int w, int h, int n) {
        fill_picture(pic, w, h, n);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!combed(x / 16, y / 32)) continue;
                uint8_t& v = pic->y[y * pic->luma_stride + x];
                if (y % 32 >= 16)
                    v = 128;
                else if (y & 1)
                    v = static_cast<uint8_t>(255 - v);
            }
    };
}

// The top (or bottom) field macroblock records of the picture the encoder
// coded last: a reference frame hands them to its field views, where B
// pictures find co-located field pairs; other pictures leave them in the
// slice.
const mb_info* last_field_records(const codec_context* enc, int bottom) {
    if (!enc) return nullptr;
    const codec_picture* last = enc->enc ? enc->enc->last_coded : nullptr;
    const codec_picture* view = !last ? nullptr : bottom ? last->bottom_field : last->top_field;
    if (view && view->mb_array && last->ref_marking) return view->mb_array;
    return bottom ? enc->slice.mb_array_bottom_field : enc->slice.mb_array_top_field;
}

// Macroblock-adaptive frames whose intra pairs choose field or frame form
// one by one: every pair combed, and
// combed pairs on a checkerboard, where each pair's left and upper
// neighbours are of the other form. Main and High, both entropy coders, the
// 8x8 transform, slices, constrained intra prediction, the RD intra
// decision, IDR frames mid-stream at a low QP (where the field scan order
// shows).
TEST(EncoderPictures, FieldPairsInIntraMacroblockAdaptiveFrames) {
    struct {
        const char* name;
        int profile, cabac, t8, slice_param, constrained, keyframes, rd, mixed;
    } cases[] = {
        {"main_cavlc_keyframes", 77, 0, 0, 0, 0, 3, 0, 0},
        {"high_cavlc_8x8", 100, 0, 1, 0, 0, 0, 0, 0},
        {"main_cavlc_slices", 77, 0, 0, 7, 0, 0, 0, 0},
        {"main_cavlc_constrained", 77, 0, 0, 0, 1, 0, 0, 0},
        {"high_cavlc_8x8_rd_slices", 100, 0, 1, 5, 0, 2, 1, 0},
        {"main_cabac_keyframes", 77, 1, 0, 0, 0, 3, 0, 0},
        {"high_cabac_8x8_slices_constrained", 100, 1, 1, 7, 1, 0, 0, 0},
        {"high_cabac_8x8_rd", 100, 1, 1, 0, 0, 2, 1, 0},
        {"mixed_main_cavlc", 77, 0, 0, 0, 0, 0, 0, 1},
        {"mixed_high_cavlc_8x8_slices", 100, 0, 1, 7, 0, 0, 0, 1},
        {"mixed_main_cavlc_constrained_keyframes", 77, 0, 0, 0, 1, 2, 0, 1},
        {"mixed_main_cabac", 77, 1, 0, 0, 0, 0, 0, 1},
        {"mixed_high_cabac_8x8_rd_slices", 100, 1, 1, 5, 0, 0, 1, 1},
        {"mixed_high_cabac_8x8_constrained_keyframes", 100, 1, 1, 0, 1, 3, 0, 1},
    };
    constexpr int kWidth = 176, kHeight = 160, kPairs = (kWidth / 16) * (kHeight / 32);
    for (const auto& t : cases) {
        orvh_enc_params p = media(kWidth, kHeight);
        p.profile_idc = t.profile;
        p.sym_mode = t.cabac;
        p.frext_transform8x8 = t.t8;
        p.error_resilience_enable = 0;
        p.interlace_mode = 3;
        p.intra_pred = t.constrained;
        if (t.slice_param) {
            p.slice_mode = 1;
            p.slice_param = t.slice_param;
        }
        if (t.keyframes) p.gop_keyframes = t.keyframes;
        p.rd_enable_i = p.rd_enable_p = t.rd;
        const bool mixed = t.mixed != 0;
        const picture_source combed =
            combed_picture([mixed](int px, int pr) { return !mixed || (px + pr) % 2 == 0; });
        // The field records keep the last picture's choice: counted before
        // each later picture.
        codec_context* enc = nullptr;
        int field_pairs = 0;
        const coded_stream cs = encode(
            p, 5, nullptr, nullptr,
            [&](orvh_picture* pic, int w, int h, int n) {
                const mb_info* top = last_field_records(enc, 0);
                if (n > 0 && top) {
                    int count = 0;
                    for (int k = 0; k < kPairs; ++k) count += top[k].field_mb;
                    field_pairs = std::max(field_pairs, count);
                }
                combed(pic, w, h, n);
            },
            [&](codec_context* c) { enc = c; });
        const std::string name = std::string("mbaff_intra_field_pairs_") + t.name;
        expect_decoders_agree(cs, name);
        if (mixed) {
            EXPECT_GE(field_pairs, kPairs / 3) << name;
            EXPECT_LE(field_pairs, 2 * kPairs / 3) << name;
        } else {
            EXPECT_EQ(field_pairs, kPairs) << name;
        }
    }
}

// `count` I420 pictures of an ffmpeg lavfi source; empty when ffmpeg fails.
std::vector<uint8_t> lavfi_frames(const std::string& filter, int w, int h, int count) {
    codec_oracle::TempDir dir;
    const std::string raw = dir.file("source.yuv");
    if (!codec_oracle::run("ffmpeg -nostdin -loglevel error -f lavfi -i " + filter + " -frames:v " +
                           std::to_string(count) + " -pix_fmt yuv420p -f rawvideo -y " + raw))
        return {};
    std::vector<uint8_t> frames = codec_oracle::read_file(raw);
    if (frames.size() != size_t(w) * h * 3 / 2 * size_t(count)) frames.clear();
    return frames;
}

// The pictures of lavfi_frames as a picture source.
picture_source from_frames(const std::vector<uint8_t>& frames) {
    return [&frames](orvh_picture* pic, int pw, int ph, int n) {
        const uint8_t* src = frames.data() + size_t(pw) * ph * 3 / 2 * size_t(n);
        for (int r = 0; r < ph; ++r) std::memcpy(pic->y + r * pic->luma_stride, src + r * pw, pw);
        src += pw * ph;
        for (uint8_t* plane : {pic->u, pic->v}) {
            for (int r = 0; r < ph / 2; ++r)
                std::memcpy(plane + r * pic->chroma_stride, src + r * pw / 2, pw / 2);
            src += pw * ph / 4;
        }
    };
}

// B_8x8 macroblocks of a zoom with four references: a direct 8x8 block whose
// derived reference index is above 0 sits left of or above a block that
// sends its index. CABAC must count the direct block as index 0 there, as
// decoders do; both direct modes.
TEST(EncoderPictures, ReferenceIndicesBesideDirectBlocks) {
    const int w = 320, h = 240, count = 24;
    const std::vector<uint8_t> frames =
        lavfi_frames("mandelbrot=size=320x240:rate=15", w, h, count);
    ASSERT_FALSE(frames.empty());
    for (const int spatial : {0, 1}) {
        orvh_enc_params p = media(w, h);
        p.profile_idc = 100;
        p.sym_mode = 1;
        p.frext_transform8x8 = 1;
        p.error_resilience_enable = 0;
        p.gop_bframes = 2;
        p.me_max_refs = 4;
        p.me_subdiv = 0x7F;
        p.direct_mode = spatial;
        p.rc_kbps = 600;
        const coded_stream cs = encode(p, count, nullptr, nullptr, from_frames(frames));
        expect_decoders_agree(
            cs, spatial ? "refs_beside_direct_spatial" : "refs_beside_direct_temporal");
    }
}

// Feeds the stream to our decoder picture by picture and shows `decoded` the
// decoder after each; false ends the walk.
void walk_decoded_pictures(const coded_stream& cs,
                           const std::function<bool(const codec_context&)>& decoded) {
    codec_context* dec = orvh_dec_open_default();
    EXPECT_NE(dec, nullptr);
    if (!dec) return;
    size_t at = 0;
    for (size_t i = 0; i < cs.nal_info.size(); ++i) {
        const size_t size = 4 + size_t(cs.nal_sizes[i]);
        EXPECT_GE(orvh_dec_feed(dec, cs.annexb.data() + at, int32_t(size), ORVH_FEED_ANNEXB_END),
                  0);
        at += size;
        if (cs.nal_info[i].last_in_picture < 2) continue;
        orvh_picture shown{};
        while (orvh_dec_decode_frame(dec, &shown) > 0) {
        }
        if (!decoded(*dec)) break;
    }
    orvh_dec_close(dec);
}

// B pictures of a steady pan at the full rate-distortion decision, temporal
// direct: a macroblock that direct prediction ends before any search (B_Skip
// here) leaves its direct vectors in the 16x16, 16x8 and 8x16 search records
// of each list's reference, where the searches of later macroblocks read
// their neighbours' results, which would otherwise be what the previous
// picture's search left there.
TEST(EncoderPictures, DirectExitLeavesItsVectorsForLaterSearches) {
    const int w = 160, h = 96, count = 5;
    orvh_enc_params p = media(w, h);
    p.profile_idc = 77;
    p.sym_mode = 1;
    p.error_resilience_enable = 0;
    p.gop_bframes = 1;
    p.direct_mode = 0;
    p.rd_enable_b = 3;
    p.mt_disable = 1;
    p.calc_snr = 1;
    p.rc_type = 0;
    const orvh_enc_frame_opts fine{-1, -1, 16};
    codec_context* enc = nullptr;
    const int opened = orvh_enc_open(&enc, &p);
    ASSERT_TRUE(opened == 0 || opened == 3) << opened;
    ASSERT_NE(enc, nullptr);
    coded_stream cs;
    for (int n = 0; n < count; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        ASSERT_NE(pic, nullptr);
        // Two samples to the left per picture.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int u = x + 2 * n;
                pic->y[y * pic->luma_stride + x] =
                    static_cast<uint8_t>(((u * 7) ^ (y * 13)) + 40 * std::sin(u / 5.0));
            }
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                pic->u[y * pic->chroma_stride + x] = static_cast<uint8_t>(100 + (x + n) % 30);
                pic->v[y * pic->chroma_stride + x] = static_cast<uint8_t>(150 - y % 20);
            }
        ASSERT_EQ(orvh_enc_set_frame(enc, pic, &fine), 0);
        take_slices(enc, w, h, &cs);
    }
    ASSERT_EQ(orvh_enc_set_frame(enc, nullptr, nullptr), 0);
    take_slices(enc, w, h, &cs);
    expect_decoders_agree(cs, "direct_exit_vectors");

    // The last picture coded is a B picture: its last macroblock row as our
    // decoder reads it, against the records' current row.
    std::vector<mb_info> last_row;
    std::vector<packed_mv> mvs[2];
    walk_decoded_pictures(cs, [&](const codec_context& dec) {
        if (dec.slice.slice_type != 2) return true;
        last_row.assign(dec.slice.mb_array + (h / 16 - 1) * (w / 16),
                        dec.slice.mb_array + (h / 16) * (w / 16));
        for (int list = 0; list < 2; ++list) {
            mvs[list].clear();
            for (const mb_info& m : last_row) mvs[list].push_back((list ? m.mv_l1 : m.mv_l0)[0]);
        }
        return true;
    });
    ASSERT_EQ(static_cast<int>(last_row.size()), w / 16);
    me_set* me = enc->enc->analysis.me;
    ASSERT_NE(me, nullptr);
    int checked = 0;
    for (int c = 0; c < w / 16; ++c) {
        if (!last_row[c].skip) continue;
        ++checked;
        for (int list = 0; list < 2; ++list)
            for (int shape : {SHAPE_16x16, SHAPE_16x8, SHAPE_8x16}) {
                me_search_record* rec = &me->banks[0][list][shape];
                if (!rec->enable) continue;
                const int per_mb = 16 >> rec->log2_bw;
                for (int r = 0; r < (16 >> rec->log2_bh); ++r)
                    for (int b = 0; b < per_mb; ++b)
                        EXPECT_EQ(rec->rows[rec->row_base + 1 + r][c * per_mb + b], mvs[list][c])
                            << "column " << c << " list " << list << " shape " << shape;
            }
    }
    EXPECT_GT(checked, 2);
    EXPECT_EQ(orvh_enc_close(enc), 0);
}

// Inter field macroblocks of the B pictures of a macroblock-adaptive
// stream as our decoder reads them; `split`, when given, counts those coded
// in partitions.
int decoded_inter_field_mbs_of_b(const coded_stream& cs, int pairs, int* split = nullptr) {
    int count = 0;
    walk_decoded_pictures(cs, [&](const codec_context& dec) {
        const slice_context& s = dec.slice;
        if (s.slice_type == 2 && s.mb_array_top_field && s.mb_array_bottom_field)
            for (int k = 0; k < pairs; ++k)
                for (const mb_info* m : {&s.mb_array_top_field[k], &s.mb_array_bottom_field[k]}) {
                    count += m->field_mb && !m->intra ? 1 : 0;
                    if (split)
                        *split += m->field_mb && !m->intra && !m->skip && m->part_shape ? 1 : 0;
                }
        return true;
    });
    return count;
}

// Inter field macroblocks of the P pictures of a macroblock-adaptive stream
// with B pictures as our decoder reads them: a P picture, a reference, hands
// its field records to its field views when it is stored, and is the latest
// reference in display order once decoded.
int decoded_inter_field_mbs_of_p(const coded_stream& cs, int pairs) {
    int count = 0;
    walk_decoded_pictures(cs, [&](const codec_context& dec) {
        if (dec.slice.slice_type != 1) return true;
        const codec_picture* latest = nullptr;
        for (int k = 0; k < dec.dpb.num_ref_frames; ++k) {
            const codec_picture* p = dec.dpb.ref_frames[k];
            if (p && (!latest || p->poc > latest->poc)) latest = p;
        }
        const codec_picture* top = latest ? latest->top_field : nullptr;
        const codec_picture* bottom = latest ? latest->bottom_field : nullptr;
        if (top && bottom && top->mb_array && bottom->mb_array)
            for (int k = 0; k < pairs; ++k)
                for (const mb_info* m : {&top->mb_array[k], &bottom->mb_array[k]})
                    count += m->field_mb && !m->intra ? 1 : 0;
        return true;
    });
    return count;
}

// Interlaced pictures: each frame woven from two successive frames of
// `frames` (top field from the even one, bottom from the odd one); pairs
// that `woven` leaves out take both fields from the even frame.
std::vector<uint8_t> weave(const std::vector<uint8_t>& frames, int w, int h,
                           const std::function<bool(int px, int pr)>& woven) {
    const size_t size = size_t(w) * h * 3 / 2;
    const int count = static_cast<int>(frames.size() / size / 2);
    std::vector<uint8_t> out(size * count);
    for (int n = 0; n < count; ++n) {
        const uint8_t* even = frames.data() + size * 2 * n;
        const uint8_t* odd = even + size;
        uint8_t* dst = out.data() + size * n;
        std::memcpy(dst, even, size);
        for (int y = 1; y < h; y += 2)
            for (int x = 0; x < w; ++x)
                if (woven(x / 16, y / 32)) dst[y * w + x] = odd[y * w + x];
        // Chroma lines alternate fields too.
        for (size_t plane = size_t(w) * h; plane < size; plane += size_t(w) * h / 4)
            for (int y = 1; y < h / 2; y += 2)
                for (int x = 0; x < w / 2; ++x)
                    if (woven(x / 8, y / 16))
                        dst[plane + y * (w / 2) + x] = odd[plane + y * (w / 2) + x];
    }
    return out;
}

// P and B pairs of macroblock-adaptive frames coded as field pairs, CAVLC
// and CABAC: a woven moving source, Main and High, the 8x8 transform on and
// off, slices, two reference frames (four reference fields), a pair-row
// count that is odd, woven pairs on a checkerboard beside progressive ones
// (skipped pairs of either kind next to pairs of the other), and a still
// picture one of whose fields changes sharply. B pictures (one to three)
// predict direct blocks spatially or temporally, with and without the
// rate-distortion decision for the frame macroblocks, from co-located pairs
// that may be P field pairs, in partitions too (on a larger picture). Both
// decoders show the reconstruction, and inter field macroblocks occur (in P
// pictures too where B ones are coded).
TEST(EncoderPictures, FieldPairsInPredictedMacroblockAdaptiveFrames) {
    constexpr int kWidth = 176, kHeight = 160, kCount = 8;
    const std::vector<uint8_t> moving =
        lavfi_frames("testsrc2=size=176x160:rate=30", kWidth, kHeight, 2 * kCount);
    ASSERT_FALSE(moving.empty());
    // One still frame, whose bottom field from picture 3 on has every luma
    // sample XOR 0x20 in its left half.
    const size_t size = size_t(kWidth) * kHeight * 3 / 2;
    std::vector<uint8_t> still(size * kCount);
    for (int n = 0; n < kCount; ++n) {
        std::memcpy(still.data() + size * n, moving.data(), size);
        if (n < 3) continue;
        for (int y = 1; y < kHeight; y += 2)
            for (int x = 0; x < kWidth / 2; ++x) still[size * n + y * kWidth + x] ^= 0x20;
    }
    const std::vector<uint8_t> all = weave(moving, kWidth, kHeight, [](int, int) { return true; });
    const std::vector<uint8_t> mixed =
        weave(moving, kWidth, kHeight, [](int px, int pr) { return (px + pr) % 2 == 0; });
    // A larger picture moving farther between its fields.
    constexpr int kLargeWidth = 640, kLargeHeight = 480;
    const std::vector<uint8_t> large_moving =
        lavfi_frames("testsrc2=size=640x480:rate=10", kLargeWidth, kLargeHeight, 2 * kCount);
    ASSERT_FALSE(large_moving.empty());
    const std::vector<uint8_t> large =
        weave(large_moving, kLargeWidth, kLargeHeight, [](int, int) { return true; });
    struct {
        const char* name;
        int profile, cabac, t8, slice_param, refs;
        const std::vector<uint8_t>* frames;
        int min_inter_field_mbs;
        int bframes = 0, spatial = 0, rd_b = 0;
        int min_p_field_mbs = 0;  // inter field macroblocks of P pictures beside B ones
        int subdiv = 1, rd_p = 0;
        int min_split_field_mbs = 0;  // P (B) field macroblocks of P (B) pictures in partitions
        int width = kWidth, height = kHeight;
        int hc = 0;  // high_compression_mode
    } cases[] = {
        {"woven_main_cavlc", 77, 0, 0, 0, 1, &all, 10},
        {"woven_high_cavlc_8x8", 100, 0, 1, 0, 1, &all, 10},
        {"woven_main_cavlc_slices", 77, 0, 0, 7, 1, &all, 10},
        {"woven_high_cavlc_2refs", 100, 0, 1, 0, 2, &all, 10},
        {"mixed_main_cavlc", 77, 0, 0, 0, 1, &mixed, 5},
        {"mixed_high_cavlc_8x8_slices_2refs", 100, 0, 1, 5, 2, &mixed, 5},
        {"still_one_field_changes_main_cavlc", 77, 0, 0, 0, 1, &still, 50},
        {"woven_main_cabac", 77, 1, 0, 0, 1, &all, 10},
        {"woven_high_cabac_8x8", 100, 1, 1, 0, 1, &all, 10},
        {"woven_high_cabac_4x4_only", 100, 1, 0, 0, 1, &all, 10},
        {"woven_main_cabac_slices", 77, 1, 0, 7, 1, &all, 10},
        {"woven_main_cabac_2refs", 77, 1, 0, 0, 2, &all, 10},
        {"woven_high_cabac_8x8_slices_2refs", 100, 1, 1, 5, 2, &all, 10},
        {"mixed_main_cabac", 77, 1, 0, 0, 1, &mixed, 5},
        {"mixed_high_cabac_8x8_slices_2refs", 100, 1, 1, 5, 2, &mixed, 5},
        {"still_one_field_changes_main_cabac", 77, 1, 0, 0, 1, &still, 50},
        {"still_one_field_changes_high_cabac_8x8_2refs", 100, 1, 1, 0, 2, &still, 50},
        {"b1_temporal_woven_main_cavlc", 77, 0, 0, 0, 1, &all, 2, 1, 0, 0},
        {"b2_spatial_woven_main_cavlc_rd", 77, 0, 0, 0, 1, &all, 5, 2, 1, 1},
        {"b2_temporal_woven_high_cavlc_8x8_slices", 100, 0, 1, 7, 1, &all, 4, 2, 0, 0},
        {"b3_spatial_mixed_high_cavlc_8x8_2refs", 100, 0, 1, 0, 2, &mixed, 3, 3, 1, 0},
        {"b2_temporal_still_one_field_changes_main_cavlc", 77, 0, 0, 0, 1, &still, 10, 2, 0, 0},
        {"b1_spatial_woven_main_cabac", 77, 1, 0, 0, 1, &all, 2, 1, 1, 0},
        {"b2_temporal_woven_high_cabac_8x8_rd", 100, 1, 1, 0, 1, &all, 5, 2, 0, 1},
        {"b2_temporal_woven_high_cabac_8x8_slices", 100, 1, 1, 7, 1, &all, 5, 2, 0, 0},
        {"b2_spatial_woven_main_cabac_slices_2refs_rd", 77, 1, 0, 5, 2, &all, 5, 2, 1, 1},
        {"b3_temporal_mixed_main_cabac", 77, 1, 0, 0, 1, &mixed, 3, 3, 0, 0},
        {"b2_spatial_still_one_field_changes_high_cabac_8x8", 100, 1, 1, 0, 1, &still, 10, 2, 1, 0},
        // P field pairs that B pictures find as co-located pairs.
        {"b1_spatial_p_pairs_woven_main_cavlc", 77, 0, 0, 0, 1, &all, 2, 1, 1, 0, 6},
        {"b2_temporal_p_pairs_woven_main_cavlc", 77, 0, 0, 0, 1, &all, 2, 2, 0, 0, 6},
        {"b1_temporal_p_pairs_woven_high_cabac_8x8", 100, 1, 1, 0, 1, &all, 2, 1, 0, 0, 6},
        {"b2_spatial_p_pairs_woven_main_cabac", 77, 1, 0, 0, 1, &all, 2, 2, 1, 0, 6},
        {"b2_temporal_p_pairs_woven_main_cabac_2refs", 77, 1, 0, 0, 2, &all, 2, 2, 0, 0, 6},
        {"b1_temporal_p_pairs_still_one_field_changes_main_cavlc", 77, 0, 0, 0, 1, &still, 2, 1, 0,
         0, 30},
        {"b2_spatial_p_pairs_still_one_field_changes_high_cabac_8x8", 100, 1, 1, 0, 1, &still, 2, 2,
         1, 0, 30},
        // P field macroblocks in partitions and sub-partitions (quarter-sample
        // vectors, up to six reference fields), with and without the
        // rate-distortion decision; vector prediction and reference indices
        // across pairs of either kind.
        {"parts_woven_main_cavlc", 77, 0, 0, 0, 1, &all, 10, 0, 0, 0, 0, 0x7F, 0, 5},
        {"parts_woven_high_cavlc_8x8_3refs_rd", 100, 0, 1, 0, 3, &all, 10, 0, 0, 0, 0, 0x7F, 1, 5},
        {"parts_mixed_main_cavlc_slices_2refs", 77, 0, 0, 7, 2, &mixed, 5, 0, 0, 0, 0, 0x7F, 0, 2},
        {"parts_8x8_only_woven_main_cavlc_rd", 77, 0, 0, 0, 2, &all, 10, 0, 0, 0, 0, 0x0F, 1, 5},
        {"parts_woven_main_cabac_3refs", 77, 1, 0, 0, 3, &all, 10, 0, 0, 0, 0, 0x7F, 0, 5},
        {"parts_woven_high_cabac_8x8_rd", 100, 1, 1, 0, 1, &all, 10, 0, 0, 0, 0, 0x7F, 1, 5},
        {"parts_mixed_high_cabac_8x8_slices_2refs_rd", 100, 1, 1, 5, 2, &mixed, 5, 0, 0, 0, 0, 0x7F,
         1, 2},
        {"parts_still_one_field_changes_main_cabac_2refs", 77, 1, 0, 0, 2, &still, 50, 0, 0, 0, 0,
         0x7F, 1, 0},
        // P field pairs in partitions that B pictures find as co-located pairs.
        {"b2_spatial_p_parts_woven_main_cabac_rd", 77, 1, 0, 0, 1, &all, 2, 2, 1, 0, 6, 0x7F, 1, 0},
        {"b1_temporal_p_parts_woven_high_cavlc_8x8_2refs", 100, 0, 1, 0, 2, &all, 2, 1, 0, 0, 6,
         0x7F, 0, 0},
        // B field macroblocks searched 16x16 per list beside temporal direct
        // motion from co-located P field macroblocks in 8x8 partitions.
        {"b2_temporal_p_parts_woven_640x480_main_cabac", 77, 1, 0, 0, 1, &large, 2, 2, 0, 0, 6,
         0x7F, 0, 0, kLargeWidth, kLargeHeight},
        // B field macroblocks in partitions, each from list 0, list 1 or both,
        // and in 8x8 blocks that may be direct.
        {"b2_parts_spatial_woven_main_cavlc_2refs", 77, 0, 0, 0, 2, &all, 5, 2, 1, 0, 0, 0x7F, 0,
         1},
        {"b2_parts_temporal_woven_high_cabac_8x8_rd", 100, 1, 1, 0, 1, &all, 5, 2, 0, 1, 0, 0x7F, 1,
         1},
        {"b3_parts_spatial_mixed_main_cabac_slices_2refs", 77, 1, 0, 5, 2, &mixed, 3, 3, 1, 0, 0,
         0x7F, 0, 1},
        // Every pair (I, P and B) analysed in both forms in full, with and
        // without the rate-distortion decision.
        {"both_forms_woven_main_cavlc", 77, 0, 0, 0, 1, &all, 10, 0, 0, 0, 0, 0x7F, 0, 5, kWidth,
         kHeight, 0x80},
        {"both_forms_mixed_high_cabac_8x8_slices_2refs_rd", 100, 1, 1, 5, 2, &mixed, 5, 0, 0, 0, 0,
         0x7F, 1, 2, kWidth, kHeight, 0x80},
        {"both_forms_b2_spatial_woven_main_cabac_2refs", 77, 1, 0, 0, 2, &all, 5, 2, 1, 0, 0, 0x7F,
         0, 1, kWidth, kHeight, 0x80},
        {"both_forms_b2_temporal_woven_high_cavlc_8x8_2refs_rd", 100, 0, 1, 0, 2, &all, 5, 2, 0, 1,
         0, 0x7F, 1, 1, kWidth, kHeight, 0x80},
        {"both_forms_still_one_field_changes_main_cabac_rd", 77, 1, 0, 0, 1, &still, 50, 0, 0, 0, 0,
         0x7F, 1, 0, kWidth, kHeight, 0x80},
    };
    for (const auto& t : cases) {
        const int pairs = (t.width / 16) * (t.height / 32);
        orvh_enc_params p = media(t.width, t.height);
        p.profile_idc = t.profile;
        p.sym_mode = t.cabac;
        p.frext_transform8x8 = t.t8;
        p.error_resilience_enable = 0;
        p.interlace_mode = 3;
        p.me_max_refs = t.refs;
        p.gop_bframes = t.bframes;
        p.direct_mode = t.spatial;
        p.rd_enable_b = t.rd_b;
        p.rd_enable_p = t.rd_p;
        p.me_subdiv = t.subdiv;
        p.high_compression_mode |= t.hc;
        if (t.slice_param) {
            p.slice_mode = 1;
            p.slice_param = t.slice_param;
        }
        // The records hold the last picture's pairs when the next is filled.
        codec_context* enc = nullptr;
        int p_field_mbs = 0, split_field_mbs = 0;
        int32_t counted = -1;  // the last coded picture whose records were counted
        const picture_source source = from_frames(*t.frames);
        const coded_stream cs = encode(
            p, kCount, nullptr, nullptr,
            [&](orvh_picture* pic, int w, int h, int n) {
                const mb_info* top = last_field_records(enc, 0);
                const mb_info* bottom = last_field_records(enc, 1);
                if (n > 1 && top && bottom && enc->slice.slice_type == 1 &&
                    enc->enc->last_coded_number != counted) {
                    counted = enc->enc->last_coded_number;
                    for (int k = 0; k < pairs; ++k)
                        for (const mb_info* m : {&top[k], &bottom[k]}) {
                            p_field_mbs += m->field_mb && !m->intra ? 1 : 0;
                            split_field_mbs +=
                                m->field_mb && !m->intra && !m->skip && m->part_shape ? 1 : 0;
                        }
                }
                source(pic, w, h, n);
            },
            [&](codec_context* c) { enc = c; });
        const std::string name = std::string("mbaff_p_field_pairs_") + t.name;
        expect_decoders_agree(cs, name);
        // B pictures: as our decoder reads them (the encoder's records hold
        // whichever picture it coded last).
        int split_b_field_mbs = 0;
        const int inter_field_mbs =
            t.bframes ? decoded_inter_field_mbs_of_b(cs, pairs, &split_b_field_mbs) : p_field_mbs;
        EXPECT_GE(inter_field_mbs, t.min_inter_field_mbs) << name;
        if (t.bframes) {
            EXPECT_GE(decoded_inter_field_mbs_of_p(cs, pairs), t.min_p_field_mbs) << name;
        }
        EXPECT_GE(t.bframes ? split_b_field_mbs : split_field_mbs, t.min_split_field_mbs) << name;
    }
}

// Pairs of woven sources at one QP (top field from one frame of the test
// pattern, bottom field from the next). The luma pre-test alone decides by
// default: where the pattern moves little between the fields few pairs look
// combed; where it moves far, about twice as many. With every pair analysed
// in both forms (high_compression_mode 0x80) the cheaper form wins: far
// motion makes most P, B and I pairs field pairs, while progressive frames
// keep P, B and I pairs in frame form. CABAC, the
// rate-distortion decision, spatial and temporal direct. Both decoders show
// the reconstruction.
TEST(EncoderPictures, FieldPairsOfPredictedPicturesFollowTheMotionBetweenFields) {
    constexpr int kWidth = 640, kHeight = 480, kCount = 6;
    constexpr int kPairs = (kWidth / 16) * (kHeight / 32);
    struct {
        const char* name;
        int rate;
        int min_percent, max_percent;  // field pairs among the pairs counted
        int hc_flags;
        int cabac;
        int bframes = 0, spatial = 0;
        int intra = 0;  // every picture intra: the I pairs are counted
        int rd = 0;     // the rate-distortion decision of the slice type counted
        int refs = 1;
        int progressive = 0;  // the pattern's frames as they are, not woven
    } cases[] = {
        {"little_motion", 60, 0, 10, 0, 0},
        {"large_motion", 10, 6, 100, 0, 0},
        // Both forms analysed in full for every pair, whatever the luma test
        // says.
        {"little_motion_both_forms", 60, 0, 25, 0x80, 0},
        {"large_motion_both_forms", 10, 6, 100, 0x80, 0},
        {"little_motion_cabac", 60, 0, 10, 0, 1},
        {"large_motion_cabac", 10, 6, 100, 0, 1},
        {"b_little_motion", 60, 0, 10, 0, 0, 2, 0},
        {"b_large_motion_temporal", 10, 6, 100, 0, 0, 2, 0},
        {"b_large_motion_spatial_both_forms", 10, 6, 100, 0x80, 0, 1, 1},
        {"b_little_motion_cabac", 60, 0, 10, 0, 1, 2, 1},
        {"b_large_motion_cabac_temporal", 10, 6, 100, 0, 1, 2, 0},
        // Both forms analysed in full: with the rate-distortion decision, in
        // CABAC slices, in I pictures.
        {"large_motion_both_forms_rd", 10, 40, 100, 0x80, 0, 0, 0, 0, 1},
        {"large_motion_both_forms_cabac_rd", 10, 40, 100, 0x80, 1, 0, 0, 0, 1},
        {"large_motion_both_forms_cabac", 10, 40, 100, 0x80, 1},
        {"b_large_motion_temporal_both_forms_cabac_rd_2refs", 10, 40, 100, 0x80, 1, 2, 0, 0, 1, 2},
        {"b_large_motion_spatial_both_forms_2refs", 10, 40, 100, 0x80, 0, 2, 1, 0, 0, 2},
        {"b_large_motion_spatial_both_forms_rd_2refs", 10, 40, 100, 0x80, 0, 2, 1, 0, 1, 2},
        {"i_large_motion", 10, 6, 100, 0, 0, 0, 0, 1},
        {"i_large_motion_both_forms", 10, 20, 100, 0x80, 0, 0, 0, 1},
        {"i_large_motion_both_forms_cabac_rd", 10, 30, 100, 0x80, 1, 0, 0, 1, 1},
        // Progressive frames: every form analysed, frame pairs win.
        {"progressive_both_forms", 10, 0, 2, 0x80, 0, 0, 0, 0, 0, 1, 1},
        {"progressive_both_forms_cabac_rd", 10, 0, 2, 0x80, 1, 0, 0, 0, 1, 1, 1},
        {"b_progressive_both_forms_2refs", 10, 0, 2, 0x80, 1, 2, 1, 0, 0, 2, 1},
        {"b_progressive_both_forms_rd_2refs", 10, 0, 2, 0x80, 0, 2, 0, 0, 1, 2, 1},
        {"i_progressive_both_forms", 10, 0, 10, 0x80, 0, 0, 0, 1, 0, 1, 1},
        {"i_progressive_both_forms_cabac_rd", 10, 0, 10, 0x80, 1, 0, 0, 1, 1, 1, 1},
    };
    for (const auto& t : cases) {
        const std::vector<uint8_t> frames = lavfi_frames(
            "testsrc2=size=640x480:rate=" + std::to_string(t.rate), kWidth, kHeight, 2 * kCount);
        ASSERT_FALSE(frames.empty());
        const std::vector<uint8_t> woven =
            weave(frames, kWidth, kHeight, [](int, int) { return true; });
        orvh_enc_params p = media(kWidth, kHeight);
        p.profile_idc = 77;
        p.sym_mode = t.cabac;
        p.error_resilience_enable = 0;
        p.interlace_mode = 3;
        p.rc_type = 0;
        p.rc_qp_intra = 30;
        p.rc_qp_delta_p = 0;
        p.rc_qp_delta_b = 0;
        p.high_compression_mode = t.hc_flags;
        p.gop_bframes = t.bframes;
        p.direct_mode = t.spatial;
        if (t.intra) p.gop_keyframes = 1;
        if (t.refs > 1) p.me_max_refs = t.refs;
        if (t.rd) (t.intra ? p.rd_enable_i : t.bframes ? p.rd_enable_b : p.rd_enable_p) = 1;
        const int kind = t.intra ? 0 : t.bframes ? 2 : 1;
        // The records hold the last picture's pairs when the next is filled.
        codec_context* enc = nullptr;
        int field_pairs = 0, pairs = 0;
        const picture_source source = from_frames(t.progressive ? frames : woven);
        const coded_stream cs = encode(
            p, kCount, nullptr, nullptr,
            [&](orvh_picture* pic, int w, int h, int n) {
                const mb_info* top = last_field_records(enc, 0);
                // The pictures of the kind whose pairs are counted.
                if (n > 1 && top && enc->slice.slice_type == kind) {
                    for (int k = 0; k < kPairs; ++k) field_pairs += top[k].field_mb ? 1 : 0;
                    pairs += kPairs;
                }
                source(pic, w, h, n);
            },
            [&](codec_context* c) { enc = c; });
        const std::string name = std::string("mbaff_p_pairs_") + t.name;
        expect_decoders_agree(cs, name);
        ASSERT_GT(pairs, 0) << name;
        const int percent = 100 * field_pairs / pairs;
        std::printf("%s: %d %% field pairs\n", name.c_str(), percent);
        EXPECT_GE(percent, t.min_percent) << name;
        EXPECT_LE(percent, t.max_percent) << name;
    }
}

// A band of one pair row, across the picture, cuts to new content in one
// picture of a still sequence; nothing before it predicts the band. Its
// rows look combed, so the luma pre-test alone (the default) makes the band
// field pairs. Analysed in both forms (high_compression_mode 0x80) its pairs
// are costed as intra in both, and the stream is no larger than with the
// pre-test: rows that alternate between two levels are each flat, predicted
// from the left they cost about as much in frame form as in field form
// (either may win); rows that carry a pattern along the line, a different
// one in each field, predict only within their field: the band takes field
// pairs. Both decoders show the reconstruction.
TEST(EncoderPictures, PredictedPairsCutToNewContentFollowTheCheaperIntraForm) {
    constexpr int kWidth = 176, kHeight = 160, kCount = 6, kCut = 3, kBandRow = 2;
    constexpr int kWidthMbs = kWidth / 16;
    const std::vector<uint8_t> still =
        lavfi_frames("testsrc2=size=176x160:rate=30", kWidth, kHeight, 1);
    ASSERT_FALSE(still.empty());
    const size_t size = size_t(kWidth) * kHeight * 3 / 2;
    struct {
        const char* name;
        uint8_t (*luma)(int x, int y);  // the band's samples, y its line
        int min_field, max_field;       // field pairs of the band past column 0, both forms
    } cases[] = {
        {"flat_rows_of_two_levels", [](int, int y) -> uint8_t { return y % 2 ? 190 : 60; }, 0,
         kWidthMbs - 1},
        {"a_pattern_per_field",
         [](int x, int y) -> uint8_t {
             return static_cast<uint8_t>(y % 2 ? 40 + (x * 37) % 160 : 200 - (x * 53) % 150);
         },
         kWidthMbs - 2, kWidthMbs - 1},
    };
    for (const auto& t : cases) {
        std::vector<uint8_t> frames(size * kCount);
        for (int n = 0; n < kCount; ++n) {
            uint8_t* f = frames.data() + size * n;
            std::memcpy(f, still.data(), size);
            if (n < kCut) continue;
            for (int y = 32 * kBandRow; y < 32 * kBandRow + 32; ++y)
                for (int x = 0; x < kWidth; ++x) f[y * kWidth + x] = t.luma(x, y);
            for (int plane = 0; plane < 2; ++plane)
                for (int y = 16 * kBandRow; y < 16 * kBandRow + 16; ++y)
                    std::memset(f + size_t(kWidth) * kHeight * (4 + plane) / 4 + y * (kWidth / 2),
                                128, kWidth / 2);
        }
        size_t pretest_bytes[2] = {};
        for (int run = 0; run < 4; ++run) {
            const int cabac = run & 1, both = run >> 1;
            orvh_enc_params p = media(kWidth, kHeight);
            p.profile_idc = 77;
            p.sym_mode = cabac;
            p.high_compression_mode = both ? 0x80 : 0;
            p.error_resilience_enable = 0;
            p.interlace_mode = 3;
            p.rc_type = 0;
            p.rc_qp_intra = 28;
            p.rc_qp_delta_p = 0;
            // The records hold the last picture's pairs when the next is filled.
            codec_context* enc = nullptr;
            int field_pairs = -1;
            const picture_source source = from_frames(frames);
            const coded_stream cs = encode(
                p, kCount, nullptr, nullptr,
                [&](orvh_picture* pic, int w, int h, int n) {
                    const mb_info* top = last_field_records(enc, 0);
                    if (n == kCut + 1 && top) {
                        field_pairs = 0;
                        for (int px = 1; px < kWidthMbs; ++px)
                            field_pairs += top[kBandRow * kWidthMbs + px].field_mb ? 1 : 0;
                    }
                    source(pic, w, h, n);
                },
                [&](codec_context* c) { enc = c; });
            const std::string name = std::string("mbaff_p_cut_") + t.name +
                                     (cabac ? "_cabac" : "_cavlc") + (both ? "_both_forms" : "");
            expect_decoders_agree(cs, name);
            size_t bytes = 0;
            for (const orvh_coded_slice& n : cs.nal_info) bytes += size_t(n.length);
            // The cheaper form per pair makes the stream no larger.
            if (both) {
                EXPECT_LE(bytes, pretest_bytes[cabac]) << name;
            } else {
                pretest_bytes[cabac] = bytes;
            }
            EXPECT_GE(field_pairs, both ? t.min_field : kWidthMbs - 1) << name;
            EXPECT_LE(field_pairs, both ? t.max_field : kWidthMbs - 1) << name;
        }
    }
}

// A fade-in from black (ffmpeg's fade filter over its test pattern) at one
// QP: explicit weights make P and B pictures cheaper, and both decoders show
// the reconstruction.
TEST(EncoderWeightedPrediction, FadeTakesFewerBitsAtEqualQp) {
    const int w = 176, h = 144, count = 24;
    const std::vector<uint8_t> frames = lavfi_frames(
        "testsrc2=size=176x144:rate=15,fade=in:0:" + std::to_string(count), w, h, count);
    ASSERT_EQ(frames.size(), size_t(w) * h * 3 / 2 * count);
    const picture_source fade = from_frames(frames);
    const orvh_enc_frame_opts fixed{-1, -1, 30};
    for (const auto& [name, bframes, cabac] :
         std::vector<std::tuple<const char*, int, int>>{{"p_cavlc", 0, 0}, {"b2_cabac", 2, 1}}) {
        size_t bytes[2] = {};
        for (int weighted : {0, 1}) {
            orvh_enc_params p = media(w, h);
            p.profile_idc = 77;
            p.sym_mode = cabac;
            p.error_resilience_enable = 0;
            p.gop_bframes = bframes;
            p.rc_type = 0;
            p.wp_enable_p = p.wp_enable_b = weighted;
            const coded_stream cs = encode(
                p, count, [&](int) { return &fixed; }, nullptr, fade);
            expect_decoders_agree(cs, std::string(name) + (weighted ? "_weighted" : ""));
            bytes[weighted] = cs.annexb.size();
        }
        EXPECT_LT(bytes[1] * 20, bytes[0] * 17) << name << ": " << bytes[1] << " vs " << bytes[0];
    }
}

// Weights go only into the pictures rate control calls fades: a fade-in
// carries them (also with three references, CAVLC and temporal direct),
// while the moving pattern brightened one level a picture, whose means alone
// would ask for offsets, carries none.
TEST(EncoderWeightedPrediction, WeightsOnlyInFades) {
    const int w = 176, h = 144, count = 10;
    const std::vector<uint8_t> frames = lavfi_frames(
        "testsrc2=size=176x144:rate=15,fade=in:0:" + std::to_string(count), w, h, count);
    ASSERT_EQ(frames.size(), size_t(w) * h * 3 / 2 * count);
    const picture_source fade = from_frames(frames);
    const picture_source brighter = [](orvh_picture* pic, int pw, int ph, int n) {
        fill_picture(pic, pw, ph, n);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                uint8_t& v = pic->y[y * pic->luma_stride + x];
                v = static_cast<uint8_t>(std::min(v + n, 255));
            }
    };
    const orvh_enc_frame_opts fixed{-1, -1, 30};
    for (const auto& [name, source, refs, cabac, weighted_expected] :
         std::vector<std::tuple<const char*, picture_source, int, int, bool>>{
             {"fade", fade, 1, 1, true},
             {"fade_refs3_cavlc", fade, 3, 0, true},
             {"brighter", brighter, 1, 1, false}}) {
        orvh_enc_params p = media(w, h);
        p.profile_idc = 77;
        p.sym_mode = cabac;
        p.me_max_refs = refs;
        p.direct_mode = cabac;  // spatial with CABAC, temporal with CAVLC
        p.error_resilience_enable = 0;
        p.gop_bframes = 2;
        p.rc_type = 0;
        p.wp_enable_p = p.wp_enable_b = 1;
        const coded_stream cs = encode(
            p, count, [&](int) { return &fixed; }, nullptr, source);
        expect_decoders_agree(cs, std::string("weights_") + name);
        codec_oracle::TempDir dir;
        const std::string file = dir.file(std::string(name) + ".264");
        {
            std::ofstream f(file, std::ios::binary);
            f.write(reinterpret_cast<const char*>(cs.annexb.data()),
                    static_cast<std::streamsize>(cs.annexb.size()));
        }
        std::vector<codec_oracle::TraceSection> trace;
        ASSERT_TRUE(codec_oracle::trace_headers(file, &trace, dir.path()));
        int weighted = 0;
        for (const auto& section : trace) {
            if (section.title.find("Slice Header") == std::string::npos) continue;
            bool any = false;
            for (const auto& [element, value] : section.elements)
                any |= element.rfind("luma_weight_l", 0) == 0 && value != 0;
            weighted += any ? 1 : 0;
        }
        if (weighted_expected)
            EXPECT_GE(weighted, count / 2) << name;
        else
            EXPECT_EQ(weighted, 0) << name;
    }
}

// A byte budget: every slice NAL unit stays within it unless it holds a
// single macroblock.
TEST(EncoderSlices, ByteBudgetKeepsNalUnitsWithinIt) {
    const int budget = 300;
    const orvh_enc_params p = with(media(176, 144), [](orvh_enc_params& q) {
        q.slice_mode = 2;
        q.slice_param = budget;
    });
    const coded_stream cs = encode(p, 12);
    int slices = 0;
    for (size_t i = 0; i < cs.nal_info.size(); ++i) {
        const orvh_coded_slice& s = cs.nal_info[i];
        if (s.last_in_picture < 0) continue;
        ++slices;
        if (s.info[ENC_INFO_MB_COUNT] > 1) {
            EXPECT_LE(cs.nal_sizes[i], budget) << i;
        }
    }
    EXPECT_GT(slices, 12);
    expect_decoders_agree(cs, "slice_budget");
}

// An IDR picture on request: frame_num 0, and the decoders restart there.
TEST(EncoderPictures, IdrOnRequest) {
    const orvh_enc_frame_opts idr{2, 1, -1};
    const coded_stream cs =
        encode(media(176, 144), 20, [&](int n) { return n == 7 ? &idr : nullptr; });
    int idr_pictures = 0;
    for (const orvh_coded_slice& s : cs.nal_info) {
        if (s.last_in_picture < 0 || !s.info[ENC_INFO_IDR]) continue;
        EXPECT_EQ(s.info[ENC_INFO_FRAME_NUM], 0);
        EXPECT_EQ(s.info[ENC_INFO_SLICE_TYPE], 2);
        ++idr_pictures;
    }
    EXPECT_EQ(idr_pictures, 2);
    expect_decoders_agree(cs, "idr_request");
    // As ffmpeg reads the slice headers: the eighth picture restarts the
    // picture order count and frame_num.
    codec_oracle::TempDir dir;
    const std::string file = dir.file("idr.264");
    {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(cs.annexb.data()),
                static_cast<std::streamsize>(cs.annexb.size()));
    }
    std::vector<codec_oracle::TraceSection> trace;
    ASSERT_TRUE(codec_oracle::trace_headers(file, &trace, dir.path()));
    std::vector<std::pair<int64_t, int64_t>> order;  // (frame_num, pic_order_cnt_lsb)
    for (const auto& section : trace) {
        if (section.title.find("Slice Header") == std::string::npos) continue;
        int64_t frame_num = -1, poc = -1;
        for (const auto& [name, value] : section.elements) {
            if (name == "frame_num") frame_num = value;
            if (name == "pic_order_cnt_lsb") poc = value;
        }
        order.emplace_back(frame_num, poc);
    }
    ASSERT_EQ(order.size(), 20u);
    EXPECT_EQ(order[6], std::make_pair(int64_t{6}, int64_t{12}));
    EXPECT_EQ(order[7], std::make_pair(int64_t{0}, int64_t{0}));
    EXPECT_EQ(order[8], std::make_pair(int64_t{1}, int64_t{2}));
}

// Slice groups (ffmpeg has none): our decoder shows the reconstruction.
TEST(EncoderSlices, SliceGroupsDecodeInOurDecoder) {
    struct group_case {
        int type, groups, slice_mode, slice_param;
    };
    for (const group_case& c : std::vector<group_case>{
             {0, 2, 0, 0}, {0, 3, 1, 10}, {1, 2, 0, 0}, {1, 4, 1, 7}, {1, 2, 2, 200}}) {
        orvh_enc_params p = media(176, 144);
        p.fmo_num_slice_groups = c.groups;
        p.fmo_type = c.type;
        p.fmo_type0_mb_lines_in_group_run = 2;
        p.fmo_internal_group_slice_mode = c.slice_mode;
        p.fmo_internal_group_slice_param = c.slice_param;
        const coded_stream cs = encode(p, 12);
        std::vector<uint8_t> ours;
        EXPECT_TRUE(h264dec_decode(cs.annexb, &ours)) << c.type << "/" << c.groups;
        EXPECT_TRUE(ours == cs.display_order()) << c.type << "/" << c.groups << "/" << c.slice_mode;
        EXPECT_GE(count_slices(cs, [](const orvh_coded_slice&) { return true; }), 12 * c.groups);
    }
}

// The (payload type, size) of the messages of each SEI NAL unit of a stream.
std::vector<std::vector<std::pair<int, int>>> sei_messages(const coded_stream& cs) {
    std::vector<std::vector<std::pair<int, int>>> out;
    for (const codec_oracle::Bytes& u : codec_oracle::split_annexb_reference(cs.annexb)) {
        if ((u[0] & 0x1F) != 6) continue;
        std::vector<uint8_t> rbsp;
        for (size_t i = 1; i < u.size(); ++i) {
            if (i >= 3 && u[i] == 3 && u[i - 1] == 0 && u[i - 2] == 0) continue;
            rbsp.push_back(u[i]);
        }
        std::vector<std::pair<int, int>> messages;
        size_t i = 0;
        while (i + 1 < rbsp.size() && rbsp[i] != 0x80) {
            int type = 0, size = 0;
            while (rbsp[i] == 0xFF) type += rbsp[i++];
            type += rbsp[i++];
            while (rbsp[i] == 0xFF) size += rbsp[i++];
            size += rbsp[i++];
            messages.emplace_back(type, size);
            i += size_t(size);
        }
        out.push_back(messages);
    }
    return out;
}

// SEI messages of a picture: user data and frame packing attached by the
// caller, captions from its caption words. ffmpeg decodes the stream; our
// decoder hands the captions back with the picture.
TEST(EncoderSei, CallerMessagesAndCaptions) {
    orvh_enc_params p = media(176, 144);
    codec_context* enc = nullptr;
    ASSERT_EQ(orvh_enc_open(&enc, &p), 0);
    std::vector<uint8_t> user(20);
    for (size_t i = 0; i < user.size(); ++i) user[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t packing[28] = {};
    packing[5] = 3;   // side by side
    packing[18] = 0;  // reserved byte
    coded_stream cs;
    caption_words sent{};
    for (int n = 0; n < 3; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        ASSERT_NE(pic, nullptr);
        fill_picture(pic, 176, 144, n);
        if (n == 1) {
            EXPECT_EQ(orvh_enc_add_sei(enc, pic, 5, user.data(), 20), 0);
            EXPECT_EQ(orvh_enc_add_sei(enc, pic, 45, packing, 28), 0);
            EXPECT_EQ(orvh_enc_add_sei(enc, pic, 5, user.data(), 15), ENC_ERR_BAD_ARGUMENT);
            EXPECT_EQ(orvh_enc_add_sei(enc, pic, 1, user.data(), 20), ENC_ERR_BAD_ARGUMENT);
            auto* c = reinterpret_cast<caption_words*>(pic->caption);
            c->count = ENC_MAX_CAPTIONS + 1;
            EXPECT_EQ(orvh_enc_set_frame(enc, pic, nullptr), ENC_ERR_BAD_ARGUMENT);
            c->count = 2;
            c->entries[0][0] = 1;
            c->entries[0][1] = 0;
            c->entries[0][2] = 0x14;
            c->entries[0][3] = 0x2c;
            c->entries[1][0] = 1;
            c->entries[1][1] = 1;
            c->entries[1][2] = 0x80;
            c->entries[1][3] = 0x80;
            sent = *c;
        }
        ASSERT_EQ(orvh_enc_set_frame(enc, pic, nullptr), 0);
        take_slices(enc, 176, 144, &cs);
    }
    orvh_enc_close(enc);
    // The SEI NAL unit: 5, 4 and 45 in this order, with their sizes (frame
    // packing with grid positions: 48 bits).
    const auto units = sei_messages(cs);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0],
              (std::vector<std::pair<int, int>>{{5, 20}, {4, (88 + 24 * 2) / 8}, {45, 48 / 8}}));
    expect_decoders_agree(cs, "sei");
    // Our decoder's picture carries the captions.
    codec_context* dec = orvh_dec_open_default();
    ASSERT_NE(dec, nullptr);
    orvh_dec_feed(dec, cs.annexb.data(), static_cast<int32_t>(cs.annexb.size()),
                  ORVH_FEED_ANNEXB_END);
    orvh_dec_set_eos(dec, 1);
    bool found = false;
    for (int k = 0; k < 10; ++k) {
        orvh_picture pic{};
        if (orvh_dec_decode_frame(dec, &pic) <= 0 || !pic.y) continue;
        const auto* got = reinterpret_cast<const caption_words*>(pic.caption);
        if (got->count == 0) continue;
        found = true;
        EXPECT_EQ(got->country, 181);
        EXPECT_EQ(got->provider, 49);
        EXPECT_EQ(got->count, 2);
        EXPECT_EQ(std::memcmp(got->entries, sent.entries, 8), 0);
    }
    EXPECT_TRUE(found);
    orvh_dec_close(dec);
}

// With picture timing on: a buffering period with every I picture's timing,
// timing alone on the others; both decoders accept them.
TEST(EncoderSei, TimingMessages) {
    orvh_enc_params p = media(176, 144);
    p.sei_pic_timing_flag = 1;
    p.gop_keyframes = 5;
    const coded_stream cs = encode(p, 8);
    const auto units = sei_messages(cs);
    ASSERT_EQ(units.size(), 8u);
    for (size_t n = 0; n < units.size(); ++n) {
        std::vector<int> types;
        for (const auto& m : units[n]) types.push_back(m.first);
        const std::vector<int> with_period = {0, 1}, alone = {1};
        EXPECT_EQ(types, n % 5 == 0 ? with_period : alone) << n;
    }
    expect_decoders_agree(cs, "timing");
    // The buffering periods as ffmpeg reads them: the first with the reset
    // delays, later ones moved as the hypothetical decoder's buffer filled,
    // delay plus offset unchanged.
    codec_oracle::TempDir dir;
    const std::string file = dir.file("timing.264");
    {
        std::ofstream f(file, std::ios::binary);
        f.write(reinterpret_cast<const char*>(cs.annexb.data()),
                static_cast<std::streamsize>(cs.annexb.size()));
    }
    std::vector<codec_oracle::TraceSection> trace;
    ASSERT_TRUE(codec_oracle::trace_headers(file, &trace, dir.path()));
    std::vector<std::pair<int64_t, int64_t>> periods;
    for (const auto& section : trace)
        for (const auto& [name, value] : section.elements) {
            if (name.rfind("initial_cpb_removal_delay[", 0) == 0) periods.push_back({value, 0});
            if (name.rfind("initial_cpb_removal_delay_offset[", 0) == 0 && !periods.empty())
                periods.back().second = value;
        }
    ASSERT_EQ(periods.size(), 2u);
    EXPECT_EQ(periods[0].first & 1, 1);
    EXPECT_LE(periods[1].first, periods[0].first);
    EXPECT_GT(periods[1].first, 0);
    EXPECT_EQ(periods[1].first + periods[1].second, periods[0].first + periods[0].second);
}

// What our decoder reads of every macroblock of every picture, in coding
// order (pictures without B slices): whether it is intra, and its QP.
struct decoded_mb {
    bool intra;
    int qp;
};
std::vector<std::vector<decoded_mb>> decoded_macroblocks(const coded_stream& cs, int mbs) {
    std::vector<std::vector<decoded_mb>> pictures;
    walk_decoded_pictures(cs, [&](const codec_context& dec) {
        // The picture just decoded: the latest in display order.
        const codec_picture* latest = nullptr;
        for (int k = 0; k < dec.dpb.num_all_pictures; ++k) {
            const codec_picture* p = dec.dpb.all_pictures[k];
            if (p->mb_array && (!latest || p->poc > latest->poc)) latest = p;
        }
        EXPECT_NE(latest, nullptr);
        if (!latest) return false;
        std::vector<decoded_mb>& mb = pictures.emplace_back();
        for (int m = 0; m < mbs; ++m)
            mb.push_back({latest->mb_array[m].intra != 0, latest->mb_array[m].mb_qp});
        return true;
    });
    return pictures;
}

// Macroblocks that error resilience refreshes with an intra decision are
// coded no coarser than QP 37; below that cap every macroblock keeps the
// picture's QP. Pictures at a fixed QP, the call settings with the
// rate-distortion decision, QPs as our decoder reads them.
TEST(EncoderPictures, RefreshedIntraMacroblocksCappedAtQp37) {
    constexpr int kW = 176, kH = 144, kMbs = (kW / 16) * (kH / 16), kCount = 24;
    for (const auto& [qp, rd] : std::vector<std::pair<int, int>>{{45, 2}, {44, 1}, {36, 2}}) {
        SCOPED_TRACE("qp " + std::to_string(qp) + " rd " + std::to_string(rd));
        orvh_enc_params p = media(kW, kH);
        p.rd_enable_i = p.rd_enable_p = rd;
        p.rc_type = 0;
        const orvh_enc_frame_opts fixed{-1, -1, qp};
        const coded_stream cs = encode(p, kCount, [&](int) { return &fixed; });
        expect_decoders_agree(cs, "refresh_cap_qp" + std::to_string(qp));
        const auto pictures = decoded_macroblocks(cs, kMbs);
        ASSERT_EQ(pictures.size(), size_t(kCount));
        std::map<int, int> intra_qps, inter_qps;
        for (size_t n = 1; n < pictures.size(); ++n)
            for (const decoded_mb& mb : pictures[n]) ++(mb.intra ? intra_qps : inter_qps)[mb.qp];
        std::string seen;
        for (const auto& [q, count] : intra_qps)
            seen += " " + std::to_string(q) + "x" + std::to_string(count);
        if (qp > 37) {
            // Intra at the picture's QP or capped; inter macroblocks without
            // a QP change of their own inherit either.
            for (const auto& [q, count] : intra_qps) EXPECT_TRUE(q == qp || q == 37) << seen;
            for (const auto& [q, count] : inter_qps) EXPECT_TRUE(q == qp || q == 37) << q;
            EXPECT_GT(intra_qps[37], 0) << seen;
        } else {
            for (const auto& [q, count] : intra_qps) EXPECT_EQ(q, qp) << seen;
            for (const auto& [q, count] : inter_qps) EXPECT_EQ(q, qp);
        }
    }
}

// The intra macroblocks of the B pictures as ffmpeg's macroblock-type log
// shows them: Intra 16x16 ("I") and Intra NxN ("i") counts.
std::pair<int, int> intra_in_b_pictures(const coded_stream& cs) {
    std::pair<int, int> counts{0, 0};
    codec_oracle::TempDir dir;
    const std::string in = dir.file("b.264"), log = dir.file("types.txt");
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(cs.annexb.data()),
                static_cast<std::streamsize>(cs.annexb.size()));
    }
    EXPECT_TRUE(codec_oracle::run(
        "ffmpeg -nostdin -threads 1 -debug mb_type -i " + in + " -f null -", log));
    std::istringstream lines(codec_oracle::read_text(log));
    bool in_b = false;
    for (std::string line; std::getline(lines, line);) {
        const size_t frame = line.find("New frame, type: ");
        if (frame != std::string::npos) {
            in_b = line.compare(frame + 17, 1, "B") == 0;
            continue;
        }
        const size_t body = line.find("] ");
        if (!in_b || line.rfind("[h264", 0) != 0 || body == std::string::npos) continue;
        std::istringstream types(line.substr(body + 2));
        for (std::string t; types >> t;)
            if (t[0] == 'i' || t[0] == 'I') ++(t[0] == 'I' ? counts.first : counts.second);
    }
    return counts;
}

// Intra candidates of B macroblocks at the full decision (level 3): pictures
// nobody refers to (every B picture here) get them only when the flags ask
// for the intra check (0x8), and then both sizes are searched whatever the
// flags say of Intra 4x4 (0x20). The source flashes a patch of fine texture
// into the pictures at the first B position only, which no reference can
// predict.
TEST(EncoderPictures, IntraInBPicturesAtTheFullDecision) {
    const picture_source flash = [](orvh_picture* pic, int w, int h, int n) {
        fill_picture(pic, w, h, n);
        if (n % 3 != 1) return;
        for (int y = 32; y < 96; ++y)
            for (int x = 48; x < 128; ++x)
                pic->y[y * pic->luma_stride + x] =
                    static_cast<uint8_t>(((x + 2 * y) / 3) % 4 < 2 ? 40 + x : 220 - y);
    };
    struct intra_case {
        const char* name;
        int profile, cabac, rd_ip, flags;
        bool intra;  // intra macroblocks expected in B pictures
    };
    static const intra_case kCases[] = {
        {"high_cabac_no_check", 100, 1, 2, 0x20, false},
        {"main_cavlc_no_check", 77, 0, 2, 0, false},
        {"high_cabac_check", 100, 1, 2, 0x28, true},
        {"main_cavlc_check", 77, 0, 2, 0x08, true},
        {"main_cavlc_check_without_4x4_flag", 77, 0, 0, 0x08, true},
    };
    for (const intra_case& c : kCases) {
        SCOPED_TRACE(c.name);
        orvh_enc_params p = media(176, 144);
        p.profile_idc = c.profile;
        p.sym_mode = c.cabac;
        p.frext_transform8x8 = 0;
        p.error_resilience_enable = 0;
        p.rc_type = 0;
        p.gop_bframes = 2;
        p.me_subdiv = 0x7F;
        p.rd_enable_i = p.rd_enable_p = c.rd_ip;
        p.rd_enable_b = 3;
        p.high_compression_mode = c.flags;
        for (int qp : {26, 38}) {
            SCOPED_TRACE("qp " + std::to_string(qp));
            const orvh_enc_frame_opts fixed{-1, -1, qp};
            const coded_stream cs = encode(
                p, 12, [&](int) { return &fixed; }, nullptr, flash);
            expect_decoders_agree(cs, std::string("rdb3_intra_") + c.name);
            const auto [i16, inxn] = intra_in_b_pictures(cs);
            if (c.intra) {
                EXPECT_GT(i16 + inxn, 0);
                EXPECT_GT(inxn, 0) << "Intra 4x4 never chosen";
            } else {
                EXPECT_EQ(i16 + inxn, 0);
            }
        }
    }
}

// The two-partition inter macroblocks (16x8, 8x16) of the B pictures whose
// first list-0 or list-1 picture is an I picture, as our decoder reads them:
// per macroblock the direction of each partition (0 list 0, 1 list 1, 2 both).
// The B pictures are not references, so their records stay in the decoder's
// slice context until the next picture.
struct pair_directions {
    int first, second;
};
std::vector<pair_directions> partitions_beside_intra_references(const coded_stream& cs, int mbs) {
    std::vector<pair_directions> found;
    walk_decoded_pictures(cs, [&](const codec_context& dec) {
        const slice_context& s = dec.slice;
        if (s.slice_type != 2 || s.num_ref_l0 <= 0 || s.num_ref_l1 <= 0 || !s.mb_array) return true;
        const auto intra = [&](int list) {
            const codec_picture* first = s.ref_list[list] ? s.ref_list[list][0] : nullptr;
            return first && first->slice_type == 2;
        };
        if (!intra(0) && !intra(1)) return true;
        const auto direction = [](const mb_info& mb, int k8) {
            return mb.ref_idx_l0[k8] >= 0 && mb.ref_idx_l1[k8] >= 0 ? 2 : mb.ref_idx_l1[k8] >= 0;
        };
        for (int m = 0; m < mbs; ++m) {
            const mb_info& mb = s.mb_array[m];
            if (mb.intra || mb.skip || mb.direct || mb.mb_class != 0) continue;
            if (mb.part_shape != 1 && mb.part_shape != 2) continue;
            found.push_back({direction(mb, 0), direction(mb, mb.part_shape == 1 ? 2 : 1)});
        }
        return true;
    });
    return found;
}

// The full decision of B macroblocks beside an I picture: one list alone
// predicts poorly there, so the 16x8 and 8x16 candidates take both lists in
// both partitions, whatever pair the search chose. Keyframes every few
// pictures make I pictures the first of list 0 or list 1 for many B
// pictures; both entropy coders, both direct modes, one and two B pictures.
TEST(EncoderPictures, PartitionsBesideIntraReferencesPredictFromBothLists) {
    struct bi_case {
        const char* name;
        int cabac, direct, bframes, keyframes, qp;
    };
    static const bi_case kCases[] = {
        {"cavlc_spatial_b1", 0, 1, 1, 4, 30},
        {"cabac_temporal_b2", 1, 0, 2, 6, 26},
        {"cabac_spatial_b2_qp34", 1, 1, 2, 6, 34},
    };
    // Bands 8 rows high (or, past x 96, columns 8 wide) of texture moving
    // the other way than their neighbours: two-partition motion.
    const picture_source bands = [](orvh_picture* pic, int w, int h, int n) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int band = x < 96 ? y / 8 : x / 8;
                const double u = x + (band % 2 ? 3.0 : -2.0) * n, v = y + (band % 2 ? 0 : 1.0) * n;
                const double value =
                    128 + 45 * std::sin(u / 4.0) * std::cos(v / 5.0) + 30 * std::sin((u + v) / 7.0);
                pic->y[y * pic->luma_stride + x] =
                    static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
            }
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                pic->u[y * pic->chroma_stride + x] = static_cast<uint8_t>(110 + (x + n) % 40);
                pic->v[y * pic->chroma_stride + x] = static_cast<uint8_t>(140 - (y + 2 * n) % 50);
            }
    };
    for (const bi_case& c : kCases) {
        SCOPED_TRACE(c.name);
        orvh_enc_params p = media(176, 144);
        p.profile_idc = 100;
        p.sym_mode = c.cabac;
        p.frext_transform8x8 = 0;
        p.error_resilience_enable = 0;
        p.rc_type = 0;
        p.gop_bframes = c.bframes;
        p.gop_keyframes = c.keyframes;
        p.direct_mode = c.direct;
        p.me_subdiv = 0x7F;
        p.high_compression_mode = 0x20;
        p.rd_enable_i = p.rd_enable_p = 2;
        p.rd_enable_b = 3;
        const orvh_enc_frame_opts fixed{-1, -1, c.qp};
        const coded_stream cs = encode(
            p, 14, [&](int) { return &fixed; }, nullptr, bands);
        expect_decoders_agree(cs, std::string("rdb3_intra_reference_") + c.name);
        const std::vector<pair_directions> pairs =
            partitions_beside_intra_references(cs, (176 / 16) * (144 / 16));
        EXPECT_GT(pairs.size(), 0u) << "no two-partition macroblock beside an I picture";
        int one_list = 0;
        for (const pair_directions& d : pairs) one_list += d.first != 2 || d.second != 2;
        EXPECT_EQ(one_list, 0) << "of " << pairs.size();
    }
}

// Intra candidates of P macroblocks at rate-distortion levels 1 and 2: a
// patch of fine diagonal texture from the top-left corner (blocks without
// neighbours above or left) flashes into every third picture, which no
// reference predicts, so its macroblocks go intra (Intra 4x4 searched with
// all nine modes per block, ranked by coding at level 1, beside Intra 8x8
// where the transform allows it) in pictures 1, 4, 7, ... Both decoders show the reconstruction.
TEST(EncoderPictures, IntraInPredictedPicturesAtTheRdLevels) {
    constexpr int kW = 176, kH = 144, kMbs = (kW / 16) * (kH / 16), kCount = 10;
    const picture_source flash = [](orvh_picture* pic, int w, int h, int n) {
        fill_picture(pic, w, h, n);
        if (n % 3 != 1) return;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 112; ++x)
                pic->y[y * pic->luma_stride + x] =
                    static_cast<uint8_t>(((x + y) / 2 + (x - y) / 5) % 4 < 2 ? 30 + y : 230 - x);
    };
    struct intra_case {
        const char* name;
        int profile, cabac, t8, qp, rd;
    };
    static const intra_case kCases[] = {
        {"main_cavlc_qp26", 77, 0, 0, 26, 2},          {"high_cabac_8x8_qp30", 100, 1, 1, 30, 2},
        {"high_cavlc_8x8_qp40", 100, 0, 1, 40, 2},     {"rd1_main_cavlc_qp30", 77, 0, 0, 30, 1},
        {"rd1_high_cabac_8x8_qp36", 100, 1, 1, 36, 1},
    };
    for (const intra_case& c : kCases) {
        SCOPED_TRACE(c.name);
        orvh_enc_params p = media(kW, kH);
        p.profile_idc = c.profile;
        p.sym_mode = c.cabac;
        p.frext_transform8x8 = c.t8;
        p.error_resilience_enable = 0;
        p.rc_type = 0;
        p.me_subdiv = 0x7F;
        p.high_compression_mode = 0x20;
        p.rd_enable_i = p.rd_enable_p = c.rd;
        const orvh_enc_frame_opts fixed{-1, -1, c.qp};
        const coded_stream cs = encode(
            p, kCount, [&](int) { return &fixed; }, nullptr, flash);
        expect_decoders_agree(cs, std::string("rd2_intra_in_p_") + c.name);
        const auto pictures = decoded_macroblocks(cs, kMbs);
        ASSERT_EQ(pictures.size(), size_t(kCount));
        for (int n = 1; n < kCount; n += 3) {
            int intra = 0;
            for (const decoded_mb& mb : pictures[size_t(n)]) intra += mb.intra;
            EXPECT_GT(intra, 0) << "picture " << n;
        }
    }
}

// A dropped picture leaves no frame_num gap: the stream stays valid.
TEST(EncoderPictures, SkippedPictureLeavesAValidStream) {
    const coded_stream cs =
        encode(media(176, 144), 12, nullptr, [](int n) { return n == 5 || n == 6; });
    expect_decoders_agree(cs, "skipped");
}

}  // namespace
