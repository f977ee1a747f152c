#include "video_codec/encoder/mb_coder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace vcodec;

namespace {

// The syntax elements written, in order, as (name, value).
using written = std::vector<std::pair<std::string, int>>;
written* g_log = nullptr;

void rec(const char* name, int value) { g_log->emplace_back(name, value); }

void install_recorders(enc_mb_writers* t) {
    t->write_mb_type = [](enc_cavlc_writer*, int v) { rec("mb_type", v); };
    t->write_sub_mb_type = [](enc_cavlc_writer*, uint32_t v) { rec("sub_mb_type", int(v)); };
    t->write_intra_pred_mode = [](enc_cavlc_writer*, int v) { rec("pred_mode", v); };
    t->write_intra_chroma_pred_mode = [](enc_cavlc_writer*, uint32_t v) {
        rec("chroma_mode", int(v));
    };
    t->write_ref_idx = [](enc_cavlc_writer*, int i, int v) { rec("ref_idx", 10 * i + v); };
    t->write_mvd = [](enc_cavlc_writer*, const int16_t*, int x, int y, int) {
        rec("mvd", 10 * x + y);
    };
    t->write_cbp = [](enc_cavlc_writer*, int v) { rec("cbp", v); };
    t->write_mb_qp_delta = [](enc_cavlc_writer*, int v) { rec("qp_delta", v); };
    t->write_transform_size_8x8_flag = [](enc_cavlc_writer*, int v) { rec("t8x8", v); };
}

// A slice context positioned on one macroblock with recording writers.
class HeaderFixture : public ::testing::Test {
  protected:
    HeaderFixture() {
        std::memset(&slice_, 0, sizeof slice_);
        std::memset(&state_, 0, sizeof state_);
        std::memset(&mb_, 0, sizeof mb_);
        std::memset(&pps_, 0, sizeof pps_);
        std::memset(nb_, 0, sizeof nb_);
        install_recorders(&state_.writers);
        slice_.enc = &state_;
        slice_.pps = &pps_;
        slice_.cur_nb_ctx = &nb_[0];
        slice_.left_nb_ctx = &nb_[1];
        slice_.top_nb_ctx = &nb_[2];
        mb_.nb_a = mb_.nb_b = mb_.nb_c = mb_.nb_d = &other_;
        other_ = mb_info{};
        other_.slice_num = -1;
        mb_.mv_l0 = vectors_;
        g_log = &log_;
    }
    ~HeaderFixture() override { g_log = nullptr; }

    void slice(int kind, int refs, int qp) {
        slice_.slice_type = static_cast<int8_t>(kind);
        slice_.num_ref_l0 = static_cast<int8_t>(refs);
        state_.prev_qp = qp;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : log_) out.push_back(e.first);
        return out;
    }
    int value(const std::string& name) const {
        for (const auto& e : log_)
            if (e.first == name) return e.second;
        return -1000;
    }

    slice_context slice_;
    enc_slice_state state_;
    mb_info mb_, other_;
    packed_mv vectors_[16] = {};
    pps_record pps_;
    mb_entropy_info nb_[3];
    written log_;
};

TEST_F(HeaderFixture, Intra16x16MbTypeValues) {
    const struct {
        int kind, mode, cbp, expected;
    } cases[] = {
        {1, 2, 0x10, 13},  // P slice: I_16x16_2_1_0 after the P offset and the P convention
        {0, 1, 0x2F, 22},  // I slice: mode 1, chroma 2, luma 15
        {0, 0, 0x00, 1},
        {1, 3, 0x20, 6 + 1 + 3 + 8},
    };
    for (const auto& c : cases) {
        log_.clear();
        slice(c.kind, 1, 26);
        mb_.mb_class = 2;
        mb_.i16_pred_mode = static_cast<uint8_t>(c.mode);
        mb_.cbp = static_cast<uint8_t>(c.cbp);
        mb_.mb_qp = 30;
        mb_write_header_ip(&slice_, &mb_);
        EXPECT_EQ(value("mb_type"), c.expected) << c.mode << " " << c.cbp;
        // Intra 16x16 always carries its QP change, even with cbp 0.
        EXPECT_EQ(value("qp_delta"), 4);
        EXPECT_EQ(state_.prev_qp, 30);
    }
}

