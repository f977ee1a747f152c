// The decoders of the video receive path: whole NAL units in, frames out
// through a callback. OrvexDecoder decodes with the system's own H.264
// decoder into I420 or RGB 5-6-5 pictures; PassThroughDecoder wraps every
// unit in a "NALU" frame for a renderer that decodes by itself.
//
// Threads: one decoder is used by the decoder-task thread only; it is made
// and destroyed while that task is not running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "client_core/media/mformat/yuv2rgb.h"
#include "video_codec/common/codec_types.h"
#include "video_codec/decoder/decoder.h"

namespace zindrok {

class Frame;

// "RGB" with the byte 16: 16-bit RGB 5-6-5, what the desktop renderer takes.
inline constexpr uint32_t kFourccRgb565 = 0x10424752;

class H264Decoder {
  public:
    static constexpr int32_t kOrvex = 1;
    static constexpr int32_t kHardware = 2;
    static constexpr int32_t kPassThrough = 4;
    // The receiver owns the frame; its result is the decoder's.
    using frame_callback = std::function<int(Frame* frame, void* user)>;

    explicit H264Decoder(int32_t kind) : m_kind(kind) {}
    virtual ~H264Decoder() = default;
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    virtual void setFrameCallback(frame_callback callback, void* user);
    virtual void setFourcc(uint32_t fourcc) { m_fourcc = fourcc; }
    virtual int start() { return 0; }
    virtual int addNALUnit(uint32_t timestamp, size_t length, const uint8_t* nal);
    // The sender switched cameras (a new SSRC).
    virtual int acceptNewChannel() { return 0; }
    virtual void stop() {}

    int32_t kind() const { return m_kind; }
    uint32_t fourcc() const { return m_fourcc; }

  protected:
    int deliver(Frame* frame);

    int32_t m_kind;
    frame_callback m_callback;
    void* m_user = nullptr;
    uint32_t m_fourcc = 0;
};

class OrvexDecoder : public H264Decoder {
  public:
    OrvexDecoder() : H264Decoder(kOrvex) {}
    ~OrvexDecoder() override;

    int addNALUnit(uint32_t timestamp, size_t length, const uint8_t* nal) override;
    int acceptNewChannel() override;

  private:
    bool init();
    void close();
    int convertFormatAndSend();

    codec_context* m_handle = nullptr;
    orvh_dec_settings m_settings{};
    orvh_picture m_picture{};
    mformat::ImageDescriptor m_source;
    mformat::ImageDescriptor m_destination;
    bool m_initialized = false;
    uint32_t m_lastPts = 0;
    std::string m_refusal;  // the decoder's last refusal of a stream format, as logged
};

class PassThroughDecoder : public H264Decoder {
  public:
    PassThroughDecoder() : H264Decoder(kPassThrough) {}
    void setFourcc(uint32_t fourcc) override;
    int addNALUnit(uint32_t timestamp, size_t length, const uint8_t* nal) override;
};

class H264DecoderFactory {
  public:
    // Kinds 1 and 4; null (logged) for any other.
    static H264Decoder* create(int32_t kind);
    static void destroy(H264Decoder* decoder);
    // This platform has no hardware decoder.
    static bool isHardwareAvailable() { return false; }
};

}  // namespace zindrok
