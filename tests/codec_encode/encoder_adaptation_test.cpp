// The adaptive quantiser and the input denoiser of the whole encoder, on
// synthetic sources coded at a target rate:
//  - with rc.qp_modulation 2 on a picture with flat and textured halves the
//    QPs our decoder reads from the stream put the flat half below the
//    picture QP and the textured half above it; the rate stays within 5 % of
//    the target; at the same rate as the rate control's own modulation
//    (rc.qp_modulation 1) ffmpeg's SSIM of the flat half is higher and that of
//    the whole picture no lower;
//  - with denoise.level 2 a clean scene with added Gaussian noise is coded
//    closer to the clean scene (PSNR-Y) than without, at the same target
//    rate, and its still background does not drift over 300 pictures;
//  - field pictures get per-macroblock QPs from their own field's activity;
//  - in streams with B pictures and two references (frames, field pictures,
//    macroblock-adaptive frames) every QP carried is the analyser's, which
//    measures a predicted picture (field, field macroblock) against the
//    source of its first list-0 reference (field);
//  - the settings open or are refused with a status, and the references'
//    source is kept only with the adaptive quantiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/codec_encode/stream_oracle.h"
#include "tests/codec_oracle/oracle_util.h"
#include "video_codec/common/codec_types.h"
#include "video_codec/decoder/decoder.h"
#include "video_codec/encoder/adaptive_qp.h"
#include "video_codec/encoder/enc_context.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/media_settings.h"
#include "video_codec/encoder/status.h"

using namespace vcodec;

namespace {

constexpr int kWidth = 320, kHeight = 240, kFps = 15;
using Frame = std::vector<uint8_t>;  // I420, kWidth x kHeight

orvh_enc_params call_settings(int kbps) {
    return enc_media_pipeline_params(kWidth, kHeight, 1000 / kFps, kbps * 1000, 300);
}

struct coded {
    std::vector<uint8_t> annexb;
    std::vector<Frame> recon;          // in input order
    std::vector<size_t> picture_ends;  // in annexb, after each coded frame's or field's last unit
    int64_t bits = 0;
    double kbps() const { return double(bits) * kFps / double(recon.size()) / 1000.0; }
    std::vector<uint8_t> display_order() const {
        std::vector<uint8_t> out;
        for (const Frame& f : recon) out.insert(out.end(), f.begin(), f.end());
        return out;
    }
};

// Codes the frames `source(n)` gives (I420 of the params' size, a multiple
// of 16, or of 32 with interlacing); `opened` is the open status.
coded encode(orvh_enc_params params, int count, const std::function<Frame(int)>& source,
             int* opened = nullptr) {
    coded out;
    params.calc_snr = 1;  // every picture deblocked: the reconstruction is what decoders show
    const int w = params.width, h = params.height;
    codec_context* enc = nullptr;
    const int status = orvh_enc_open(&enc, &params);
    if (opened) *opened = status;
    EXPECT_TRUE(status == 0 || status == 3) << status;
    if (!enc) return out;
    auto take = [&] {
        orvh_coded_slice s{};
        while (orvh_enc_get_slice(enc, &s) == 0) {
            out.annexb.insert(out.annexb.end(), {0, 0, 0, 1});
            out.annexb.insert(out.annexb.end(), s.data, s.data + s.length);
            out.bits += 8 * (int64_t(s.length) + 4);
            if (s.last_in_picture >= 1) out.picture_ends.push_back(out.annexb.size());
            if (s.last_in_picture < 2) continue;
            const codec_picture* pic = enc->enc->last_coded;
            const size_t number = size_t(enc->enc->last_coded_number);
            if (out.recon.size() < number) out.recon.resize(number);
            Frame& f = out.recon[number - 1];
            for (int r = 0; r < h; ++r)
                f.insert(f.end(), pic->y + r * pic->luma_stride, pic->y + r * pic->luma_stride + w);
            for (const uint8_t* plane : {pic->u, pic->v})
                for (int r = 0; r < h / 2; ++r)
                    f.insert(f.end(), plane + r * pic->chroma_stride,
                             plane + r * pic->chroma_stride + w / 2);
        }
    };
    for (int n = 0; n < count; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        EXPECT_NE(pic, nullptr);
        if (!pic) break;
        const Frame f = source(n);
        std::copy(f.begin(), f.end(), pic->y);  // one block, strides the widths
        EXPECT_EQ(orvh_enc_set_frame(enc, pic, nullptr), 0);
        take();
    }
    EXPECT_EQ(orvh_enc_set_frame(enc, nullptr, nullptr), 0);
    take();
    orvh_enc_close(enc);
    EXPECT_EQ(static_cast<int>(out.recon.size()), count);
    return out;
}

// Left half a flat area as a camera sees one: a gentle gradient under a still
// grain of +-3 levels (the texture of a wall or of paper). A perfectly smooth
// gradient is reproduced almost exactly at any QP, so it could not show what a
// lower QP buys a flat area. Right half a busy texture panning 1.37 samples a
// picture, as a camera pans: a whole-sample pan of a synthetic texture is
// predicted almost exactly and too cheap to spend the target rate on.
Frame halves(int n) {
    static const std::vector<int8_t> grain = [] {
        std::mt19937 rng(102);  // raw output: the same sequence everywhere
        std::vector<int8_t> g(size_t(kWidth / 2) * kHeight);
        for (int8_t& v : g) v = int8_t(int(rng() % 7) - 3);
        return g;
    }();
    Frame f(size_t(kWidth) * kHeight * 3 / 2, 128);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double u = x + 1.37 * n;
            f[size_t(y) * kWidth + x] =
                x < kWidth / 2
                    ? uint8_t(90 + y / 8 + x / 16 + grain[size_t(y) * kWidth / 2 + x])
                    : uint8_t(std::clamp(128 + 55 * std::sin(u / 2.3) * std::cos(y / 1.7) +
                                             30 * std::sin((u * 7 + y * 3) / 5.0),
                                         0.0, 255.0));
        }
    return f;
}