TEST_F(HeaderFixture, P8x8WithAllReferencesZeroIsP8x8Ref0InCavlcOnly) {
    slice(1, 3, 26);
    mb_.mb_class = 1;
    mb_.part_shape = 3;
    std::memset(mb_.ref_idx_l0, 0, 4);
    mb_.sub_shape[1] = 3;
    mb_write_header_ip(&slice_, &mb_);
    EXPECT_EQ(value("mb_type"), 5);
    EXPECT_EQ(value("ref_idx"), -1000);
    // Sub-partition vectors: one, four, one, one.
    int mvds = 0;
    for (const auto& e : log_) mvds += e.first == "mvd";
    EXPECT_EQ(mvds, 7);

    log_.clear();
    pps_.entropy_coding_mode_flag = 1;
    mb_write_header_ip(&slice_, &mb_);
    EXPECT_EQ(value("mb_type"), 4);
    EXPECT_EQ(value("ref_idx"), 0);

    log_.clear();
    pps_.entropy_coding_mode_flag = 0;
    mb_.ref_idx_l0[2] = 1;
    mb_write_header_ip(&slice_, &mb_);
    EXPECT_EQ(value("mb_type"), 4);
    EXPECT_EQ(names(),
              (std::vector<std::string>{"mb_type", "sub_mb_type", "sub_mb_type", "sub_mb_type",
                                        "sub_mb_type", "ref_idx", "ref_idx", "ref_idx", "ref_idx",
                                        "mvd", "mvd", "mvd", "mvd", "mvd", "mvd", "mvd", "cbp"}));
}

TEST_F(HeaderFixture, OneReferenceWritesNoRefIdxAndCbpZeroNoQpDelta) {
    slice(1, 1, 26);
    mb_.mb_class = 0;
    mb_.part_shape = 1;
    mb_.cbp = 0;
    mb_.mb_qp = 40;
    mb_write_header_ip(&slice_, &mb_);
    EXPECT_EQ(names(), (std::vector<std::string>{"mb_type", "mvd", "mvd", "cbp"}));
    EXPECT_EQ(value("mb_type"), 2);
    EXPECT_EQ(state_.prev_qp, 26);

    log_.clear();
    slice(1, 2, 26);
    mb_.part_shape = 2;
    mb_.ref_idx_l0[0] = 1;
    mb_.ref_idx_l0[3] = 0;
    mb_.cbp = 1;
    mb_write_header_ip(&slice_, &mb_);
    EXPECT_EQ(names(), (std::vector<std::string>{"mb_type", "ref_idx", "ref_idx", "mvd", "mvd",
                                                 "cbp", "qp_delta"}));
    EXPECT_EQ(value("mvd"), 0);
    EXPECT_EQ(log_[4].second, 20);  // the right partition at x = 2
}

TEST_F(HeaderFixture, Intra4x4PredictedModes) {
    // Neighbours in the same slice with known modes.
    other_.slice_num = 0;
    mb_.slice_num = 0;
    std::memset(nb_[1].intra_modes, 2, 16);  // left
    std::memset(nb_[2].intra_modes, 2, 16);  // above
    nb_[2].intra_modes[12] = 0;              // above block 0's neighbour
    int8_t* modes = nb_[0].intra_modes;
    modes[0] = 0;  // predicted min(0, 2) = 0: -1
    modes[1] = 8;  // predicted min(2 above, 0 left) = 0: 7
    EXPECT_EQ(intra4x4_predicted_mode(&slice_, &mb_, 0), 0);
    EXPECT_EQ(intra4x4_predicted_mode(&slice_, &mb_, 1), 0);
    // A left neighbour in another slice: DC for the left column.
    other_.slice_num = 5;
    EXPECT_EQ(intra4x4_predicted_mode(&slice_, &mb_, 4), 2);
    EXPECT_EQ(intra4x4_predicted_mode(&slice_, &mb_, 0), 2);
    // Inside the macroblock a negative mode (an inter neighbour under
    // constrained intra) predicts DC.
    modes[4] = -1;
    modes[5] = 8;
    EXPECT_EQ(intra4x4_predicted_mode(&slice_, &mb_, 5), 2);

    slice(0, 0, 26);
    mb_.mb_class = 3;
    for (int r = 0; r < 16; ++r) modes[r] = 2;
    modes[0] = 8;
    modes[1] = 0;
    mb_write_header_ip(&slice_, &mb_);
    ASSERT_GE(log_.size(), 3u);
    EXPECT_EQ(log_[1], std::make_pair(std::string("pred_mode"), 7));  // 8 against DC
    EXPECT_EQ(log_[2], std::make_pair(std::string("pred_mode"), 0));  // 0 against DC
    EXPECT_EQ(log_[3], std::make_pair(std::string("pred_mode"), -1));
}

