// A stream of our encoder with two dispersed slice groups (a checkerboard of
// macroblocks) over a picture that pans by two luma samples a picture. One P
// picture loses every slice of group 1; the decoder (history concealment, as
// the receive path opens it) conceals each lost macroblock from its four
// decoded neighbours: moved by the vector they agree on, which the clean
// decode of the same picture shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "video_codec/decoder/decoder.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/media_settings.h"

using namespace vcodec;

namespace {

constexpr int kWidth = 320, kHeight = 240, kCols = kWidth / 16, kRows = kHeight / 16;
constexpr int kPictures = 8, kDamaged = 5;  // decoding order; picture 0 is the IDR
constexpr int kPan = 2;                     // luma samples a picture, leftwards

using Bytes = std::vector<uint8_t>;

// Texture that moves kPan samples left each picture.
void fill_picture(orvh_picture* pic, int n) {
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double u = x + kPan * n;
            const double value = 128 + 50 * std::sin(u / 9.0) + 40 * std::cos(y / 7.0) +
                                 20 * std::sin((u + y) / 5.0);
            pic->y[y * pic->luma_stride + x] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
        }
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) {
            const int u = x + kPan / 2 * n;
            pic->u[y * pic->chroma_stride + x] = static_cast<uint8_t>(110 + (u * 3) % 40);
            pic->v[y * pic->chroma_stride + x] = static_cast<uint8_t>(140 - (u + y) % 50);
        }
}

// The NAL units of each picture, in decoding order.
std::vector<std::vector<Bytes>> encode_dispersed() {
    orvh_enc_params p = enc_media_pipeline_params(kWidth, kHeight, 33, 1500000, 300);
    p.fmo_num_slice_groups = 2;
    p.fmo_type = 1;  // dispersed
    // Without the loop filter a concealed macroblock keeps exactly what it
    // was moved from, whatever QP the rate control chose around it.
    p.deblock_flag = 1;
    p.deblock_disable = 1;
    // Concealment from the neighbours' motion needs inter neighbours: an
    // intra-refreshed one carries no vector, and where all four are refreshed
    // the lost macroblock is interpolated from their samples instead. The
    // stream refreshes nothing, so every lost macroblock has motion around it.
    p.error_resilience_intra_update_method = 0;
    std::vector<std::vector<Bytes>> pictures;
    codec_context* enc = nullptr;
    const int opened = orvh_enc_open(&enc, &p);
    EXPECT_TRUE(opened == 0 || opened == 3) << opened;
    if (enc == nullptr) return pictures;
    std::vector<Bytes> current;
    auto take = [&] {
        orvh_coded_slice s{};
        while (orvh_enc_get_slice(enc, &s) == 0) {
            current.emplace_back(s.data, s.data + s.length);
            if (s.last_in_picture >= 2) pictures.push_back(std::move(current)), current.clear();
        }
    };
    for (int n = 0; n < kPictures; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        EXPECT_NE(pic, nullptr);
        if (pic == nullptr) break;
        fill_picture(pic, n);
        EXPECT_EQ(orvh_enc_set_frame(enc, pic, nullptr), 0);
        take();
    }
    EXPECT_EQ(orvh_enc_set_frame(enc, nullptr, nullptr), 0);
    take();
    EXPECT_EQ(orvh_enc_close(enc), 0);
    return pictures;
}

// first_mb_in_slice of a slice NAL unit (the first ue(v) after the header).
int first_mb_in_slice(const Bytes& nal) {
    int bit = 8, zeros = 0;
    auto next = [&] {
        const int b = (nal[static_cast<size_t>(bit / 8)] >> (7 - bit % 8)) & 1;
        ++bit;
        return b;
    };
    while (next() == 0) ++zeros;
    int value = 0;
    for (int i = 0; i < zeros; ++i) value = value << 1 | next();
    return (1 << zeros) - 1 + value;
}

// Slice group of a macroblock: type 1 with two groups is a checkerboard.
int group_of(int mb) { return ((mb % kCols) + (mb / kCols * 2) / 2) % 2; }