// The QP of every macroblock of the first picture, as our decoder reads it.
std::vector<int> first_picture_qps(const std::vector<uint8_t>& annexb, int* slice_qp) {
    std::vector<int> qps;
    std::vector<codec_oracle::Bytes> units = codec_oracle::split_annexb_reference(annexb);
    codec_context* dec = orvh_dec_open_default();
    EXPECT_NE(dec, nullptr);
    if (!dec) return qps;
    for (const codec_oracle::Bytes& u : units) {
        const int type = u[0] & 0x1F;
        codec_oracle::Bytes unit = {0, 0, 0, 1};
        unit.insert(unit.end(), u.begin(), u.end());
        EXPECT_GE(orvh_dec_feed(dec, unit.data(), int32_t(unit.size()), ORVH_FEED_ANNEXB_END), 0);
        if (type == 5) break;  // one slice per picture
    }
    orvh_picture shown{};
    while (orvh_dec_decode_frame(dec, &shown) > 0) {
    }
    for (int i = 0; i < dec->dpb.num_all_pictures; ++i) {
        const codec_picture* p = dec->dpb.all_pictures[i];
        if (p->ref_marking == 0 || p->mb_array == nullptr || !p->idr_flag) continue;
        *slice_qp = p->qp;
        for (int m = 0; m < (kWidth / 16) * (kHeight / 16); ++m)
            qps.push_back(p->mb_array[m].mb_qp);
    }
    orvh_dec_close(dec);
    return qps;
}

bool write(const std::string& path, const std::vector<Frame>& frames) {
    std::ofstream f(path, std::ios::binary);
    for (const Frame& fr : frames)
        f.write(reinterpret_cast<const char*>(fr.data()), std::streamsize(fr.size()));
    return bool(f);
}

// ffmpeg's SSIM (All) of `coded` against `source`, over the columns from x0
// on, `columns` wide (the whole width when 0).
double ssim(const std::vector<Frame>& source, const std::vector<Frame>& coded_frames, int x0 = 0,
            int columns = 0) {
    codec_oracle::TempDir dir;
    const std::string a = dir.file("a.yuv"), b = dir.file("b.yuv"), log = dir.file("log");
    if (!write(a, source) || !write(b, coded_frames)) return 0;
    const std::string raw = " -f rawvideo -pix_fmt yuv420p -s " + std::to_string(kWidth) + "x" +
                            std::to_string(kHeight) + " -i ";
    std::string filter = "ssim";
    if (columns > 0) {
        const std::string crop = "crop=" + std::to_string(columns) + ":" + std::to_string(kHeight) +
                                 ":" + std::to_string(x0) + ":0";
        filter = "[0:v]" + crop + "[b];[1:v]" + crop + "[a];[b][a]ssim";
    }
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner" + raw + b + raw + a + " -lavfi \"" + filter + "\" -f null -";
    if (!codec_oracle::run(cmd, log)) return 0;
    const std::string text = codec_oracle::read_text(log);
    const size_t at = text.rfind("All:");
    return at == std::string::npos ? 0 : std::atof(text.c_str() + at + 4);
}

