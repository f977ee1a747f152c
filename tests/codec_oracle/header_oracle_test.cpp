// Parameter sets and slice headers parsed by the decoder must equal what
// ffmpeg's trace_headers reads from the same streams (x264 with B-pyramid and
// MMCO, weighted prediction, several slices, interlaced coding, HRD and
// picture timing, cropping; and openh264 through GStreamer).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "tests/codec_oracle/header_elements.h"
#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/decoder/bitstream.h"
#include "video_codec/decoder/decoder.h"
#include "video_codec/decoder/sei.h"
#include "video_codec/decoder/slice.h"

using namespace vcodec;

namespace {

using codec_oracle::as_map;
using codec_oracle::base_name;
using codec_oracle::Bytes;
using codec_oracle::Elements;
using codec_oracle::filtered;
using codec_oracle::idx;
using codec_oracle::pps_elements;
using codec_oracle::sps_elements;

void add_weights(Elements& e, int list, int count, const pred_weight_record& w) {
    const std::string l = list == 0 ? "l0" : "l1";
    for (int i = 0; i < count; ++i) {
        const uint8_t luma = list == 0 ? w.luma_weight_l0_flag[i] : w.luma_weight_l1_flag[i];
        const uint8_t chroma = list == 0 ? w.chroma_weight_l0_flag[i] : w.chroma_weight_l1_flag[i];
        const auto& weight = list == 0 ? w.weight_l0[i] : w.weight_l1[i];
        const auto& offset = list == 0 ? w.offset_l0[i] : w.offset_l1[i];
        e.emplace_back(idx("luma_weight_" + l + "_flag", i), luma);
        if (luma) {
            e.emplace_back(idx("luma_weight_" + l, i), weight[0]);
            e.emplace_back(idx("luma_offset_" + l, i), offset[0]);
        }
        e.emplace_back(idx("chroma_weight_" + l + "_flag", i), chroma);
        if (chroma) {
            for (int j = 0; j < 2; ++j) {
                e.emplace_back(idx("chroma_weight_" + l, i, j), weight[1 + j]);
                e.emplace_back(idx("chroma_offset_" + l, i, j), offset[1 + j]);
            }
        }
    }
}

Elements slice_elements(const slice_header& h, const pred_weight_record& w, const sps_record& s,
                        const pps_record& p, const std::map<std::string, int64_t>& trace) {
    Elements e;
    e.emplace_back("first_mb_in_slice", h.first_mb_in_slice);
    e.emplace_back("pic_parameter_set_id", h.pic_parameter_set_id);
    e.emplace_back("frame_num", h.frame_num);
    if (!s.frame_mbs_only_flag) {
        e.emplace_back("field_pic_flag", h.field_pic_flag);
        if (h.field_pic_flag) e.emplace_back("bottom_field_flag", h.bottom_field_flag);
    }
    if (h.idr_flag) e.emplace_back("idr_pic_id", h.idr_pic_id);
    if (s.pic_order_cnt_type == 0) {
        e.emplace_back("pic_order_cnt_lsb", h.pic_order_cnt_lsb);
        if (p.pic_order_present_flag && !h.field_pic_flag)
            e.emplace_back("delta_pic_order_cnt_bottom", h.delta_pic_order_cnt_bottom);
    } else if (s.pic_order_cnt_type == 1 && !s.delta_pic_order_always_zero_flag) {
        e.emplace_back(idx("delta_pic_order_cnt", 0), h.delta_pic_order_cnt[0]);
        if (p.pic_order_present_flag && !h.field_pic_flag)
            e.emplace_back(idx("delta_pic_order_cnt", 1), h.delta_pic_order_cnt[1]);
    }
    if (p.redundant_pic_cnt_present_flag) e.emplace_back("redundant_pic_cnt", h.redundant_pic_cnt);
    const bool b = h.slice_type == 1, i_slice = h.slice_type == 2;
    if (b) e.emplace_back("direct_spatial_mv_pred_flag", h.direct_spatial_mv_pred_flag);
    if (!i_slice) {
        auto it = trace.find("num_ref_idx_active_override_flag");
        if (it != trace.end() && it->second) {
            e.emplace_back("num_ref_idx_l0_active_minus1", h.num_ref_idx_l0_active - 1);
            if (b) e.emplace_back("num_ref_idx_l1_active_minus1", h.num_ref_idx_l1_active - 1);
        } else {
            EXPECT_EQ(h.num_ref_idx_l0_active, p.num_ref_idx_l0_default_active);
        }
        for (int list = 0; list < (b ? 2 : 1); ++list) {
            const uint8_t flag = list == 0 ? h.ref_pic_list_modification_flag_l0
                                           : h.ref_pic_list_modification_flag_l1;
            e.emplace_back(list == 0 ? "ref_pic_list_modification_flag_l0"
                                     : "ref_pic_list_modification_flag_l1",
                           flag);
            if (!flag) continue;
            for (int k = 0; k < CODEC_MAX_REFS; ++k) {
                const int idc = h.modification_of_pic_nums_idc[list][k];
                e.emplace_back("modification_of_pic_nums_idc", idc);
                if (idc == 3) break;
                if (idc < 2)
                    e.emplace_back("abs_diff_pic_num_minus1", h.abs_diff_pic_num[list][k] - 1);
                else
                    e.emplace_back("long_term_pic_num", h.long_term_pic_num[list][k]);
            }
        }
    }
    if ((p.weighted_pred_flag && h.slice_type == 0) || (p.weighted_bipred_idc == 1 && b)) {
        e.emplace_back("luma_log2_weight_denom", w.luma_log2_weight_denom);
        e.emplace_back("chroma_log2_weight_denom", w.chroma_log2_weight_denom);
        add_weights(e, 0, h.num_ref_idx_l0_active, w);
        if (b) add_weights(e, 1, h.num_ref_idx_l1_active, w);
    }
    if (h.is_reference) {
        if (h.idr_flag) {
            e.emplace_back("no_output_of_prior_pics_flag", h.no_output_of_prior_pics_flag);
            e.emplace_back("long_term_reference_flag", h.long_term_reference_flag);
        } else {
            e.emplace_back("adaptive_ref_pic_marking_mode_flag",
                           h.adaptive_ref_pic_marking_mode_flag);
            if (h.adaptive_ref_pic_marking_mode_flag) {
                for (int k = 0; k < h.num_mmco; ++k) {
                    const mmco_entry& m = h.mmco[k];
                    e.emplace_back("memory_management_control_operation", m.op);
                    if (m.op == 1 || m.op == 3)
                        e.emplace_back("difference_of_pic_nums_minus1", m.value);
                    if (m.op == 2) e.emplace_back("long_term_pic_num", m.value);
                    if (m.op == 3) e.emplace_back("long_term_frame_idx", m.long_term_frame_idx);
                    if (m.op == 6) e.emplace_back("long_term_frame_idx", m.value);
                    if (m.op == 4) e.emplace_back("max_long_term_frame_idx_plus1", m.value);
                }
                e.emplace_back("memory_management_control_operation", 0);
            }
        }
    }
    if (p.entropy_coding_mode_flag && !i_slice) e.emplace_back("cabac_init_idc", h.cabac_init_idc);
    e.emplace_back("slice_qp_delta", h.slice_qp - p.pic_init_qp);
    if (p.deblocking_filter_control_present_flag) {
        e.emplace_back("disable_deblocking_filter_idc", h.disable_deblocking_filter_idc);
        if (h.disable_deblocking_filter_idc != 1) {
            e.emplace_back("slice_alpha_c0_offset_div2", h.filter_offset_a / 2);
            e.emplace_back("slice_beta_offset_div2", h.filter_offset_b / 2);
        }
    }
    return e;
}

const std::set<std::string> kIgnoreAlways = {"forbidden_zero_bit", "nal_ref_idc", "nal_unit_type",
                                             "rbsp_stop_one_bit", "rbsp_alignment_zero_bit"};

std::set<std::string> with(std::set<std::string> s, std::initializer_list<const char*> more) {
    for (const char* m : more) s.insert(m);
    return s;
}

// Buffering period and picture timing messages as the decoder reads them, in
// the names trace_headers prints.
void collect_timing(void* user, int type, int, const void* record) {
    auto* out = static_cast<std::vector<codec_oracle::TraceSection>*>(user);
    if (type == 0) {
        const auto* bp = static_cast<const buffering_period_record*>(record);
        Elements e = {{"seq_parameter_set_id", bp->seq_parameter_set_id}};
        if (bp->nal_present) {
            e.emplace_back(idx("initial_cpb_removal_delay", bp->nal_cpb_cnt_minus1),
                           bp->nal_initial_cpb_removal_delay);
            e.emplace_back(idx("initial_cpb_removal_delay_offset", bp->nal_cpb_cnt_minus1),
                           bp->nal_initial_cpb_removal_delay_offset);
        }
        out->push_back({"Buffering Period", e});
    } else if (type == 1) {
        const auto* pt = static_cast<const pic_timing_record*>(record);
        Elements e;
        if (pt->cpb_dpb_delays_present_flag) {
            e.emplace_back("cpb_removal_delay", pt->cpb_removal_delay);
            e.emplace_back("dpb_output_delay", pt->dpb_output_delay);
        }
        if (pt->pic_struct_present_flag) {
            e.emplace_back("pic_struct", pt->pic_struct);
            for (int i = 0; i < pt->num_clock_ts; ++i)
                e.emplace_back(idx("clock_timestamp_flag", i), pt->clock[i].clock_timestamp_flag);
        }
        out->push_back({"Picture Timing", e});
    }
}

// Runs every NAL unit of a stream through the decoder's parsers and compares
// with the trace; counts the slices compared.
void compare_stream(const std::string& file, const std::string& work_dir, int* slices) {
    const Bytes stream = codec_oracle::read_file(file);
    std::vector<Bytes> nals = codec_oracle::split_annexb_reference(stream);
    std::vector<codec_oracle::TraceSection> trace;
    EXPECT_TRUE(codec_oracle::trace_headers(file, &trace, work_dir));
    std::vector<const codec_oracle::TraceSection*> sections;
    for (const auto& s : trace)
        if (s.title == "Sequence Parameter Set" || s.title == "Picture Parameter Set" ||
            s.title == "Slice Header")
            sections.push_back(&s);
    codec_context* dec = orvh_dec_open_default();
    EXPECT_NE(dec, nullptr);
    std::vector<codec_oracle::TraceSection> trace_timing, our_timing;
    for (const auto& s : trace)
        if (s.title == "Picture Timing" || s.title == "Buffering Period")
            trace_timing.push_back(
                {s.title, filtered(s.elements,
                                   {"ct_type", "n_frames", "bit_equal_to_one", "bit_equal_to_zero",
                                    "rbsp_stop_one_bit", "rbsp_alignment_zero_bit"})});
    size_t next = 0;
    *slices = 0;
    for (Bytes& nal : nals) {
        const int type = nal[0] & 0x1F;
        if (type == 6) {
            orvh_nal_unit sei{static_cast<int32_t>(nal.size()), nal.data(), -1, -1};
            EXPECT_EQ(orvh_dec_parse_sei(dec, &sei, &our_timing, collect_timing), 0);
        }
        if (type != 7 && type != 8 && type != 1 && type != 5) continue;
        EXPECT_LT(next, sections.size());
        if (next >= sections.size()) break;
        const auto& section = *sections[next++];
        const auto trace_map = as_map(section.elements);
        orvh_nal_unit unit{static_cast<int32_t>(nal.size()), nal.data(), -1, -1};
        SCOPED_TRACE(section.title + " #" + std::to_string(next));
        if (type == 7) {
            EXPECT_EQ(section.title, "Sequence Parameter Set");
            orvh_sps_info info{};
            ASSERT_EQ(orvh_dec_sps_info_from_nal(dec, &unit, &info), 0);
            const sps_record* sps = orvh_dec_get_active_sps(dec);
            EXPECT_EQ(sps_elements(*sps),
                      filtered(section.elements,
                               with(kIgnoreAlways, {"constraint_set4_flag", "constraint_set5_flag",
                                                    "reserved_zero_2bits", "delta_scale"})));
            const int64_t w = (trace_map.at("pic_width_in_mbs_minus1") + 1) * 16;
            const int64_t frame_mbs_only = trace_map.at("frame_mbs_only_flag");
            const int64_t h =
                (trace_map.at("pic_height_in_map_units_minus1") + 1) * 16 * (2 - frame_mbs_only);
            const bool crop = trace_map.at("frame_cropping_flag") != 0;
            auto get = [&](const char* n) { return crop ? trace_map.at(n) : 0; };
            EXPECT_EQ(info.profile_idc, trace_map.at("profile_idc"));
            EXPECT_EQ(info.level_idc, trace_map.at("level_idc"));
            EXPECT_EQ(info.interlaced, frame_mbs_only ? 0 : 1);
            EXPECT_EQ(info.width, w);
            EXPECT_EQ(info.height, h);
            EXPECT_EQ(info.visible_width,
                      w - 2 * (get("frame_crop_left_offset") + get("frame_crop_right_offset")));
            EXPECT_EQ(info.visible_height,
                      h - 2 * (2 - frame_mbs_only) *
                              (get("frame_crop_top_offset") + get("frame_crop_bottom_offset")));
            EXPECT_EQ(info.vui_parameters_present_flag,
                      trace_map.at("vui_parameters_present_flag"));
            if (trace_map.count("time_scale")) {
                EXPECT_EQ(info.time_scale, trace_map.at("time_scale"));
                EXPECT_EQ(info.num_units_in_tick, trace_map.at("num_units_in_tick"));
                EXPECT_EQ(info.frame_flags, trace_map.at("fixed_frame_rate_flag") |
                                                trace_map.at("pic_struct_present_flag") << 8);
            }
            EXPECT_EQ(info.chroma_format_idc,
                      trace_map.count("chroma_format_idc") ? trace_map.at("chroma_format_idc") : 1);
        } else if (type == 8) {
            EXPECT_EQ(section.title, "Picture Parameter Set");
            uint8_t ten[10];
            ASSERT_EQ(orvh_dec_pps_info_from_nal(dec, &unit, ten), 0);
            const pps_record* pps = dec->pps[ten[0]];
            EXPECT_EQ(pps_elements(*pps, trace_map.count("transform_8x8_mode_flag") != 0),
                      filtered(section.elements, with(kIgnoreAlways, {"delta_scale"})));
            const int64_t expected[10] = {
                trace_map.at("pic_parameter_set_id"),
                trace_map.at("seq_parameter_set_id"),
                trace_map.at("entropy_coding_mode_flag"),
                trace_map.at("bottom_field_pic_order_in_frame_present_flag"),
                trace_map.at("num_slice_groups_minus1") + 1,
                trace_map.at("pic_init_qp_minus26") + 26,
                trace_map.at("deblocking_filter_control_present_flag"),
                trace_map.at("constrained_intra_pred_flag"),
                trace_map.at("redundant_pic_cnt_present_flag"),
                trace_map.at("weighted_pred_flag")};
            for (int i = 0; i < 10; ++i) EXPECT_EQ(ten[i], expected[i]) << "byte " << i;
        } else {
            EXPECT_EQ(section.title, "Slice Header");
            slice_header h{};
            h.idr_flag = type == 5;
            pred_weight_record weights{};
            bit_reader br;
            bitreader_init(&br, nal.data() + 1, static_cast<int32_t>(nal.size()) - 1);
            ASSERT_EQ(parse_slice_header(dec, &unit, &br, &h, &weights), 0) << br.status;
            EXPECT_EQ(h.slice_type, trace_map.at("slice_type") % 5);
            EXPECT_EQ(slice_elements(h, weights, *dec->active_sps, *dec->active_pps, trace_map),
                      filtered(section.elements,
                               with(kIgnoreAlways, {"slice_type", "cabac_alignment_one_bit",
                                                    "num_ref_idx_active_override_flag"})));
            std::free(h.mmco);
            slice_header info{};
            EXPECT_EQ(orvh_dec_slice_info_from_nal(dec, &unit, &info), 0);
            EXPECT_EQ(info.frame_num, h.frame_num);
            EXPECT_EQ(info.first_mb_in_slice, h.first_mb_in_slice);
            ++*slices;
        }
    }
    EXPECT_EQ(next, sections.size());
    ASSERT_EQ(our_timing.size(), trace_timing.size());
    for (size_t i = 0; i < our_timing.size(); ++i) {
        EXPECT_EQ(our_timing[i].title, trace_timing[i].title) << "message " << i;
        EXPECT_EQ(our_timing[i].elements, trace_timing[i].elements) << "message " << i;
    }
    if (file.find("hrd") != std::string::npos) {
        EXPECT_GT(our_timing.size(), 20u) << "the HRD stream carries timing messages";
    }
    orvh_dec_close(dec);
}

struct X264Case {
    const char* name;
    const char* size;
    const char* options;
};

void PrintTo(const X264Case& c, std::ostream* os) { *os << c.name; }

class HeaderOracleTest : public ::testing::TestWithParam<X264Case> {};

TEST_P(HeaderOracleTest, ParsedHeadersEqualTraceHeaders) {
    codec_oracle::TempDir dir;
    const auto& [name, size, options] = GetParam();
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(size, "%dx%d", &w, &h), 2);
    ASSERT_TRUE(codec_oracle::make_source(dir.file("src.y4m"), w, h, 30));
    const std::string stream =
        dir.file(std::string(name).find("Hrd") != std::string::npos ? "hrd.264" : "s.264");
    ASSERT_TRUE(codec_oracle::x264_encode(dir.file("src.y4m"), stream, options));
    int slices = 0;
    compare_stream(stream, dir.path(), &slices);
    EXPECT_GT(slices, 30);
}

