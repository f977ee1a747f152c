// Concealment inside the decoder (settings flag 0x8) on hand-made streams of
// 4 x 3 macroblocks: an IDR picture of I_PCM texture, then a P picture whose
// macroblocks all move by (8, 0) quarter samples, with a slice lost. Which
// method conceals it shows in the lost samples: moved with the motion around
// the hole, or copied unmoved. Deblocking is off in every slice, so the
// samples are exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "video_codec/decoder/decoder_test_util.h"
#include "video_codec/decoder/sei.h"

using namespace vcodec;

namespace {

constexpr int kCols = 4, kRows = 3, kWidth = 16 * kCols, kHeight = 16 * kRows;
constexpr int kMoveX = 8;  // quarter samples: two whole samples

uint8_t texture(int x, int y) { return static_cast<uint8_t>(16 + (x * 7 + y * 3 + x * y) % 200); }
uint8_t second_texture(int x, int y) { return static_cast<uint8_t>(30 + (x * 5 + y * 9) % 180); }

struct Header {
    int first_mb = 0;
    int slice_type = 7;  // 7 I, 5 P (all slices alike)
    int frame_num = 0;
    int poc_lsb = 0;
    bool idr = true;
    int nal_ref_idc = 3;
};

// A slice with deblocking disabled; `data` writes its macroblocks.
Nal make_coded_slice(const Header& h, const std::function<void(TestBitWriter&)>& data) {
    TestBitWriter w;
    w.ue(static_cast<uint32_t>(h.first_mb)).ue(static_cast<uint32_t>(h.slice_type)).ue(0);
    w.u(4, static_cast<uint32_t>(h.frame_num));
    if (h.idr) w.ue(0);
    w.u(6, static_cast<uint32_t>(h.poc_lsb));
    if (h.slice_type % 5 == 0) w.u(1, 0).u(1, 0);  // no override, no list modification
    if (h.nal_ref_idc != 0) {
        if (h.idr)
            w.u(1, 0).u(1, 0);
        else
            w.u(1, 0);
    }
    w.se(0).ue(1);  // slice_qp_delta, disable_deblocking_filter_idc
    data(w);
    w.trailing();
    return w.nal(h.nal_ref_idc, h.idr ? 5 : 1);
}

// I_PCM macroblocks (mb_type 25 of I slices) with the samples of `paint`.
void write_pcm(TestBitWriter& w, const std::vector<int>& mbs, uint8_t (*paint)(int, int)) {
    for (int mb : mbs) {
        const int x0 = 16 * (mb % kCols), y0 = 16 * (mb / kCols);
        w.ue(25).align_zero();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) w.u(8, paint(x0 + x, y0 + y));
        for (int plane = 0; plane < 2; ++plane)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) w.u(8, static_cast<uint32_t>(100 + 20 * plane + x));
    }
}

// P_L0_16x16 macroblocks without residual; `mvd_x` per macroblock.
void write_moved(TestBitWriter& w, const std::vector<int>& mbs, const std::vector<int>& mvd_x) {
    for (size_t i = 0; i < mbs.size(); ++i) w.ue(0).ue(0).se(mvd_x[i]).se(0).ue(0);
}

std::vector<int> row(int r) {
    std::vector<int> mbs;
    for (int x = 0; x < kCols; ++x) mbs.push_back(r * kCols + x);
    return mbs;
}

// Macroblocks of dispersed slice group `group` (of two), raster order.
std::vector<int> group_mbs(int group) {
    std::vector<int> mbs;
    for (int i = 0; i < kCols * kRows; ++i)
        if ((i % kCols + i / kCols) % 2 == group) mbs.push_back(i);
    return mbs;
}

std::vector<uint8_t> resilience_sei() {
    // Identification record announcing error resilience with a 40 x 30
    // search region (masked with 0xAA after a 60-byte head).
    std::vector<uint8_t> p(kEncoderInfoUuid, kEncoderInfoUuid + 16);
    p.resize(88, 0);
    p[20] = 12;
    const uint8_t plain[12] = {0x53, 0x60, 0x5D, 0xB8, 0x32, 0x01, 0x0B, 0x03, 40, 30, 5, 9};
    for (size_t i = 0; i < 12; ++i) p[76 + i] = plain[i] ^ 0xAA;
    return p;
}

class ConcealStream : public DecoderFixture {
  protected:
    void start(uint32_t slice_groups) {
        open(ORVH_DEC_CONCEAL_HISTORY);
        SpsOptions sps;
        sps.width_mbs = kCols;
        sps.height_map_units = kRows;
        PpsOptions pps;
        pps.slice_groups = slice_groups;
        pps.map_type = 1;
        ASSERT_GE(feed(make_sps(sps)), 0);
        ASSERT_GE(feed(make_pps(pps)), 0);
    }
    // Decodes what was fed to the end; the pictures' luma planes.
    std::vector<std::vector<uint8_t>> finish() {
        orvh_dec_set_eos(dec_, 1);
        std::vector<orvh_picture> pictures;
        decode(&pictures);
        std::vector<std::vector<uint8_t>> luma;
        for (const orvh_picture& p : pictures) {
            EXPECT_EQ(p.width, kWidth);
            std::vector<uint8_t> plane;
            for (int y = 0; y < kHeight; ++y)
                plane.insert(plane.end(), p.y + y * p.luma_stride,
                             p.y + y * p.luma_stride + kWidth);
            luma.push_back(plane);
        }
        return luma;
    }
};

