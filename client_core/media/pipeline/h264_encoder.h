// The H.264 encoder as the software capture drives it: pictures in, NAL units
// out to the sink, on the caller's thread. OrvexEncoder wraps the system's own
// encoder (orvh_enc_*); the factory makes encoders by kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client_base/pr/mutex.h"
#include "client_core/media/pipeline/h264_source.h"
#include "video_codec/encoder/encoder.h"

namespace zindrok::video {

struct FrameInfo;

class H264Encoder : public H264Source {
  public:
    static constexpr int32_t kKindOrvex = 1;

    explicit H264Encoder(int32_t kind) : m_kind(kind) {}
    void setSink(H264Sink* sink) override { m_sink = sink; }
    ~H264Encoder() override = default;
    virtual uint32_t inputFormat() = 0;
    virtual int inputOption() { return 1; }
    // 0 or an error code.
    virtual int init(const FrameInfo& picture, const H264CaptureParams& rate) = 0;
    virtual void setTargetBitrate(uint32_t bitrate, uint32_t framePeriodMs) = 0;
    // 0 or an error code; the NAL units of the picture reach the sink first.
    virtual int addFrame(uint64_t timestamp, const uint8_t* picture) = 0;
    virtual void forceIDR() = 0;
    virtual void flush() = 0;
    virtual void uninit() = 0;

    int32_t kind() const { return m_kind; }

  protected:
    int32_t m_kind;
    H264Sink* m_sink = nullptr;
};

class OrvexEncoder : public H264Encoder {
  public:
    OrvexEncoder() : H264Encoder(kKindOrvex) {}
    ~OrvexEncoder() override;

    uint32_t inputFormat() override;
    int init(const FrameInfo& picture, const H264CaptureParams& rate) override;
    void setTargetBitrate(uint32_t bitrate, uint32_t framePeriodMs) override;
    int addFrame(uint64_t timestamp, const uint8_t* picture) override;
    void forceIDR() override;
    void flush() override;
    void uninit() override;

  private:
    int fetchSlices();
    void uninitLocked();

    pr::mutex m_lock{"OrvexEncoder"};
    codec_context* m_handle = nullptr;
    orvh_enc_params m_params{};
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_fourcc = 0;
    uint32_t m_framePeriod = 0;
    size_t m_inputSize = 0;
    uint64_t m_timestamp = 0;
    bool m_forceIDR = false;
};

class H264EncoderFactory {
  public:
    // Null (logged) for a kind this platform has no encoder of.
    static H264Encoder* create(int32_t kind);
    static void destroy(H264Encoder* encoder);
    // This platform has no hardware encoder.
    static bool isHardwareAvailable() { return false; }
};

}  // namespace zindrok::video