double psnr_y(const Frame& a, const Frame& b, int x0, int y0, int x1, int y1) {
    double se = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const double d = double(a[size_t(y) * kWidth + x]) - b[size_t(y) * kWidth + x];
            se += d * d;
        }
    const double mse = se / double((x1 - x0) * (y1 - y0));
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(EncoderAdaptiveQp, QpsFollowActivityAtTheTargetRateWithoutLosingSsim) {
    constexpr int kPictures = 150, kKbps = 300;
    std::vector<Frame> source;
    for (int n = 0; n < kPictures; ++n) source.push_back(halves(n));
    auto from_source = [&](int n) { return source[size_t(n)]; };
    orvh_enc_params adaptive = call_settings(kKbps);
    adaptive.rc_qp_modulation = 2;
    const coded on = encode(adaptive, kPictures, from_source);
    // Without the adaptation at the target and a little below and above it:
    // the rates the two settings reach differ by a few percent, either way,
    // so the SSIM without it is taken between the two of these that bracket
    // the rate reached with it.
    const coded off = encode(call_settings(kKbps), kPictures, from_source);
    const coded off_below = encode(call_settings(kKbps * 96 / 100), kPictures, from_source);
    const coded off_above = encode(call_settings(kKbps * 104 / 100), kPictures, from_source);
    ASSERT_EQ(on.recon.size(), size_t(kPictures));
    ASSERT_EQ(off.recon.size(), size_t(kPictures));
    ASSERT_EQ(off_below.recon.size(), size_t(kPictures));
    ASSERT_EQ(off_above.recon.size(), size_t(kPictures));

    // The first picture: flat macroblocks below the picture QP, textured ones
    // above it (the seam and the picture edge left out).
    int slice_qp = -1;
    const std::vector<int> qps = first_picture_qps(on.annexb, &slice_qp);
    ASSERT_EQ(qps.size(), size_t((kWidth / 16) * (kHeight / 16)));
    const int cols = kWidth / 16;
    int flat_below = 0, busy_above = 0, counted = 0;
    for (int r = 1; r < kHeight / 16 - 1; ++r)
        for (int c = 1; c < cols - 1; ++c) {
            if (c == cols / 2 - 1 || c == cols / 2) continue;
            ++counted;
            const int qp = qps[size_t(r * cols + c)];
            if (c < cols / 2 && qp <= slice_qp - 3) ++flat_below;
            if (c >= cols / 2 && qp >= slice_qp + 3) ++busy_above;
        }
    EXPECT_GE(flat_below + busy_above, counted * 9 / 10)
        << flat_below << " flat, " << busy_above << " busy of " << counted << " at QP " << slice_qp;

    EXPECT_NEAR(on.kbps(), kKbps, 0.05 * kKbps);
    EXPECT_NEAR(off.kbps(), kKbps, 0.05 * kKbps);
    ASSERT_GT(off.kbps(), off_below.kbps());
    ASSERT_GT(off_above.kbps(), off.kbps());
    const coded& off_lower = on.kbps() <= off.kbps() ? off_below : off;
    const coded& off_upper = on.kbps() <= off.kbps() ? off : off_above;
    ASSERT_GE(on.kbps(), off_lower.kbps());
    ASSERT_LE(on.kbps(), off_upper.kbps());
    const double at = (on.kbps() - off_lower.kbps()) / (off_upper.kbps() - off_lower.kbps());
    // SSIM of the whole picture (0 columns) and of each half, with the
    // adaptation and without it at the same rate.
    struct area {
        const char* name;
        int x0, columns;
        double with = 0, without = 0;
    };
    area areas[] = {
        {"picture", 0, 0}, {"flat half", 0, kWidth / 2}, {"busy half", kWidth / 2, kWidth / 2}};
    for (area& a : areas) {
        a.with = ssim(source, on.recon, a.x0, a.columns);
        const double low = ssim(source, off_lower.recon, a.x0, a.columns);
        a.without = low + (ssim(source, off_upper.recon, a.x0, a.columns) - low) * at;
        EXPECT_GT(low, 0.5) << a.name;
        std::printf(
            "%s SSIM with adaptive QP at %.1f kbit/s %.5f, without %.5f (between %.1f and "
            "%.1f kbit/s)\n",
            a.name, on.kbps(), a.with, a.without, off_lower.kbps(), off_upper.kbps());
    }
    // The flat half, whose coding losses show, gains what the busy half, where
    // the texture hides them, gives up.
    EXPECT_GT(areas[1].with, areas[1].without);
    // Over the whole picture no lower than without the adaptation.
    EXPECT_GE(areas[0].with, areas[0].without);
}

