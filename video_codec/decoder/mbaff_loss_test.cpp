// MBAFF frames that lost slices, on hand-made streams of 2 x 2 macroblock
// pairs (frames of 32 x 64): I_PCM pairs, a frame pair and a field pair side
// by side in every pair row, one slice per pair row, deblocking off. The
// pairs that arrived are the sent samples; a lost pair is neither concealed
// nor filtered and keeps what its picture buffer held; the frame is marked
// as damaged and the next frame decodes whole.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "video_codec/decoder/dec_state.h"
#include "video_codec/decoder/decoder_test_util.h"
#include "video_codec/decoder/status.h"

using namespace vcodec;

namespace {

constexpr int kCols = 2, kPairRows = 2;
constexpr int kWidth = 16 * kCols, kHeight = 32 * kPairRows;
constexpr uint8_t kHeld = 3;   // what the free picture buffers hold beforehand
constexpr int kLostFrame = 2;  // frame 1 leaves a buffer free for it

// The frame's samples at (x, y); plane 0 luma, 1 and 2 chroma.
uint8_t paint(int frame, int plane, int x, int y) {
    if (plane == 0) return static_cast<uint8_t>(20 + (x * 7 + y * 13 + frame * 41 + x * y) % 211);
    return static_cast<uint8_t>(40 + (x * 11 + y * 5 + frame * 29 + plane * 60) % 170);
}

// The slice of pair row `row`: pair 0 of the row frame macroblocks, pair 1
// field macroblocks, each I_PCM with the samples of `paint` where the pair
// kind puts them.
Nal make_pair_row(int frame, int row) {
    TestBitWriter w;
    const bool idr = frame == 0;
    w.ue(static_cast<uint32_t>(row * kCols)).ue(7).ue(0).u(4, idr ? 0 : 1);  // frame_num
    w.u(1, 0);                                                               // field_pic_flag
    if (idr) w.ue(0);
    w.u(6, static_cast<uint32_t>(4 * frame));
    if (idr) w.u(1, 0).u(1, 0);  // later frames are not references
    w.se(0).ue(1);               // slice_qp_delta, disable_deblocking_filter_idc
    for (int px = 0; px < kCols; ++px) {
        const int field = px % 2;
        w.u(1, static_cast<uint32_t>(field));  // mb_field_decoding_flag
        for (int mb = 0; mb < 2; ++mb) {
            // Frame line of row r of the macroblock, in planes of `scale`.
            auto line = [&](int r, int rows) {
                return 2 * rows * row + (field ? 2 * r + mb : rows * mb + r);
            };
            w.ue(25).align_zero();
            for (int r = 0; r < 16; ++r)
                for (int x = 0; x < 16; ++x) w.u(8, paint(frame, 0, 16 * px + x, line(r, 16)));
            for (int plane = 1; plane <= 2; ++plane)
                for (int r = 0; r < 8; ++r)
                    for (int x = 0; x < 8; ++x) w.u(8, paint(frame, plane, 8 * px + x, line(r, 8)));
        }
    }
    w.trailing();
    return w.nal(idr ? 3 : 0, idr ? 5 : 1);
}

class MbaffLoss : public DecoderFixture {
  protected:
    void start(uint32_t flags) {
        open(flags);
        SpsOptions sps;
        sps.profile_idc = 77;
        sps.width_mbs = kCols;
        sps.height_map_units = kPairRows;
        sps.frame_mbs_only = 0;
        sps.mbaff = true;
        ASSERT_GE(feed(make_sps(sps)), 0);
        ASSERT_GE(feed(make_pps({})), 0);
    }
    // Fills every picture the decoder may take next.
    void fill_free_pictures() {
        dpb_context* dpb = &dec_->dpb;
        for (int i = 0; i < dpb->num_all_pictures; ++i) {
            codec_picture* p = dpb->all_pictures[i];
            bool free = false;
            for (int k = 0; k < dpb->num_free_pictures; ++k) free |= dpb->free_pictures[k] == p;
            if (!free || p->y == nullptr) continue;
            std::memset(p->y, kHeld, static_cast<size_t>(p->luma_stride * p->height));
            std::memset(p->u, kHeld, static_cast<size_t>(p->chroma_stride * p->height / 2));
            std::memset(p->v, kHeld, static_cast<size_t>(p->chroma_stride * p->height / 2));
        }
    }
};

// Samples of plane p in pair row `row` of a picture that differ from
// `frame`'s paint (or, frame -1, from kHeld).
int mismatches(const orvh_picture& pic, int p, int row, int frame) {
    const int rows = p == 0 ? 32 : 16, width = p == 0 ? kWidth : kWidth / 2;
    const uint8_t* base = p == 0 ? pic.y : p == 1 ? pic.u : pic.v;
    const int stride = p == 0 ? pic.luma_stride : pic.chroma_stride;
    int count = 0;
    for (int y = rows * row; y < rows * (row + 1); ++y)
        for (int x = 0; x < width; ++x)
            count += base[y * stride + x] != (frame < 0 ? kHeld : paint(frame, p, x, y));
    return count;
}

TEST_F(MbaffLoss, LostPairsKeepTheBufferAndTheNextFrameDecodes) {
    struct Case {
        const char* name;
        uint32_t flags;
        int lost_row;  // of kLostFrame; -1 none
    };
    const Case cases[] = {
        {"nothing lost", ORVH_DEC_CONCEAL_HISTORY, -1},
        {"last slice lost", ORVH_DEC_CONCEAL_HISTORY, 1},
        {"first slice lost", ORVH_DEC_CONCEAL_HISTORY, 0},
        {"last slice lost, simple concealment", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.flags);
        for (int frame = 0; frame <= kLostFrame + 1; ++frame) {
            SCOPED_TRACE(frame);
            fill_free_pictures();
            for (int row = 0; row < kPairRows; ++row)
                if (frame != kLostFrame || row != c.lost_row) feed(make_pair_row(frame, row));
            // The end of the stream puts the frame out before the next one
            // takes a buffer.
            orvh_dec_set_eos(dec_, 1);
            std::vector<orvh_picture> pictures;
            decode(&pictures);
            orvh_dec_set_eos(dec_, 0);
            ASSERT_EQ(pictures.size(), 1u);
            const orvh_picture& pic = pictures[0];
            EXPECT_EQ(pic.width, kWidth);
            EXPECT_EQ(pic.status, frame == kLostFrame && c.lost_row >= 0 ? DEC_ERR_MISSING_MBS : 0);
            for (int row = 0; row < kPairRows; ++row)
                for (int p = 0; p < 3; ++p) {
                    const bool lost = frame == kLostFrame && row == c.lost_row;
                    EXPECT_EQ(mismatches(pic, p, row, lost ? -1 : frame), 0)
                        << "pair row " << row << ", plane " << p;
                }
        }
        orvh_dec_close(dec_);
        dec_ = nullptr;
    }
}

}  // namespace
