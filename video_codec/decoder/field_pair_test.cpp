// Field pictures whose partner never comes, on hand-made streams of 2 x 2
// macroblocks per field (frames of 32 x 64): each field is I_PCM texture of
// its own, so the frame put out is known to the sample. A missing field is
// the average of the decoded lines around each of its lines, the outermost
// line repeating its one neighbour; the frame is marked as damaged, stored
// once, and serves as a reference like any other.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "video_codec/decoder/decoder_test_util.h"
#include "video_codec/decoder/status.h"

using namespace vcodec;

namespace {

constexpr int kCols = 2, kFieldRows = 2;
constexpr int kWidth = 16 * kCols, kFieldHeight = 16 * kFieldRows, kHeight = 2 * kFieldHeight;

// Samples of field `id` (a number per coded field) at field position (x, y);
// plane 0 luma, 1 and 2 chroma.
uint8_t paint(int id, int plane, int x, int y) {
    if (plane == 0) return static_cast<uint8_t>(20 + (x * 7 + y * 13 + id * 41 + x * y) % 211);
    return static_cast<uint8_t>(40 + (x * 11 + y * 5 + id * 29 + plane * 60) % 170);
}

struct Field {
    int id;  // texture, for I fields
    bool bottom;
    int frame_num;
    int poc;
    bool idr;
    int p_ref = -1;  // P field: every macroblock copies list 0 entry p_ref unmoved
};

// One slice holding the whole field, deblocking off.
Nal make_field(const Field& f) {
    TestBitWriter w;
    const bool p = f.p_ref >= 0;
    w.ue(0).ue(p ? 5 : 7).ue(0).u(4, static_cast<uint32_t>(f.frame_num));
    w.u(1, 1).u(1, f.bottom ? 1 : 0);  // field_pic_flag, bottom_field_flag
    if (f.idr) w.ue(0);
    w.u(6, static_cast<uint32_t>(f.poc));
    if (p) w.u(1, 1).ue(1).u(1, 0);  // two active references, no modification
    if (f.idr)
        w.u(1, 0).u(1, 0);
    else
        w.u(1, 0);
    w.se(0).ue(1);  // slice_qp_delta, disable_deblocking_filter_idc
    for (int mb = 0; mb < kCols * kFieldRows; ++mb) {
        if (p) {
            // P_L0_16x16, ref_idx (one inverted bit of two references), zero
            // vector difference, no residual.
            w.ue(0).ue(0).u(1, f.p_ref == 0 ? 1 : 0).se(0).se(0).ue(0);
            continue;
        }
        const int x0 = 16 * (mb % kCols), y0 = 16 * (mb / kCols);
        w.ue(25).align_zero();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) w.u(8, paint(f.id, 0, x0 + x, y0 + y));
        for (int plane = 1; plane <= 2; ++plane)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) w.u(8, paint(f.id, plane, x0 / 2 + x, y0 / 2 + y));
    }
    w.trailing();
    return w.nal(3, f.idr ? 5 : 1);
}

// A frame's three planes, each width x height bytes.
struct Image {
    std::vector<uint8_t> plane[3];
    int32_t status = 0;
};

int plane_width(int plane) { return plane == 0 ? kWidth : kWidth / 2; }
int plane_height(int plane) { return plane == 0 ? kHeight : kHeight / 2; }

// A field as it appears in its frame's lines: `fill` gives (plane, x, field
// row); the other field's lines come from `other`.
using Source = std::function<uint8_t(int, int, int)>;

Image weave(const Source& top, const Source& bottom) {
    Image im;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < plane_height(p); ++y)
            for (int x = 0; x < plane_width(p); ++x)
                im.plane[p].push_back(y % 2 ? bottom(p, x, y / 2) : top(p, x, y / 2));
    return im;
}

Source texture(int id) {
    return [id](int p, int x, int y) { return paint(id, p, x, y); };
}

// The field missing beside `have`: each line the average of the lines of
// `have` above and below it in the frame, the outermost the copy of its one.
Source made_up(const Source& have, bool missing_is_bottom) {
    return [have, missing_is_bottom](int p, int x, int k) {
        const int rows = plane_height(p) / 2;
        const int a = missing_is_bottom ? k : k - 1;
        const int b = missing_is_bottom ? k + 1 : k;
        if (a < 0) return have(p, x, b);
        if (b >= rows) return have(p, x, a);
        return static_cast<uint8_t>((have(p, x, a) + have(p, x, b)) / 2);
    };
}