INSTANTIATE_TEST_SUITE_P(
    X264, HeaderOracleTest,
    ::testing::Values(
        // B-pyramid with MMCO, weighted prediction, several slices and references.
        X264Case{"BPyramidMmcoWeighted", "176x144",
                 "--slices 3 --bframes 3 --b-pyramid normal --weightp 2 --ref 3 --keyint 12"},
        // Baseline, CAVLC, odd size (cropping), POC type 2.
        X264Case{"BaselineCropped", "170x130", "--profile baseline --slices 4 --ref 2"},
        // Interlaced (MBAFF) with B frames.
        X264Case{"Interlaced", "176x144", "--tff --bframes 2 --slices 2"},
        // HRD parameters and picture timing.
        X264Case{"HrdPicTiming", "176x144",
                 "--nal-hrd vbr --vbv-maxrate 500 --vbv-bufsize 500 --bitrate 400 --pic-struct "
                 "--slices 2"},
        // Main profile, weighted bi-prediction, long GOP of P and B references.
        X264Case{"MainWeightedBi", "208x112",
                 "--profile main --bframes 2 --b-pyramid strict --weightb --ref 4 --slices 2"}),
    [](const ::testing::TestParamInfo<X264Case>& info) { return std::string(info.param.name); });

TEST(OpenH264OracleTest, ParsedHeadersEqualTraceHeaders) {
    codec_oracle::TempDir dir;
    ASSERT_TRUE(
        codec_oracle::run("gst-launch-1.0 -q videotestsrc num-buffers=20 ! "
                          "video/x-raw,width=176,height=144,framerate=25/1"
                          " ! openh264enc ! h264parse ! video/x-h264,stream-format=byte-stream ! "
                          "filesink location='" +
                          dir.file("o.264") + "'"));
    int slices = 0;
    compare_stream(dir.file("o.264"), dir.path(), &slices);
    EXPECT_GT(slices, 10);
}

}  // namespace