// Field pictures are measured field by field: the first field's QPs, read
// back with our decoder, put the flat half below their mean and the textured
// half above it, as a frame's do.
TEST(EncoderAdaptiveQp, FieldQpsFollowActivity) {
    orvh_enc_params p = call_settings(300);
    p.profile_idc = 77;
    p.error_resilience_enable = 0;
    p.interlace_mode = 1;
    p.rc_qp_modulation = 2;
    codec_context* enc = nullptr;
    const int opened = orvh_enc_open(&enc, &p);
    ASSERT_TRUE(opened == 0 || opened == 3) << opened;
    orvh_picture* pic = orvh_enc_get_free_frame(enc);
    ASSERT_NE(pic, nullptr);
    ASSERT_EQ(pic->height, 256);  // whole macroblock pairs
    const Frame f = halves(0);
    for (int y = 0; y < pic->height; ++y) {
        const size_t row = size_t(std::min(y, kHeight - 1));
        std::copy_n(&f[row * kWidth], kWidth, pic->y + y * pic->luma_stride);
    }
    for (int y = 0; y < pic->height / 2; ++y) {
        const size_t row = size_t(std::min(y, kHeight / 2 - 1));
        std::copy_n(&f[size_t(kWidth) * kHeight + row * kWidth / 2], kWidth / 2,
                    pic->u + y * pic->chroma_stride);
        std::copy_n(&f[size_t(kWidth) * kHeight * 5 / 4 + row * kWidth / 2], kWidth / 2,
                    pic->v + y * pic->chroma_stride);
    }
    EXPECT_EQ(orvh_enc_set_frame(enc, pic, nullptr), 0);
    EXPECT_EQ(orvh_enc_set_frame(enc, nullptr, nullptr), 0);
    std::vector<uint8_t> annexb;
    orvh_coded_slice s{};
    while (orvh_enc_get_slice(enc, &s) == 0) {
        annexb.insert(annexb.end(), {0, 0, 0, 1});
        annexb.insert(annexb.end(), s.data, s.data + s.length);
    }
    orvh_enc_close(enc);

    codec_context* dec = orvh_dec_open_default();
    ASSERT_NE(dec, nullptr);
    EXPECT_GE(orvh_dec_feed(dec, annexb.data(), int32_t(annexb.size()), ORVH_FEED_ANNEXB_END), 0);
    orvh_picture shown{};
    while (orvh_dec_decode_frame(dec, &shown) > 0) {
    }
    std::vector<int> qps;
    const int cols = kWidth / 16, rows = 256 / 32;
    for (int i = 0; i < dec->dpb.num_all_pictures && qps.empty(); ++i) {
        const codec_picture* frame = dec->dpb.all_pictures[i];
        const codec_picture* top = frame->top_field;
        if (!frame->idr_flag || !top || !top->mb_array) continue;
        for (int m = 0; m < cols * rows; ++m) qps.push_back(top->mb_array[m].mb_qp);
    }
    orvh_dec_close(dec);
    ASSERT_EQ(qps.size(), size_t(cols * rows));
    int sum = 0;
    for (int q : qps) sum += q;
    const int mean = (sum + cols * rows / 2) / (cols * rows);
    int flat_below = 0, busy_above = 0, counted = 0;
    for (int r = 1; r < rows - 1; ++r)
        for (int c = 1; c < cols - 1; ++c) {
            if (c == cols / 2 - 1 || c == cols / 2) continue;
            ++counted;
            const int qp = qps[size_t(r * cols + c)];
            if (c < cols / 2 && qp <= mean - 3) ++flat_below;
            if (c >= cols / 2 && qp >= mean + 3) ++busy_above;
        }
    EXPECT_GE(flat_below + busy_above, counted * 9 / 10)
        << flat_below << " flat, " << busy_above << " busy of " << counted << " around QP " << mean;
}

