// h264dec [--portable] [--threads N] [--flags N] IN.264 OUT.yuv: decodes an
// H.264 Annex B byte stream and writes the pictures in output order as
// cropped I420 frames. Exit status 0 only when every NAL unit and every
// picture decoded without error; a line per damaged picture, and one for the
// units refused, go to standard error. OUT.yuv is put in place only then: a
// refused or failed run leaves no file behind (a device or a pipe given as
// OUT.yuv is written as it comes). --portable keeps the codec's portable
// kernels instead of the SIMD forms this processor allows. --threads N
// decodes on N worker threads (concealment then without history: flag 0x8 is
// dropped); the pictures, what is said and the exit status do not depend on N
// or on the workers' pace.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client_base/sys/staged_file.h"
#include "video_codec/common/predict/cpu_features.h"
#include "video_codec/decoder/decoder.h"

using namespace vcodec;

namespace {

bool read_all(const char* path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// The cropped frame is gathered into `frame` and written with one call: row
// by row through stdio took a system call every few rows.
bool write_picture(FILE* out, codec_context* dec, const orvh_picture& pic,
                   std::vector<uint8_t>* frame) {
    // The picture's own cropping: the active SPS may be a later sequence's.
    const orvh_crop crop = orvh_dec_get_output_crop(dec);
    const int left = crop.left, top = crop.top;
    const int w = pic.display_width, h = pic.display_height;
    if (w <= 0 || h <= 0 || left + w > pic.width || top + h > pic.height) return false;
    frame->resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2));
    uint8_t* dst = frame->data();
    for (int r = 0; r < h; ++r, dst += w) {
        std::memcpy(dst, pic.y + (top + r) * pic.luma_stride + left, static_cast<size_t>(w));
    }
    const uint8_t* planes[2] = {pic.u, pic.v};
    for (const uint8_t* plane : planes) {
        for (int r = 0; r < h / 2; ++r, dst += w / 2) {
            std::memcpy(dst, plane + (top / 2 + r) * pic.chroma_stride + left / 2,
                        static_cast<size_t>(w / 2));
        }
    }
    return std::fwrite(frame->data(), 1, frame->size(), out) == frame->size();
}

}  // namespace

int main(int argc, char** argv) {
    // Like the receive path: concealment with history unless told otherwise.
    int32_t flags = ORVH_DEC_CONCEAL_HISTORY;
    int32_t workers = 0;
    bool usage_error = false;
    while (argc > 3 && !usage_error) {
        if (std::strcmp(argv[1], "--portable") == 0) {
            dsp_init(0);  // the first set-up of the process picks the forms
            ++argv;
            --argc;
        } else if (std::strcmp(argv[1], "--threads") == 0 && argc > 4) {
            char* end = nullptr;
            const long value = std::strtol(argv[2], &end, 10);
            usage_error = end == argv[2] || *end != '\0' || value < 1 || value > 32;
            workers = static_cast<int32_t>(value);
            argv += 2;
            argc -= 2;
        } else if (std::strcmp(argv[1], "--flags") == 0 && argc > 4) {
            char* end = nullptr;
            const long value = std::strtol(argv[2], &end, 0);
            usage_error = end == argv[2] || *end != '\0' || value < 0 || value > 0xFFFF;
            flags = static_cast<int32_t>(value);
            argv += 2;
            argc -= 2;
        } else {
            usage_error = true;
        }
    }
    if (argc != 3 || usage_error) {
        std::fprintf(stderr,
                     "usage: h264dec [--portable] [--threads N] [--flags N] IN.264 OUT.yuv\n");
        return 2;
    }
    std::vector<uint8_t> stream;
    if (!read_all(argv[1], &stream)) {
        std::fprintf(stderr, "h264dec: cannot read %s\n", argv[1]);
        return 2;
    }
    zindrok::pr::staged_file output(argv[2], zindrok::pr::new_file_mode(), true);
    FILE* out = output.open();
    if (out == nullptr) {
        std::fprintf(stderr, "h264dec: cannot %s\n", output.error().c_str());
        return 2;
    }
    orvh_dec_settings settings{};
    settings.flags = workers > 0 ? flags & ~ORVH_DEC_CONCEAL_HISTORY : flags;
    settings.worker_count = workers;
    codec_context* dec = nullptr;
    if (orvh_dec_open(&dec, &settings) < 0) dec = nullptr;
    if (dec == nullptr) {
        std::fprintf(stderr, "h264dec: cannot open a decoder\n");
        return 2;
    }
    bool ok = true;
    int pictures = 0;
    std::vector<uint8_t> frame;
    auto drain = [&](bool end) {
        for (;;) {
            orvh_picture pic{};
            // The results without a picture are not judged: which call
            // returns a unit's status depends on the workers' pace. The
            // units refused are counted at the end.
            const int r = orvh_dec_decode_frame(dec, &pic);
            if (r <= 0) {
                if (r == 0 || !end) return;
                if (r < 0) continue;
            }
            if (pic.y == nullptr) return;
            if (pic.status != 0) {
                std::fprintf(stderr, "h264dec: picture %d has status %d\n", pictures, pic.status);
                ok = false;
            }
            if (!write_picture(out, dec, pic, &frame)) {
                std::fprintf(stderr, "h264dec: cannot write picture %d\n", pictures);
                ok = false;
                return;
            }
            ++pictures;
        }
    };
    // Fed in pieces, so that pictures come out while the stream is read.
    const size_t kPiece = 1 << 16;
    for (size_t pos = 0; pos < stream.size(); pos += kPiece) {
        const size_t n = stream.size() - pos < kPiece ? stream.size() - pos : kPiece;
        const bool last = pos + n >= stream.size();
        const int rc = orvh_dec_feed(dec, stream.data() + pos, static_cast<int32_t>(n),
                                     last ? ORVH_FEED_ANNEXB_END : ORVH_FEED_ANNEXB);
        if (rc < 0) {
            std::fprintf(stderr, "h264dec: feed status %d\n", rc);
            ok = false;
        }
        drain(false);
    }
    orvh_dec_set_eos(dec, 1);
    drain(true);
    // A stream in a format this decoder does not decode says which.
    const char* refusal = orvh_dec_refusal_text(dec);
    if (*refusal != '\0') {
        std::fprintf(stderr, "h264dec: %s\n", refusal);
        ok = false;
    }
    int32_t first_status = 0;
    const int32_t refused = orvh_dec_get_refused_units(dec, &first_status);
    if (refused > 0) {
        std::fprintf(stderr, "h264dec: %d NAL unit%s refused, the first with status %d\n", refused,
                     refused == 1 ? "" : "s", first_status);
        ok = false;
    }
    orvh_dec_close(dec);
    std::fprintf(stderr, "h264dec: %d pictures\n", pictures);
    if (!ok || pictures == 0) return 1;
    if (!output.commit()) {
        std::fprintf(stderr, "h264dec: cannot %s\n", output.error().c_str());
        return 1;
    }
    return 0;
}