TEST(ResidualCoders, ReconstructionIsSkippedOnlyWhenNothingReadsIt) {
    const struct {
        int flags, marking, intra_possible, norecon;
    } cases[] = {
        {0, 0, 0, 1}, {0x400, 0, 0, 0}, {0x008, 0, 0, 0},
        {0, 1, 0, 0}, {0, 0, 1, 0},     {0x200, 0, 0, 1},
    };
    for (const auto& c : cases) {
        enc_mb_coder coder{};
        coder.flags = c.flags;
        select_residual_coders(&coder, c.marking, c.intra_possible);
        EXPECT_EQ(coder.norecon, c.norecon) << c.flags << " " << c.marking;
        EXPECT_NE(coder.code_luma_4x4, nullptr);
        EXPECT_NE(coder.code_chroma_ac, nullptr);
    }
}

TEST(ResidualCoders, CheapChromaAcIsDroppedWhateverTheSettings) {
    // Cb block 0 holds the case's +-1 levels (coefficient index: cost of its
    // run); Cr block 2 a level of 2 (cost 16), always kept.
    const struct {
        const char* name;
        std::vector<int> cb_indices;
        bool cb_dropped;
    } cases[] = {
        {"one level after a long run: 0", {15}, true},
        {"a level at the start, one after a zero: 3 + 2", {1, 8}, true},
        {"two levels at the start: 3 + 3", {1, 4}, false},
    };
    for (const auto& c : cases)
        for (int flags : {0, 0x200}) {
            enc_mb_coder coder{};
            coder.flags = flags;
            select_residual_coders(&coder, 0, 0);  // no reconstruction: no tables needed
            enc_quant_tables quant{};
            enc_slice_state state{};
            slice_context slice{};
            mb_info mb{};
            state.quant = &quant;
            slice.enc = &state;
            slice.cur_mb = &mb;
            mb.mb_qp = 26;
            for (int index : c.cb_indices) state.chroma_coef[0][0][index] = -1;
            state.chroma_coef[1][2][1] = 2;
            mb.coded_bits = (1u << 16) | (1u << 22);
            coder.chroma_ac_flag = coder.cr_ac_flag = 1;
            coder.code_chroma_ac(&slice, &coder, nullptr, nullptr);
            const int cb_count = c.cb_dropped ? 0 : static_cast<int>(c.cb_indices.size());
            EXPECT_EQ(state.chroma[0][0].total_coeff, cb_count) << c.name << " " << flags;
            EXPECT_EQ(state.chroma[1][2].total_coeff, 1) << c.name << " " << flags;
            EXPECT_EQ(mb.coded_bits, (c.cb_dropped ? 0u : 1u << 16) | (1u << 22))
                << c.name << " " << flags;
            EXPECT_EQ(coder.chroma_ac_flag, c.cb_dropped ? 0 : 1) << c.name << " " << flags;
            EXPECT_EQ(coder.cr_ac_flag, 1) << c.name << " " << flags;
        }
}