// Pictures for the per-macroblock checks, w x h: left a flat area under a
// still grain, right a texture moving 8 samples a picture. Woven: the odd
// lines are taken half a picture later than the even ones (a camera's
// fields), so the moving half is combed and codes well as field
// macroblocks.
Frame moving_halves(int n, int w, int h, bool woven) {
    Frame f(size_t(w) * h * 3 / 2, 128);
    for (int y = 0; y < h; ++y) {
        const int t = woven ? 2 * n + (y & 1) : 2 * n;
        for (int x = 0; x < w; ++x) {
            const uint32_t hash = (uint32_t(x) * 73u + uint32_t(y) * 151u) * 2654435761u;
            const int u = x + 4 * t;
            f[size_t(y) * w + x] =
                x < w / 2 ? uint8_t(90 + y / 8 + x / 16 + int(hash >> 29) - 3)
                          : uint8_t(std::clamp(
                                128 + (20 + y / 4) * std::sin(u / 2.3) * std::cos(y / 9.0) +
                                    30 * std::sin((u * 7 + y) / 11.0),
                                0.0, 255.0));
        }
    }
    return f;
}

// What the stream carries against what the adaptive quantiser gives: per
// macroblock whose QP the stream carries (a residual or Intra 16x16), the
// QP of the analyser of its structure (the frame, or for a field picture
// and a field macroblock of a pair its field) measuring the picture's source
// against the source of the picture's first list-0 reference (for a field
// picture that field), as our decoder finds them.
struct qp_check {
    int carried = 0;
    int mismatched = 0;          // against the sources
    int recon_differs = 0;       // where measuring against the reconstruction gives another QP
    int field_mbs = 0;           // field macroblocks and those of field pictures among them
    int frame_aq_differs = 0;    // field ones the frame's analyser gives another QP
    int predicted_pictures = 0;  // checked, beside the intra ones
};