int mismatches(const std::vector<uint8_t>& plane, int first_row, int rows, int shift,
               uint8_t (*paint)(int, int)) {
    int count = 0;
    for (int y = first_row; y < first_row + rows; ++y)
        for (int x = 0; x < kWidth; ++x)
            count += plane[static_cast<size_t>(y * kWidth + x)] !=
                     paint(std::min(x + shift, kWidth - 1), y);
    return count;
}

// The lost middle row of a reference P picture is moved with the motion
// above and below it; a stream whose encoder announces error resilience, and
// a non-reference picture, get it copied unmoved.
TEST_F(ConcealStream, LostRowOfAPPictureIsMovedUnlessTheStreamIsResilient) {
    struct Case {
        const char* name;
        bool resilience_sei;
        int nal_ref_idc;
        int shift;  // of the lost row's content
    };
    const Case cases[] = {
        {"reference P picture", false, 2, 2},
        {"announced error resilience", true, 2, 0},
        {"non-reference P picture", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(1);
        if (c.resilience_sei) {
            ASSERT_GE(feed(make_sei({{5, resilience_sei()}})), 0);
        }
        std::vector<int> all;
        for (int i = 0; i < kCols * kRows; ++i) all.push_back(i);
        feed(make_coded_slice({}, [&](TestBitWriter& w) { write_pcm(w, all, texture); }));
        for (int r : {0, 2}) {  // row 1 is lost
            Header h{r * kCols, 5, 1, 2, false, c.nal_ref_idc};
            const std::vector<int> mvd = {kMoveX, 0, 0, 0};
            feed(make_coded_slice(h, [&](TestBitWriter& w) { write_moved(w, row(r), mvd); }));
        }
        const auto pictures = finish();
        ASSERT_EQ(pictures.size(), 2u);
        EXPECT_EQ(mismatches(pictures[0], 0, kHeight, 0, texture), 0);
        EXPECT_EQ(mismatches(pictures[1], 0, 16, 2, texture), 0) << "decoded row 0";
        EXPECT_EQ(mismatches(pictures[1], 32, 16, 2, texture), 0) << "decoded row 2";
        EXPECT_EQ(mismatches(pictures[1], 16, 16, c.shift, texture), 0) << "lost row 1";
        orvh_dec_close(dec_);
        dec_ = nullptr;
    }
}

// Two dispersed slice groups, the second lost: in a P picture every lost
// macroblock moves with its neighbours; in an I picture it is copied from the
// picture before without motion.
TEST_F(ConcealStream, LostDispersedSliceGroupIsConcealedFromItsNeighbours) {
    start(2);
    for (int g : {0, 1}) {
        const std::vector<int> mbs = group_mbs(g);
        Header h{mbs[0], 7, 0, 0, true, 3};
        feed(make_coded_slice(h, [&](TestBitWriter& w) { write_pcm(w, mbs, texture); }));
    }
    // P picture, group 0 only: macroblocks of the top row have no neighbour
    // of their group to predict from, the others take their vector from the
    // one above right (or above left).
    const std::vector<int> moved = group_mbs(0);
    std::vector<int> mvd;
    for (int mb : moved) mvd.push_back(mb < kCols ? kMoveX : 0);
    feed(make_coded_slice({0, 5, 1, 2, false, 2},
                          [&](TestBitWriter& w) { write_moved(w, moved, mvd); }));
    // I picture of new content, group 0 only.
    feed(make_coded_slice({0, 7, 2, 4, false, 2},
                          [&](TestBitWriter& w) { write_pcm(w, moved, second_texture); }));
    const auto pictures = finish();
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_EQ(mismatches(pictures[0], 0, kHeight, 0, texture), 0);
    EXPECT_EQ(mismatches(pictures[1], 0, kHeight, 2, texture), 0) << "P picture";
    // The I picture: its own group as sent, the lost one as the P picture.
    for (int mb = 0; mb < kCols * kRows; ++mb) {
        const int x0 = 16 * (mb % kCols), y0 = 16 * (mb / kCols);
        const bool lost = (mb % kCols + mb / kCols) % 2 == 1;
        int wrong = 0;
        for (int y = y0; y < y0 + 16; ++y)
            for (int x = x0; x < x0 + 16; ++x)
                wrong += pictures[2][static_cast<size_t>(y * kWidth + x)] !=
                         (lost ? pictures[1][static_cast<size_t>(y * kWidth + x)]
                               : second_texture(x, y));
        EXPECT_EQ(wrong, 0) << "I picture, macroblock " << mb;
    }
}

}  // namespace