TEST(TransformSize, SmoothResidualTakes8x8AndScatteredPointsTake4x4) {
    // Residual patterns over the whole macroblock, as source minus a flat
    // prediction of 128.
    const struct {
        const char* name;
        int (*residual)(int x, int y);
        int transform_8x8;
    } cases[] = {
        {"flat", [](int, int) { return 12; }, 1},
        {"smooth in the bottom half only", [](int, int y) { return y >= 8 ? 20 : 0; }, 1},
        {"gentle ramp", [](int x, int y) { return x + y; }, 1},
        {"one point per 8x8 block", [](int x, int y) { return x % 8 == 5 && y % 8 == 6 ? 60 : 0; },
         0},
        {"points in the bottom right only",
         [](int x, int y) { return x >= 8 && y >= 8 && x % 4 == 1 && y % 8 == 3 ? -50 : 0; }, 0},
    };
    for (const auto& c : cases) {
        slice_context slice{};
        enc_slice_state state{};
        mb_info mb{};
        uint8_t src[384] = {}, pred[384] = {};
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                pred[16 * y + x] = 128;
                src[16 * y + x] = static_cast<uint8_t>(128 + c.residual(x, y));
            }
        slice.enc = &state;
        slice.mb_src_buf = src;
        slice.pred_buf = pred;
        mb.transform_8x8 = static_cast<uint8_t>(1 - c.transform_8x8);
        choose_transform_size(&slice, &mb);
        EXPECT_EQ(mb.transform_8x8, c.transform_8x8) << c.name;
    }
}

TEST(MbaffSkip, BottomMacroblockNeedsTheInferredFieldFlagOrACodedTop) {
    // One column of two pairs; the pair at frame rows 2-3 (field row 1) is
    // the current one. A field pair's macroblocks sit in the field arrays
    // and count lines of their field.
    mb_info mbs[4] = {};
    mb_info top_field[2] = {}, bottom_field[2] = {};
    for (int i = 0; i < 4; ++i) mbs[i].pos_y = static_cast<int16_t>(16 * i);
    for (int r = 0; r < 2; ++r)
        top_field[r].pos_y = bottom_field[r].pos_y = static_cast<int16_t>(16 * r);
    slice_context slice{};
    slice.pic_width = 16;
    slice.mb_array = mbs;
    slice.mb_array_top_field = top_field;
    slice.mb_array_bottom_field = bottom_field;
    const struct {
        int above_field, above_slice, field, top_skipped, structure, allowed;
    } cases[] = {
        {1, 0, 1, 1, 0, 1},  // inferred from the pair above: field, as coded
        {1, 0, 0, 1, 0, 0},  // frame pair under a field pair, top skipped
        {1, 0, 0, 0, 0, 1},  // ... top coded
        {1, 1, 1, 1, 0, 0},  // the pair above is in another slice: frame inferred
        {1, 1, 1, 0, 0, 1},  // ... top coded
        {1, 1, 1, 1, 1, 1},  // a top-field macroblock
        {0, 0, 0, 1, 0, 1},  // frame as inferred
        {0, 0, 1, 1, 0, 0},  // field pair under a frame pair, top skipped
    };
    for (const auto& c : cases) {
        for (mb_info* m : {&mbs[0], &mbs[1], &top_field[0], &bottom_field[0]}) {
            m->field_mb = static_cast<uint8_t>(c.above_field);
            m->slice_num = static_cast<int16_t>(c.above_slice);
        }
        for (mb_info* m : {&mbs[2], &mbs[3], &top_field[1], &bottom_field[1]}) {
            m->field_mb = static_cast<uint8_t>(c.field);
            m->slice_num = 0;
        }
        mb_info* top = c.field ? &top_field[1] : &mbs[2];
        mb_info* bottom = c.field ? &bottom_field[1] : &mbs[3];
        top->skip = static_cast<uint8_t>(c.top_skipped);
        slice.structure = static_cast<uint8_t>(c.structure);
        EXPECT_EQ(mbaff_skip_allowed(&slice, bottom), c.allowed)
            << c.above_field << c.above_slice << c.field << c.top_skipped << c.structure;
        // The top macroblock of a pair may always be skipped.
        EXPECT_EQ(mbaff_skip_allowed(&slice, top), 1);
    }
}

}  // namespace