struct Neighbour {
    bool inter;
    packed_mv mv;  // the vector of its block next to the lost macroblock
};

struct Decoded {
    std::vector<Bytes> frames;  // I420, output order
    // For each picture in decoding order: its macroblocks' side information
    // and vectors.
    std::vector<std::vector<mb_info>> mbs;
    std::vector<std::vector<std::vector<packed_mv>>> vectors;
};

// Decodes picture by picture with history concealment.
Decoded decode(const std::vector<std::vector<Bytes>>& pictures, int lose_group1_of) {
    Decoded d;
    orvh_dec_settings settings{};
    settings.flags = ORVH_DEC_CONCEAL_HISTORY;
    codec_context* dec = nullptr;
    EXPECT_GE(orvh_dec_open(&dec, &settings), 0);
    if (dec == nullptr) return d;
    auto drain = [&] {
        orvh_picture out{};
        while (orvh_dec_decode_frame(dec, &out) > 0) {
            Bytes frame;
            for (int r = 0; r < kHeight; ++r)
                frame.insert(frame.end(), out.y + r * out.luma_stride,
                             out.y + r * out.luma_stride + kWidth);
            for (const uint8_t* plane : {out.u, out.v})
                for (int r = 0; r < kHeight / 2; ++r)
                    frame.insert(frame.end(), plane + r * out.chroma_stride,
                                 plane + r * out.chroma_stride + kWidth / 2);
            d.frames.push_back(std::move(frame));
        }
    };
    // The side information of picture n, read once its slices are in: with
    // one reference frame it is the one reference picture the store holds.
    auto keep_side_information = [&](int n) {
        const codec_picture* pic = nullptr;
        for (int i = 0; i < dec->dpb.num_all_pictures; ++i) {
            const codec_picture* p = dec->dpb.all_pictures[i];
            if (p->ref_marking != 0 && p->mb_array != nullptr && p->frame_num == n) pic = p;
        }
        std::vector<mb_info> mbs;
        std::vector<std::vector<packed_mv>> vectors;
        for (int m = 0; pic != nullptr && m < kCols * kRows; ++m) {
            mbs.push_back(pic->mb_array[m]);
            vectors.emplace_back(pic->mb_array[m].mv_l0, pic->mb_array[m].mv_l0 + 16);
        }
        d.mbs.push_back(std::move(mbs));
        d.vectors.push_back(std::move(vectors));
    };
    for (size_t n = 0; n < pictures.size(); ++n) {
        for (const Bytes& nal : pictures[n]) {
            const int type = nal[0] & 0x1F;
            if (static_cast<int>(n) == lose_group1_of && (type == 1 || type == 5) &&
                group_of(first_mb_in_slice(nal)) == 1)
                continue;
            Bytes unit = {0, 0, 0, 1};
            unit.insert(unit.end(), nal.begin(), nal.end());
            EXPECT_GE(orvh_dec_feed(dec, unit.data(), static_cast<int32_t>(unit.size()),
                                    ORVH_FEED_ANNEXB_END),
                      0);
        }
        drain();
        keep_side_information(static_cast<int>(n));
    }
    orvh_dec_set_eos(dec, 1);
    drain();
    orvh_dec_close(dec);
    return d;
}

uint8_t at(const Bytes& frame, int plane, int x, int y) {
    const int w = plane == 0 ? kWidth : kWidth / 2, h = plane == 0 ? kHeight : kHeight / 2;
    const size_t base = plane == 0   ? 0
                        : plane == 1 ? size_t{kWidth} * kHeight
                                     : size_t{kWidth} * kHeight * 5 / 4;
    return frame[base + static_cast<size_t>(std::clamp(y, 0, h - 1)) * w +
                 static_cast<size_t>(std::clamp(x, 0, w - 1))];
}