qp_check check_qps(const coded& c, const std::vector<Frame>& source, int w, int h) {
    qp_check out;
    codec_context* dec = orvh_dec_open_default();
    EXPECT_NE(dec, nullptr);
    if (!dec) return out;
    aq_state* frame_aq = aq_create(w, h);
    aq_state* field_aq[2] = {aq_create(w, h / 2), aq_create(w, h / 2)};
    aq_state* recon_aq = aq_create(w, h);
    aq_state* recon_field_aq = aq_create(w, h / 2);
    aq_state* recon_pair_field_aq[2] = {aq_create(w, h / 2), aq_create(w, h / 2)};
    std::vector<uint8_t> recon(size_t(w) * h);
    const int cols = w / 16;
    size_t at = 0;
    for (size_t end : c.picture_ends) {
        EXPECT_GE(orvh_dec_feed(dec, c.annexb.data() + at, int32_t(end - at), ORVH_FEED_ANNEXB_END),
                  0);
        at = end;
        orvh_picture shown{};
        while (orvh_dec_decode_frame(dec, &shown) > 0) {
        }
        const slice_context& s = dec->slice;
        // A macroblock-adaptive frame's last macroblock may leave the slice
        // at a field view.
        const bool field_picture = s.structure != 0;
        const codec_picture* pic =
            s.cur_pic && s.cur_pic->frame && !field_picture ? s.cur_pic->frame : s.cur_pic;
        // A reference picture takes its records along, another leaves them
        // in the slice.
        const mb_info* records = pic && pic->ref_marking ? pic->mb_array : s.mb_array;
        EXPECT_TRUE(pic && records);
        if (!pic || !records) break;
        // Frames are numbered by their order count, two a frame from the IDR
        // picture on (a bottom field one more).
        const size_t n = size_t(pic->poc / 2);
        const codec_picture* ref =
            s.slice_type != 0 && s.num_ref_l0 > 0 ? s.ref_list[0][0] : nullptr;
        const int parity = field_picture && picture_is_bottom_field(pic) ? 1 : 0;
        const int ref_parity = ref && field_picture && picture_is_bottom_field(ref) ? 1 : 0;
        if (ref && ref->frame && !field_picture) ref = ref->frame;
        const size_t r = ref ? size_t(ref->poc / 2) : 0;
        EXPECT_LT(n, source.size());
        EXPECT_LT(r, source.size());
        if (n >= source.size() || r >= source.size()) break;
        const uint8_t* cur = source[n].data();
        const uint8_t* ref_src = ref ? source[r].data() : nullptr;
        aq_analyse_picture(frame_aq, cur, ref_src, w);
        aq_set_base_qp(frame_aq, pic->qp);
        for (int k = 0; k < 2; ++k) {
            aq_analyse_picture(field_aq[k], cur + k * w, ref_src ? ref_src + k * w : nullptr,
                               2 * w);
            aq_set_base_qp(field_aq[k], pic->qp);
        }
        if (ref) ++out.predicted_pictures;
        if (field_picture) {
            aq_state* aq = field_aq[parity];
            aq_analyse_picture(aq, cur + parity * w, ref_src ? ref_src + ref_parity * w : nullptr,
                               2 * w);
            aq_set_base_qp(aq, pic->qp);
            // The reference field's reconstruction, in the current field's lines.
            for (int y = 0; ref && y < h / 2; ++y)
                std::copy_n(ref->y + y * ref->luma_stride, w, &recon[size_t(2 * y + parity) * w]);
            if (ref)
                aq_analyse_picture(recon_field_aq, cur + parity * w, recon.data() + parity * w,
                                   2 * w);
            aq_set_base_qp(recon_field_aq, pic->qp);
            for (int k = 0; k < cols * (h / 32); ++k) {
                const mb_info& m = records[k];
                if (m.skip || (m.cbp == 0 && m.mb_class != 2)) continue;
                const int x = 16 * (k % cols), y = 16 * (k / cols);
                ++out.carried;
                ++out.field_mbs;
                out.mismatched += m.mb_qp != aq_mb_qp(x, y, aq);
                out.recon_differs += ref && aq_mb_qp(x, y, recon_field_aq) != aq_mb_qp(x, y, aq);
            }
            continue;
        }
        if (ref) {
            for (int y = 0; y < h; ++y)
                std::copy_n(ref->y + y * ref->luma_stride, w, &recon[size_t(y) * w]);
            aq_analyse_picture(recon_aq, cur, recon.data(), w);
            aq_set_base_qp(recon_aq, pic->qp);
        }
        auto carries = [](const mb_info& m) { return !m.skip && (m.cbp != 0 || m.mb_class == 2); };
        auto frame_mb = [&](const mb_info& m, int x, int y) {
            if (!carries(m)) return;
            ++out.carried;
            out.mismatched += m.mb_qp != aq_mb_qp(x, y, frame_aq);
            out.recon_differs += ref && aq_mb_qp(x, y, recon_aq) != aq_mb_qp(x, y, frame_aq);
        };
        if (!s.sps_mbaff_flag) {
            for (int k = 0; k < cols * (h / 16); ++k)
                frame_mb(records[k], 16 * (k % cols), 16 * (k / cols));
            continue;
        }
        // Each field of the picture against the same field of the
        // reference's reconstruction, for the field macroblocks.
        for (int k = 0; ref && k < 2; ++k) {
            aq_analyse_picture(recon_pair_field_aq[k], cur + k * w, recon.data() + k * w, 2 * w);
            aq_set_base_qp(recon_pair_field_aq[k], pic->qp);
        }
        // Field records: a reference frame's field views hold them.
        const mb_info* fields[2] = {s.mb_array_top_field, s.mb_array_bottom_field};
        if (pic->ref_marking && pic->top_field && pic->top_field->mb_array &&
            pic->bottom_field->mb_array) {
            fields[0] = pic->top_field->mb_array;
            fields[1] = pic->bottom_field->mb_array;
        }
        for (int pr = 0; pr < h / 32; ++pr)
            for (int px = 0; px < cols; ++px) {
                const mb_info& top = records[2 * pr * cols + px];
                for (int k = 0; k < 2; ++k) {
                    if (!top.field_mb) {
                        frame_mb(records[(2 * pr + k) * cols + px], 16 * px, 32 * pr + 16 * k);
                        continue;
                    }
                    const mb_info& m = fields[k][pr * cols + px];
                    if (!carries(m)) continue;
                    ++out.carried;
                    ++out.field_mbs;
                    const int x = 16 * px, y = 16 * pr;
                    out.mismatched += m.mb_qp != aq_mb_qp(x, y, field_aq[k]);
                    out.recon_differs += ref && aq_mb_qp(x, y, recon_pair_field_aq[k]) !=
                                                    aq_mb_qp(x, y, field_aq[k]);
                    out.frame_aq_differs += aq_mb_qp(x, y, frame_aq) != aq_mb_qp(x, y, field_aq[k]);
                }
            }
    }
    aq_free(frame_aq);
    for (aq_state* f : field_aq) aq_free(f);
    aq_free(recon_aq);
    aq_free(recon_field_aq);
    for (aq_state* f : recon_pair_field_aq) aq_free(f);
    orvh_dec_close(dec);
    return out;
}

