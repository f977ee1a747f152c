// The H.264 decoder on damaged streams, fed as an Annex B byte stream or as
// RTP payloads. Properties: every picture it returns has a size within the
// decoder's limits and planes that hold that size (every sample is read, so
// AddressSanitizer sees planes that are too small), and the decoder drains.
//
// Input: the first byte's bit 0 picks the form (0: Annex B, fed in pieces of
// 2^(4 + bits 4-6) bytes; 1: RTP payloads, each preceded by its 16-bit
// big-endian length), bits 1-3 pick decoder settings and bit 7 two worker
// threads; the rest is the stream.
#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "video_codec/decoder/decoder.h"
#include "video_codec/decoder/parse_ps.h"

using namespace vcodec;

namespace {

constexpr uint32_t kSettings[8] = {
    0,
    ORVH_DEC_CONCEAL_HISTORY,
    ORVH_DEC_DISPLAY_COPY,
    ORVH_DEC_PIC_STRUCT,
    ORVH_DEC_REFUSE_SLICE_GROUPS,
    ORVH_DEC_NO_DEBLOCK_NONREF | ORVH_DEC_NO_DEBLOCK_REF,
    ORVH_DEC_CONCEAL_HISTORY | ORVH_DEC_DISPLAY_COPY | ORVH_DEC_PIC_STRUCT,
    ORVH_DEC_KEEP_SEI,
};

// The drain of one end of stream may take a call per picture held and per
// error reported; far more means it does not end.
constexpr int kMaxDrainCalls = 10000;

unsigned CheckPicture(const orvh_picture& pic) {
    constexpr int kMaxSide = 16 * DEC_MAX_DIMENSION_MBS;
    FUZZ_CHECK(pic.width > 0 && pic.height > 0 && pic.width % 16 == 0 && pic.width <= kMaxSide &&
                   pic.height <= kMaxSide,
               "picture size " + std::to_string(pic.width) + "x" + std::to_string(pic.height));
    FUZZ_CHECK(pic.display_width >= 0 && pic.display_height >= 0 &&
                   pic.display_width <= pic.width && pic.display_height <= pic.height,
               "display size beyond the picture");
    FUZZ_CHECK(pic.luma_stride >= pic.width && pic.chroma_stride >= pic.width / 2,
               "strides narrower than the picture");
    FUZZ_CHECK(pic.y != nullptr && pic.u != nullptr && pic.v != nullptr, "missing plane");
    unsigned sum = 0;
    for (int r = 0; r < pic.height; ++r)
        for (int c = 0; c < pic.width; ++c) sum += pic.y[r * pic.luma_stride + c];
    for (const uint8_t* plane : {pic.u, pic.v})
        for (int r = 0; r < pic.height / 2; ++r)
            for (int c = 0; c < pic.width / 2; ++c) sum += plane[r * pic.chroma_stride + c];
    return sum;
}

void Drain(codec_context* dec, bool end) {
    for (int calls = 0;; ++calls) {
        FUZZ_CHECK(calls < kMaxDrainCalls, "decoding does not drain");
        orvh_picture pic{};
        const int r = orvh_dec_decode_frame(dec, &pic);
        if (r > 0 && pic.y != nullptr) {
            CheckPicture(pic);
            continue;
        }
        if (r == 0 || !end) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    orvh_dec_settings settings{};
    settings.flags = kSettings[(mode >> 1) & 7];
    settings.worker_count = (mode & 0x80) ? 2 : 0;
    codec_context* dec = nullptr;
    if (orvh_dec_open(&dec, &settings) != 0) return 0;
    if (mode & 1) {
        while (size >= 2) {
            size_t length = std::min<size_t>((size_t{data[0]} << 8) | data[1], size - 2);
            orvh_dec_feed(dec, data + 2, static_cast<int32_t>(length), ORVH_FEED_RTP);
            data += 2 + length;
            size -= 2 + length;
            Drain(dec, false);
        }
    } else {
        const size_t piece = size_t{1} << (4 + ((mode >> 4) & 7));
        for (size_t at = 0; at < size; at += piece) {
            const size_t n = std::min(piece, size - at);
            orvh_dec_feed(dec, data + at, static_cast<int32_t>(n),
                          at + n >= size ? ORVH_FEED_ANNEXB_END : ORVH_FEED_ANNEXB);
            Drain(dec, false);
        }
    }
    orvh_dec_set_eos(dec, 1);
    Drain(dec, true);
    orvh_dec_close(dec);
    return 0;
}
