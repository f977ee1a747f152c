#include "client_core/media/pipeline/h264_encoder.h"

#include <cstring>
#include <new>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/driver/capturer.h"
#include "client_core/media/mformat/frame.h"
#include "client_core/media/mformat/nal_unit.h"
#include "video_codec/common/codec_types.h"
#include "video_codec/encoder/media_settings.h"

namespace zindrok::video {
namespace {

constexpr int kNoSliceReady = -8;

}  // namespace

H264Encoder* H264EncoderFactory::create(int32_t kind) {
    ZK_LOG_TRACE(H264Encoder, "H264EncoderFactory::create(type = %d)", kind);
    if (kind == H264Encoder::kKindOrvex) return new (std::nothrow) OrvexEncoder();
    ZK_LOG_ERROR(H264Encoder, "Can't create h264 encoder for type %d", kind);
    return nullptr;
}

void H264EncoderFactory::destroy(H264Encoder* encoder) { delete encoder; }

OrvexEncoder::~OrvexEncoder() { uninit(); }

uint32_t OrvexEncoder::inputFormat() { return kFourccI420; }

int OrvexEncoder::init(const FrameInfo& picture, const H264CaptureParams& rate) {
    uninit();
    ZK_LOG_DEBUG(H264Encoder, "OrvexEncoder::init() %ux%u  %u bps  %u msec  IDR period %u",
                 picture.width, picture.height, rate.bitrate, rate.framePeriodMs, rate.idrPeriod);
    pr::scoped_lock lock(m_lock);
    m_timestamp = 0;
    m_width = picture.width;
    m_height = picture.height;
    m_fourcc = picture.format;
    m_params =
        enc_media_pipeline_params(static_cast<int>(picture.width), static_cast<int>(picture.height),
                                  static_cast<int>(rate.framePeriodMs),
                                  static_cast<int>(rate.bitrate), static_cast<int>(rate.idrPeriod));
    // 3 (level limits exceeded) still gives a usable encoder.
    const int result = orvh_enc_open(&m_handle, &m_params);
    if (result < 0 || m_handle == nullptr) {
        ZK_LOG_ERROR(H264Encoder, "orvh_enc_open() returned err=%d", result);
        m_handle = nullptr;
        return result != 0 ? result : -1;
    }
    m_framePeriod = rate.framePeriodMs;
    m_inputSize = static_cast<size_t>(m_width) * m_height * 3 / 2;
    return 0;
}

void OrvexEncoder::setTargetBitrate(uint32_t bitrate, uint32_t framePeriodMs) {
    pr::scoped_lock lock(m_lock);
    if (m_handle == nullptr) return;
    uint64_t scaled = bitrate;
    // The encoder keeps its opening frame rate, so a longer frame period is
    // given as proportionally more bits per second. A period of 0 scales
    // nothing.
    if (framePeriodMs != 0 && m_framePeriod != 0 && framePeriodMs != m_framePeriod) {
        scaled = scaled * framePeriodMs / m_framePeriod;
    }
    const int32_t kbps = static_cast<int32_t>(scaled / 1000);
    ZK_LOG_DEBUG(VideoRateController, "OrvexEncoder: bitrate: %d, frameperiod: %d, fps: %d", kbps,
                 static_cast<int>(framePeriodMs),
                 framePeriodMs != 0 ? static_cast<int>(1000 / framePeriodMs) : 0);
    const int result = orvh_enc_change_bitrate(m_handle, kbps);
    if (result != 0) ZK_LOG_WARN(H264Encoder, "orvh_enc_change_bitrate() failed, err=%d", result);
}

int OrvexEncoder::addFrame(uint64_t timestamp, const uint8_t* picture) {
    pr::scoped_lock lock(m_lock);
    ZK_LOG_TRACE(H264Encoder, "addFrame(pts=%llu)", static_cast<unsigned long long>(timestamp));
    if (m_handle == nullptr || m_fourcc != kFourccI420 || picture == nullptr) return -1;
    orvh_picture* input = orvh_enc_get_free_frame(m_handle);
    if (input == nullptr) {
        ZK_LOG_ERROR(H264Encoder, "orvh_enc_get_free_frame() returned NULL");
        return -1;
    }
    // The encoder's planes may be wider than the picture: copy row by row.
    const uint8_t* from = picture;
    for (uint32_t y = 0; y < m_height; ++y, from += m_width) {
        std::memcpy(input->y + static_cast<size_t>(y) * input->luma_stride, from, m_width);
    }
    const uint32_t chromaWidth = m_width / 2;
    const uint32_t chromaHeight = m_height / 2;
    for (uint8_t* plane : {input->u, input->v}) {
        for (uint32_t y = 0; y < chromaHeight; ++y, from += chromaWidth) {
            std::memcpy(plane + static_cast<size_t>(y) * input->chroma_stride, from, chromaWidth);
        }
    }
    const orvh_enc_frame_opts idrOptions{2, 1, -1};
    const int64_t started = pr::steady_ms();
    const int result = orvh_enc_set_frame(m_handle, input, m_forceIDR ? &idrOptions : nullptr);
    m_forceIDR = false;
    ZK_LOG_DEBUG(profile_encoder, "orvh_enc_set_frame() time %llu ms",
                 static_cast<unsigned long long>(pr::steady_ms() - started));
    if (result != 0) {
        ZK_LOG_ERROR(H264Encoder, "addFrame(): orvh_enc_set_frame() returned err=%d", result);
        return result;
    }
    m_timestamp = timestamp;
    return fetchSlices();
}

int OrvexEncoder::fetchSlices() {
    for (;;) {
        orvh_coded_slice slice{};
        const int64_t started = pr::steady_ms();
        const int result = orvh_enc_get_slice(m_handle, &slice);
        if (result == kNoSliceReady) return 0;
        if (result != 0) {
            ZK_LOG_ERROR(H264Encoder, "fetchSlices(): orvh_enc_get_slice() returned err=%d",
                         result);
            return result;
        }
        ZK_LOG_DEBUG(profile_encoder, "orvh_enc_get_slice() time %llu ms",
                     static_cast<unsigned long long>(pr::steady_ms() - started));
        const size_t length = slice.length > 0 ? static_cast<size_t>(slice.length) : 0;
        ZK_LOG_TRACE(H264Encoder, "%s len=%u last_in_pict=%d",
                     mformat::nalTypeName(slice.data, length), static_cast<unsigned>(length),
                     slice.last_in_picture);
        if (m_sink != nullptr && length > 0) m_sink->addNalu(m_timestamp, length, slice.data);
        if (slice.last_in_picture == 2 || slice.last_in_picture == 3) return 0;
    }
}

void OrvexEncoder::forceIDR() {
    pr::scoped_lock lock(m_lock);
    m_forceIDR = true;
}

void OrvexEncoder::flush() {
    pr::scoped_lock lock(m_lock);
    if (m_handle == nullptr) return;
    const int result = orvh_enc_set_frame(m_handle, nullptr, nullptr);
    if (result != 0)
        ZK_LOG_ERROR(H264Encoder, "flush(): orvh_enc_set_frame() returned err=%d", result);
    fetchSlices();
}

void OrvexEncoder::uninit() {
    pr::scoped_lock lock(m_lock);
    uninitLocked();
}

void OrvexEncoder::uninitLocked() {
    if (m_handle != nullptr) {
        orvh_enc_close(m_handle);
        m_handle = nullptr;
    }
    m_inputSize = 0;
}

}  // namespace zindrok::video