// Predicted pictures are measured against the source of their first list-0
// reference, not its reconstruction: with B pictures that reference is not
// the picture coded last, and with two references not the only one. Field
// pictures measure each field against its first reference field, the
// second field of a frame first against the frame's first field. The
// field macroblocks of macroblock-adaptive frames take the QPs of their own
// field's analyser (each field of the picture against the same field of the
// reference), the frame macroblocks those of the frame's. Every QP the
// stream carries is the one the analyser gives; ffmpeg decodes the streams
// to the reconstruction.
TEST(EncoderAdaptiveQp, PredictedPicturesMeasuredAgainstTheirReferencesSource) {
    constexpr int kW = 320, kH = 224, kPictures = 9;
    struct qp_case {
        const char* name;
        int interlace_mode;
    };
    for (const qp_case& c : {qp_case{"frames_b_two_references", 0},
                             qp_case{"field_pictures_b_two_references_woven", 1},
                             qp_case{"mbaff_b_two_references_woven", 3}}) {
        SCOPED_TRACE(c.name);
        const bool mbaff = c.interlace_mode == 3, fields = c.interlace_mode == 1;
        std::vector<Frame> source;
        for (int n = 0; n < kPictures; ++n)
            source.push_back(moving_halves(n, kW, kH, c.interlace_mode != 0));
        orvh_enc_params p = enc_media_pipeline_params(kW, kH, 1000 / kFps, 400000, 300);
        p.profile_idc = 77;
        p.error_resilience_enable = 0;
        p.interlace_mode = c.interlace_mode;
        p.gop_bframes = 1;
        p.me_max_refs = 2;
        p.rc_qp_modulation = 2;
        const coded stream = encode(p, kPictures, [&](int n) { return source[size_t(n)]; });
        ASSERT_EQ(stream.recon.size(), size_t(kPictures));
        ASSERT_EQ(stream.picture_ends.size(), size_t(fields ? 2 * kPictures : kPictures));
        const qp_check q = check_qps(stream, source, kW, kH);
        std::printf(
            "%s: %d QPs carried, %d differ from the analyser's; measured against the "
            "reconstruction %d would differ; %d field macroblocks, %d of them where the frame's "
            "analyser differs\n",
            c.name, q.carried, q.mismatched, q.recon_differs, q.field_mbs, q.frame_aq_differs);
        EXPECT_EQ(q.predicted_pictures, fields ? 2 * kPictures - 1 : kPictures - 1);
        EXPECT_GT(q.carried, kPictures * (kW / 16) * (kH / 16) / 6);
        EXPECT_EQ(q.mismatched, 0);
        // The check tells the two references apart.
        EXPECT_GT(q.recon_differs, 0);
        if (fields) {
            EXPECT_EQ(q.field_mbs, q.carried);
        }
        if (mbaff) {
            EXPECT_GT(q.field_mbs, 50);
            EXPECT_GT(q.frame_aq_differs, 0);
        }
        expect_decoders_show(stream.annexb, stream.display_order(), c.name);
    }
}

// A still textured background with a block crossing its lower half.
Frame scene(int n) {
    Frame f(size_t(kWidth) * kHeight * 3 / 2, 128);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            f[size_t(y) * kWidth + x] =
                uint8_t(120 + 40 * std::sin(x / 11.0) * std::cos(y / 13.0) + (x * y) % 23);
    const int bx = (4 * n) % (kWidth - 48);
    for (int y = 160; y < 208; ++y)
        for (int x = bx; x < bx + 48; ++x) f[size_t(y) * kWidth + x] = uint8_t(200 - (x - bx));
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) {
            f[size_t(kWidth) * kHeight + size_t(y) * kWidth / 2 + x] = uint8_t(110 + x / 8);
            f[size_t(kWidth) * kHeight * 5 / 4 + size_t(y) * kWidth / 2 + x] = uint8_t(140 - y / 8);
        }
    return f;
}