class FieldPair : public DecoderFixture {
  protected:
    void start() {
        open(ORVH_DEC_CONCEAL_HISTORY);
        SpsOptions sps;
        sps.profile_idc = 77;
        sps.num_ref_frames = 2;
        sps.width_mbs = kCols;
        sps.height_map_units = kFieldRows;
        sps.frame_mbs_only = 0;
        ASSERT_GE(feed(make_sps(sps)), 0);
        ASSERT_GE(feed(make_pps({})), 0);
    }
    std::vector<Image> run(const std::vector<Field>& fields) {
        start();
        for (const Field& f : fields) feed(make_field(f));
        orvh_dec_set_eos(dec_, 1);
        std::vector<orvh_picture> pictures;
        decode(&pictures);
        std::vector<Image> out;
        for (const orvh_picture& pic : pictures) {
            EXPECT_EQ(pic.width, kWidth);
            EXPECT_EQ(pic.height, kHeight);
            Image im;
            im.status = pic.status;
            for (int p = 0; p < 3; ++p) {
                const uint8_t* base = p == 0 ? pic.y : p == 1 ? pic.u : pic.v;
                const int stride = p == 0 ? pic.luma_stride : pic.chroma_stride;
                for (int y = 0; y < plane_height(p); ++y)
                    im.plane[p].insert(im.plane[p].end(), base + y * stride,
                                       base + y * stride + plane_width(p));
            }
            out.push_back(im);
        }
        orvh_dec_close(dec_);
        dec_ = nullptr;
        return out;
    }
};

int mismatches(const Image& got, const Image& want) {
    int count = 0;
    for (int p = 0; p < 3; ++p)
        for (size_t i = 0; i < want.plane[p].size(); ++i)
            count += i >= got.plane[p].size() || got.plane[p][i] != want.plane[p][i];
    return count;
}

TEST_F(FieldPair, AMissingSecondFieldIsInterpolatedFromTheFirst) {
    const Field idr_top{1, false, 0, 0, true};
    const Field idr_bottom{1, true, 0, 0, true};
    const Field bottom2{2, true, 0, 1, false};
    const Field next_top{3, false, 1, 4, false};
    const Field next_bottom{4, true, 1, 5, false};
    // The frame after the first: its fields' textures.
    const Image next = weave(texture(3), texture(4));
    struct Case {
        const char* name;
        std::vector<Field> fields;
        std::vector<Image> want;
        std::vector<int32_t> status;
    };
    const Case cases[] = {
        {"both fields",
         {idr_top, bottom2, next_top, next_bottom},
         {weave(texture(1), texture(2)), next},
         {0, 0}},
        {"bottom field lost",
         {idr_top, next_top, next_bottom},
         {weave(texture(1), made_up(texture(1), true)), next},
         {DEC_ERR_MISSING_MBS, 0}},
        {"top field lost, bottom first",
         {idr_bottom, next_top, next_bottom},
         {weave(made_up(texture(1), false), texture(1)), next},
         {DEC_ERR_MISSING_MBS, 0}},
        {"every second field lost",
         {idr_top, next_top},
         {weave(texture(1), made_up(texture(1), true)),
          weave(texture(3), made_up(texture(3), true))},
         {DEC_ERR_MISSING_MBS, DEC_ERR_MISSING_MBS}},
        {"stream ends after a first field",
         {idr_top, bottom2, next_top},
         {weave(texture(1), texture(2)), weave(texture(3), made_up(texture(3), true))},
         {0, DEC_ERR_MISSING_MBS}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Image> got = run(c.fields);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(mismatches(got[i], c.want[i]), 0) << "frame " << i;
            EXPECT_EQ(got[i].status, c.status[i]) << "frame " << i;
        }
    }
}

// P fields of the next frame copy the made-up bottom field: list 0 of its
// top field starts (top, bottom) of the first frame, of its bottom field
// (bottom of the first frame, top of its own frame). The top field's chroma
// is offset by a quarter line (a field of the other parity), so only its
// luma is the made-up field's.
TEST_F(FieldPair, TheInterpolatedFieldServesAsAReference) {
    const Source bottom = made_up(texture(1), true);
    const std::vector<Image> got =
        run({{1, false, 0, 0, true}, {0, false, 1, 4, false, 1}, {0, true, 1, 5, false, 0}});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(mismatches(got[0], weave(texture(1), bottom)), 0);
    Image want = weave(bottom, bottom);
    for (int p = 1; p < 3; ++p)  // top field chroma: as decoded
        for (int y = 0; y < plane_height(p); y += 2)
            for (int x = 0; x < plane_width(p); ++x)
                want.plane[p][y * plane_width(p) + x] = got[1].plane[p][y * plane_width(p) + x];
    EXPECT_EQ(mismatches(got[1], want), 0);
}

}  // namespace