TEST(DispersedLoss, LostGroupIsConcealedFromItsNeighboursMovedByTheirMotion) {
    const std::vector<std::vector<Bytes>> pictures = encode_dispersed();
    ASSERT_EQ(static_cast<int>(pictures.size()), kPictures);
    // Two slice groups: every picture has a slice starting in each.
    for (const std::vector<Bytes>& units : pictures) {
        int groups_seen = 0;
        for (const Bytes& nal : units) {
            const int type = nal[0] & 0x1F;
            if (type == 1 || type == 5) groups_seen |= 1 << group_of(first_mb_in_slice(nal));
        }
        ASSERT_EQ(groups_seen, 3);
    }
    const Decoded clean = decode(pictures, -1);
    const Decoded damaged = decode(pictures, kDamaged);
    ASSERT_EQ(static_cast<int>(clean.frames.size()), kPictures);
    ASSERT_EQ(static_cast<int>(damaged.frames.size()), kPictures);
    ASSERT_EQ(clean.mbs[kDamaged].size(), size_t{kCols * kRows});
    for (int n = 0; n < kDamaged; ++n) ASSERT_TRUE(damaged.frames[n] == clean.frames[n]) << n;

    const Bytes& source = damaged.frames[kDamaged - 1];
    const Bytes& concealed = damaged.frames[kDamaged];
    const Bytes& reference = clean.frames[kDamaged];
    const std::vector<mb_info>& mbs = clean.mbs[kDamaged];
    const std::vector<std::vector<packed_mv>>& vectors = clean.vectors[kDamaged];
    int lost = 0, agreeing = 0, moved_exactly = 0;
    for (int m = 0; m < kCols * kRows; ++m) {
        if (group_of(m) != 1) continue;
        ++lost;
        const int mx = m % kCols, my = m / kCols;
        SCOPED_TRACE(testing::Message() << "macroblock (" << mx << ", " << my << ")");
        // Decoded neighbours (left, upper, right, lower) and their vectors
        // next to this macroblock.
        std::vector<Neighbour> around;
        auto add = [&](int x, int y, int entry) {
            if (x < 0 || y < 0 || x >= kCols || y >= kRows) return;
            const int k = y * kCols + x;
            around.push_back({mbs[k].intra == 0, vectors[k][entry]});
        };
        add(mx - 1, my, 3);
        add(mx, my - 1, 12);
        add(mx + 1, my, 0);
        add(mx, my + 1, 0);
        const bool all_inter =
            std::all_of(around.begin(), around.end(), [](const Neighbour& nb) { return nb.inter; });
        const packed_mv v = around[0].mv;
        const bool agree =
            all_inter && std::all_of(around.begin(), around.end(),
                                     [v](const Neighbour& nb) { return nb.mv == v; });
        // Every lost macroblock is close to what the clean decode shows there.
        double diff = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                diff += std::abs(at(concealed, 0, 16 * mx + x, 16 * my + y) -
                                 at(reference, 0, 16 * mx + x, 16 * my + y));
        EXPECT_LT(diff / 256, 12.0);
        // Neighbours that agree on a whole-sample vector give the previous
        // picture moved by it, in every plane.
        if (!agree || mv_x(v) % 8 != 0 || mv_y(v) % 8 != 0) continue;
        ++agreeing;
        const int vx = mv_x(v) / 4, vy = mv_y(v) / 4;
        bool exact = true;
        for (int plane = 0; plane < 3; ++plane) {
            const int size = plane == 0 ? 16 : 8, shift = plane == 0 ? 0 : 1;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    const int px = size * mx + x, py = size * my + y;
                    exact = exact && at(concealed, plane, px, py) ==
                                         at(source, plane, px + (vx >> shift), py + (vy >> shift));
                }
        }
        EXPECT_TRUE(exact) << "vector (" << mv_x(v) << ", " << mv_y(v) << ")";
        moved_exactly += exact ? 1 : 0;
        // The pan is leftwards by kPan samples: the content comes from the right.
        EXPECT_EQ(vx, kPan);
        EXPECT_EQ(vy, 0);
    }
    EXPECT_EQ(lost, kCols * kRows / 2);
    // The pan gives most macroblocks one vector around them.
    EXPECT_GE(agreeing, lost * 3 / 4) << "of " << lost;
    EXPECT_EQ(moved_exactly, agreeing);
}

}  // namespace
