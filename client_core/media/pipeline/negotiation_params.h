// The codec choices agreed for the call ("videoenc", "videodec" and
// "dynamic_idr" of the extended configuration): which encoder and decoder to
// make, the largest capture size, periodic or requested IDR pictures.
#pragma once

#include <cstdint>

namespace zindrok::video {

class NegotiationParams {
  public:
    // Commands.
    static constexpr int32_t kSoftwareLowRes = 0;
    static constexpr int32_t kHardware = 1;
    static constexpr int32_t kSoftwareHighRes = 2;
    // Encoder and decoder kinds of the factories.
    static constexpr int32_t kKindOrvex = 1;
    static constexpr int32_t kKindHardware = 2;

    // From the settled exchange; false (and the defaults: low resolution,
    // periodic IDR) before it is settled.
    bool readEncoderConfig();
    // False, and nothing changed, before the exchange is settled or without
    // "videodec".
    bool readDecoderConfig();

    int32_t encoderType() const;
    int32_t decoderType() const;
    uint32_t idrPeriod() const;

    int32_t encoderCommand() const { return m_encoderCommand; }
    int32_t decoderCommand() const { return m_decoderCommand; }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    bool dynamicIdr() const { return m_dynamicIdr; }

  private:
    int32_t m_encoderCommand = kSoftwareLowRes;
    int32_t m_decoderCommand = kSoftwareLowRes;
    int32_t m_width = 192;
    int32_t m_height = 128;
    bool m_dynamicIdr = false;
};

}  // namespace zindrok::video
