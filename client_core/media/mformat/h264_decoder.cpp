#include "client_core/media/mformat/h264_decoder.h"

#include <cstring>
#include <new>

#include "client_base/log/vemba_log.h"
#include "client_core/media/mformat/frame.h"

namespace zindrok {

void H264Decoder::setFrameCallback(frame_callback callback, void* user) {
    m_callback = std::move(callback);
    m_user = user;
}

int H264Decoder::addNALUnit(uint32_t, size_t, const uint8_t*) { return 1; }

int H264Decoder::deliver(Frame* frame) {
    if (!m_callback) {
        Frame::release(frame);
        return 0;
    }
    return m_callback(frame, m_user);
}

OrvexDecoder::~OrvexDecoder() { close(); }

void OrvexDecoder::close() {
    if (m_handle != nullptr) {
        orvh_dec_close(m_handle);
        m_handle = nullptr;
    }
}

bool OrvexDecoder::init() {
    ZK_LOG_TRACE(H264Decoder, "init()");
    close();
    m_initialized = false;
    m_settings = orvh_dec_settings{};
    m_settings.flags = ORVH_DEC_CONCEAL_HISTORY;
    const int result = orvh_dec_open(&m_handle, &m_settings);
    if (result == 0 && m_handle != nullptr) {
        orvh_dec_set_option(m_handle, 0);
        m_initialized = true;
        return true;
    }
    ZK_LOG_ERROR(H264Decoder, "codec initialization failed err=%d", result);
    m_handle = nullptr;
    return false;
}

int OrvexDecoder::addNALUnit(uint32_t timestamp, size_t length, const uint8_t* nal) {
    ZK_LOG_TRACE(H264Decoder, "addNALU(%u) frame: %u", static_cast<unsigned>(length), timestamp);
    if (!m_initialized && !init()) {
        ZK_LOG_ERROR(H264Decoder, "addNALUnit(): cannot initialize decoder");
        return 1;
    }
    const int fed = orvh_dec_feed(m_handle, nal, static_cast<int32_t>(length), ORVH_FEED_RTP);
    if (fed != 0) {
        ZK_LOG_ERROR(H264Decoder, "feeding to decoder failed err=%d", fed);
        return 1;
    }
    m_lastPts = timestamp;
    for (;;) {
        const int decoded = orvh_dec_decode_frame(m_handle, &m_picture);
        ZK_LOG_TRACE(H264Decoder, "decode_frame returned %d", decoded);
        if (decoded == 0) return 0;
        if (decoded < 0) {
            ZK_LOG_ERROR(H264Decoder, "decode failed %d", decoded);
            // A stream in a format the decoder does not decode: said once.
            const char* refusal = orvh_dec_refusal_text(m_handle);
            if (m_refusal != refusal) {
                m_refusal = refusal;
                if (!m_refusal.empty())
                    ZK_LOG_ERROR(H264Decoder, "stream refused: %s", m_refusal.c_str());
            }
            return 1;
        }
        convertFormatAndSend();
    }
}

int OrvexDecoder::convertFormatAndSend() {
    ZK_LOG_TRACE(H264Decoder, "convertFormatAndSend() _lastPTS=%u", m_lastPts);
    // The frame is the picture as its sequence crops it: a camera whose
    // height is no multiple of 16 (800x600, 1920x1080) is coded with padding
    // rows the far window must not show.
    const orvh_crop crop = orvh_dec_get_output_crop(m_handle);
    const int width = m_picture.display_width;
    const int height = m_picture.display_height;
    // A picture beyond any level's size is refused before its frame is sized.
    constexpr int kMaxSide = 8192;
    if (m_picture.y == nullptr) return 1;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || crop.left < 0 ||
        crop.top < 0 || crop.left + width > m_picture.width ||
        crop.top + height > m_picture.height || m_picture.luma_stride < m_picture.width ||
        m_picture.chroma_stride * 2 != m_picture.luma_stride) {
        ZK_LOG_ERROR(H264Decoder, "picture %dx%d shown as %dx%d at (%d, %d) refused",
                     m_picture.width, m_picture.height, width, height, crop.left, crop.top);
        return 1;
    }
    Frame* frame =
        Frame::create(static_cast<unsigned>(width), static_cast<unsigned>(height), m_fourcc);
    if (frame == nullptr) {
        ZK_LOG_ERROR(H264Decoder, "Frame::create(%d, %d, %d) failed", width, height,
                     static_cast<int>(m_fourcc));
        return 1;
    }
    frame->timestamp = m_lastPts;
    uint8_t* y = m_picture.y + crop.top * m_picture.luma_stride + crop.left;
    const int chroma_offset = crop.top / 2 * m_picture.chroma_stride + crop.left / 2;
    uint8_t* u = m_picture.u + chroma_offset;
    uint8_t* v = m_picture.v + chroma_offset;
    if (m_fourcc == kFourccRgb565) {
        mformat::describeImage(m_source, width, height, mformat::kI420, false);
        m_source.stride = m_picture.luma_stride;
        m_source.plane1 = y;
        m_source.plane2 = u;
        m_source.plane3 = v;
        m_destination.buffer = nullptr;
        mformat::describeImage(m_destination, width, height, mformat::kRgb565, false);
        m_destination.buffer = frame->data();
        mformat::convertImage(m_source, m_destination);
    } else if (m_fourcc == kFourccI420) {
        uint8_t* out = frame->data();
        for (int row = 0; row < height; ++row, out += width)
            std::memcpy(out, y + row * m_picture.luma_stride, static_cast<size_t>(width));
        for (const uint8_t* plane : {u, v}) {
            for (int row = 0; row < height / 2; ++row, out += width / 2)
                std::memcpy(out, plane + row * m_picture.chroma_stride,
                            static_cast<size_t>(width / 2));
        }
    } else {
        ZK_LOG_ERROR(H264Decoder, "color format %x is not supported", m_fourcc);
        Frame::release(frame);
        return -1;
    }
    return deliver(frame);
}

int OrvexDecoder::acceptNewChannel() {
    ZK_LOG_TRACE(H264Decoder, "acceptNewChannel()");
    return init() ? 0 : 1;
}

void PassThroughDecoder::setFourcc(uint32_t fourcc) {
    if (fourcc != kFourccNalu) {
        ZK_LOG_ERROR(H264Decoder, "PassThroughDecoder can only accept NALU frames");
        return;
    }
    m_fourcc = fourcc;
}

int PassThroughDecoder::addNALUnit(uint32_t timestamp, size_t length, const uint8_t* nal) {
    Frame* frame = Frame::createNALUFrame(static_cast<uint32_t>(length));
    if (frame == nullptr) {
        ZK_LOG_ERROR(H264Decoder, "createNALUFrame() failed");
        return -1;
    }
    std::memcpy(frame->data(), nal, length);
    frame->size = static_cast<uint32_t>(length);
    frame->timestamp = timestamp;
    return deliver(frame);
}

H264Decoder* H264DecoderFactory::create(int32_t kind) {
    ZK_LOG_TRACE(H264Decoder, "H264DecoderFactory::create(type = %d)", kind);
    switch (kind) {
        case H264Decoder::kOrvex:
            return new (std::nothrow) OrvexDecoder();
        case H264Decoder::kPassThrough:
            return new (std::nothrow) PassThroughDecoder();
        default:
            ZK_LOG_ERROR(H264Decoder, "H264DecoderFactory::create: unknown decoder type %d", kind);
            return nullptr;
    }
}

void H264DecoderFactory::destroy(H264Decoder* decoder) { delete decoder; }

}  // namespace zindrok