TEST(EncoderDenoiser, NoisySceneIsCodedCloserToTheCleanOneAndStaysStill) {
    constexpr int kPictures = 300, kKbps = 400;
    std::vector<Frame> clean, noisy;
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 5.0);
    for (int n = 0; n < kPictures; ++n) {
        clean.push_back(scene(n));
        Frame f = clean.back();
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i)
            f[i] = uint8_t(std::clamp(double(f[i]) + noise(rng), 0.0, 255.0));
        noisy.push_back(std::move(f));
    }
    auto from_noisy = [&](int n) { return noisy[size_t(n)]; };
    struct run {
        int level;
        double psnr = 0, early_still = 0, late_still = 0, kbps = 0;
    };
    std::vector<run> runs = {{0}, {2}};
    for (run& r : runs) {
        orvh_enc_params p = call_settings(kKbps);
        p.denoise_level = r.level;
        const coded c = encode(p, kPictures, from_noisy);
        ASSERT_EQ(c.recon.size(), size_t(kPictures)) << r.level;
        for (int n = 0; n < kPictures; ++n) {
            r.psnr += psnr_y(c.recon[size_t(n)], clean[size_t(n)], 0, 0, kWidth, kHeight);
            // The background above the moving block.
            const double still = psnr_y(c.recon[size_t(n)], clean[size_t(n)], 0, 0, kWidth, 144);
            if (n >= 30 && n < 80) r.early_still += still / 50;
            if (n >= kPictures - 50) r.late_still += still / 50;
        }
        r.psnr /= kPictures;
        r.kbps = c.kbps();
        EXPECT_NEAR(r.kbps, kKbps, 0.1 * kKbps) << r.level;
        std::printf(
            "denoise.level %d: %.1f kbit/s, PSNR-Y %.2f dB, still area %.2f dB early, "
            "%.2f dB late\n",
            r.level, r.kbps, r.psnr, r.early_still, r.late_still);
    }
    EXPECT_GT(runs[1].psnr, runs[0].psnr + 0.5);
    // No drift: the still background is as close to the clean one at the end
    // as it was after the filter settled.
    EXPECT_GE(runs[1].late_still, runs[1].early_still - 0.3);
}

TEST(EncoderAdaptation, SettingsOpenOrAreRefusedWithAStatus) {
    struct open_case {
        int width, height, qp_modulation, level, skip_luma, skip_chroma, force_fields;
    };
    for (const open_case& c : std::vector<open_case>{{176, 144, 2, 0, 0, 0, 0},
                                                     {100, 100, 2, 0, 0, 0, 0},
                                                     {178, 98, 2, 3, 0, 0, 1},
                                                     {176, 144, 1, -4, 0, 0, 0},
                                                     {176, 144, 1, 9, 1, 1, 0},
                                                     {100, 100, 1, 6, 0, 1, 1},
                                                     {176, 144, 2, 1, 1, 0, 0}}) {
        orvh_enc_params p = enc_media_pipeline_params(c.width, c.height, 66, 256000, 300);
        p.rc_qp_modulation = c.qp_modulation;
        p.denoise_level = c.level;
        p.denoise_skip_luma = c.skip_luma;
        p.denoise_skip_chroma = c.skip_chroma;
        p.denoise_force_fields = c.force_fields;
        codec_context* enc = nullptr;
        const int status = orvh_enc_open(&enc, &p);
        ASSERT_TRUE(status == 0 || status == 3) << c.width << "x" << c.height << " " << c.level;
        EXPECT_EQ(enc->enc->denoiser != nullptr, c.level > 0) << c.level;
        EXPECT_EQ(enc->enc->aq != nullptr, c.qp_modulation == 2);
        for (int n = 0; n < 3; ++n) {
            orvh_picture* pic = orvh_enc_get_free_frame(enc);
            ASSERT_NE(pic, nullptr);
            for (int y = 0; y < pic->height; ++y)
                std::fill_n(pic->y + y * pic->luma_stride, pic->width, uint8_t(y * 3 + n));
            EXPECT_EQ(orvh_enc_set_frame(enc, pic, nullptr), 0);
            orvh_coded_slice s{};
            int units = 0;
            while (orvh_enc_get_slice(enc, &s) == 0) ++units;
            EXPECT_GT(units, 0);
        }
        // The references' source luma is kept with the quantiser only.
        bool kept = false;
        for (const enc_picture_info& info : enc->enc->info) kept = kept || info.source_luma;
        EXPECT_EQ(kept, c.qp_modulation == 2);
        // Mode 2 later needs the quantiser the open made.
        orvh_enc_params block = p;
        block.rc_qp_modulation = 2;
        EXPECT_EQ(orvh_enc_change_rc(enc, &block),
                  c.qp_modulation == 2 ? 0 : ORVH_ENC_ERR_UNSUPPORTED);
        block.rc_qp_modulation = 1;
        EXPECT_EQ(orvh_enc_change_rc(enc, &block), 0);
        EXPECT_EQ(enc->enc->analysis.aq_handles[0], nullptr);
        orvh_enc_close(enc);
    }
}

}  // namespace
