// The shared kernel tables under an encoder and a decoder on two threads, as
// in a call: the encoder codes camera pictures while the decoder opens on the
// first NAL unit that arrives and decodes the stream. Both opens set the
// tables up once for the process before either side reads them; run under
// ThreadSanitizer, a table written by one side while the other reads it is a
// reported race.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "video_codec/common/codec_types.h"
#include "video_codec/common/predict/cpu_features.h"
#include "video_codec/common/predict/dsp.h"
#include "video_codec/decoder/decoder.h"
#include "video_codec/encoder/encoder.h"
#include "video_codec/encoder/media_settings.h"

using namespace vcodec;

namespace {

constexpr int kPictures = 6;

// NAL units from the encoder's thread to the decoder's.
class NalPipe {
  public:
    void put(std::vector<uint8_t> unit) {
        std::lock_guard<std::mutex> lock(mutex_);
        units_.push_back(std::move(unit));
        changed_.notify_one();
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_one();
    }
    // False once the pipe is closed and empty.
    bool take(std::vector<uint8_t>* unit) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return closed_ || !units_.empty(); });
        if (units_.empty()) return false;
        *unit = std::move(units_.front());
        units_.pop_front();
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> units_;
    bool closed_ = false;
};

void encode(NalPipe* pipe, int* status) {
    orvh_enc_params p = enc_media_pipeline_params(176, 144, 66, 384000, 300);
    codec_context* enc = nullptr;
    *status = orvh_enc_open(&enc, &p);
    if (*status != 0) {
        pipe->close();
        return;
    }
    for (int n = 0; n < kPictures && *status == 0; ++n) {
        orvh_picture* pic = orvh_enc_get_free_frame(enc);
        if (pic == nullptr) {
            *status = -100;
            break;
        }
        // A moving gradient, so that P pictures search and interpolate.
        for (int y = 0; y < pic->height; ++y)
            for (int x = 0; x < pic->width; ++x)
                pic->y[y * pic->luma_stride + x] = static_cast<uint8_t>(x + 2 * y + 3 * n);
        *status = orvh_enc_set_frame(enc, pic, nullptr);
        orvh_coded_slice s{};
        while (*status == 0 && orvh_enc_get_slice(enc, &s) == 0)
            pipe->put(std::vector<uint8_t>(s.data, s.data + s.length));
    }
    orvh_enc_close(enc);
    pipe->close();
}

void decode(NalPipe* pipe, int* pictures, int* bad) {
    std::vector<uint8_t> unit;
    if (!pipe->take(&unit)) return;
    // Opened on the first unit, while the encoder is already coding.
    orvh_dec_settings settings{};
    settings.flags = ORVH_DEC_CONCEAL_HISTORY;
    codec_context* dec = nullptr;
    if (orvh_dec_open(&dec, &settings) != 0) {
        ++*bad;
        return;
    }
    do {
        orvh_dec_feed(dec, unit.data(), static_cast<int32_t>(unit.size()), ORVH_FEED_RTP);
        orvh_picture pic{};
        while (orvh_dec_decode_frame(dec, &pic) > 0) {
            ++*pictures;
            if (pic.status != 0) ++*bad;
        }
    } while (pipe->take(&unit));
    orvh_dec_set_eos(dec, 1);
    orvh_picture pic{};
    while (orvh_dec_decode_frame(dec, &pic) > 0) {
        ++*pictures;
        if (pic.status != 0) ++*bad;
    }
    orvh_dec_close(dec);
}

TEST(KernelSetup, EncoderAndDecoderOpenOnTwoThreadsAtOnce) {
    NalPipe pipe;
    int enc_status = -1, pictures = 0, bad = 0;
    std::thread encoder(encode, &pipe, &enc_status);
    std::thread decoder(decode, &pipe, &pictures, &bad);
    encoder.join();
    decoder.join();
    EXPECT_EQ(enc_status, 0);
    EXPECT_EQ(pictures, kPictures);
    EXPECT_EQ(bad, 0);
}

// An encoder alone runs the forms the processor allows, not the portable ones
// the tables hold from load on.
TEST(KernelSetup, AnEncoderOpenInstallsTheSharedForms) {
    dsp_kernels want{};
    dsp_kernels_init(cpu_features() & (CPU_MMX | CPU_SSE | CPU_SSE2), &want);
    orvh_enc_params p = enc_media_pipeline_params(176, 144, 66, 384000, 300);
    codec_context* enc = nullptr;
    ASSERT_EQ(orvh_enc_open(&enc, &p), 0);
    EXPECT_EQ(dsp_kernel_table.copy_16x16, want.copy_16x16);
    EXPECT_EQ(dsp_kernel_table.idct4x4_add, want.idct4x4_add);
    EXPECT_EQ(dsp_kernel_table.interp_chroma, want.interp_chroma);
    orvh_enc_close(enc);
}

}  // namespace
