// Checked reads of a received video RTP packet. A packet not longer than its
// header carries no NAL unit: its payload is never read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client_core/common/network/buffer.h"
#include "client_core/media/mformat/nal_unit.h"
#include "client_core/media/mformat/rtp_header.h"

namespace zindrok {

class ReceivedRtp {
  public:
    explicit ReceivedRtp(const network::buffer& packet)
        : m_bytes(reinterpret_cast<uint8_t*>(packet.data())), m_length(packet.size()) {}

    // Bytes after the header (12 + 4 x CSRC count; an extension is not
    // skipped); 0 when there are none.
    size_t payloadLength() const {
        if (m_bytes == nullptr || m_length <= mformat::kRtpFixedHeaderSize) return 0;
        const size_t header = header_view().getHeaderLength();
        return m_length > header ? m_length - header : 0;
    }
    // Only when payloadLength() is not 0.
    const uint8_t* payload() const { return header_view().getPayload(); }
    // The effective NAL type; 0 without a payload to tell it.
    uint8_t nalType() const {
        const size_t n = payloadLength();
        return n == 0 ? 0 : mformat::nalEffectiveType(payload(), n);
    }
    mformat::RTPHeader header_view() const { return mformat::RTPHeader(m_bytes); }
    size_t length() const { return m_length; }

  private:
    uint8_t* m_bytes;
    size_t m_length;
};

}  // namespace zindrok
