#include "client_core/media/pipeline/nalu_splitter.h"

#include "client_base/log/vemba_log.h"
#include "client_core/media/mformat/nal_unit.h"

namespace zindrok::mformat {
namespace {

constexpr size_t kStartCodeLength = 4;

// The unit at `data` runs to the next start code or to the end.
size_t unitLength(const uint8_t* data, size_t length) {
    const uint8_t* next = findStartCode(data, length);
    return next != nullptr ? static_cast<size_t>(next - data) : length;
}

}  // namespace

int NaluSplitter::passParameterSetsAndIdr(uint64_t ms, const uint8_t* idr, size_t length) {
    if (!m_sps.empty()) m_sink->addNalu(ms, m_sps.size(), m_sps.data());
    if (!m_pps.empty()) m_sink->addNalu(ms, m_pps.size(), m_pps.data());
    return m_sink->addNalu(ms, length, idr);
}

int NaluSplitter::addNalu(uint64_t ms, size_t length, const uint8_t* buffer) {
    if (m_sink == nullptr) {
        ZK_LOG_ERROR(H264Encoder, "NaluSplitter: not connected");
        return -1;
    }
    if (buffer == nullptr || length == 0) return 0;
    if (findStartCode(buffer, length) == buffer) {
        buffer += kStartCodeLength;
        length -= kStartCodeLength;
    }
    if (length == 0) return 0;
    ZK_LOG_TRACE(H264Encoder, "NaluSplitter::addNalu(): %s len=%u pts=%lu",
                 nalTypeName(buffer, length), static_cast<unsigned>(length),
                 static_cast<unsigned long>(ms));
    const uint8_t type = nalType(buffer[0]);
    if (type == kNalTypeIdr) return passParameterSetsAndIdr(ms, buffer, length);
    if (type != kNalTypeSps && type != kNalTypePps) return m_sink->addNalu(ms, length, buffer);

    size_t at = 0;
    size_t size = unitLength(buffer, length);
    if (type == kNalTypeSps) {
        m_sps.assign(buffer, buffer + size);
        if (size == length) return 0;
        ZK_LOG_TRACE(H264Encoder, "Found PPS");
        at = size + kStartCodeLength;
        size = unitLength(buffer + at, length - at);
    }
    m_pps.assign(buffer + at, buffer + at + size);
    if (at + size == length) return 0;
    ZK_LOG_TRACE(H264Encoder, "Found IDR");
    at += size + kStartCodeLength;
    return passParameterSetsAndIdr(ms, buffer + at, length - at);
}

}  // namespace zindrok::mformat
