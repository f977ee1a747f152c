#include "client_core/media/jitterbuf/rtp_depacketizer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/media/jitterbuf/received_rtp.h"
#include "client_core/media/mformat/control_text.h"
#include "client_core/media/mformat/h264_dump.h"
#include "client_core/media/mformat/nal_unit.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"

namespace zindrok {

namespace {

using mformat::nalTypeName;
using pipeline::VideoDelayCalc;

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr uint8_t kFuStart = 0x80;
constexpr uint8_t kFuEnd = 0x40;

// Numbers the "PacketLoss" requests of every monitor of the process.
std::atomic<uint32_t> g_requestCounter{0};

}  // namespace

void PacketLossMonitor::setFrontEnd(std::shared_ptr<qos::QOSController> qos) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_qos = std::move(qos);
}

void PacketLossMonitor::reset() {
    m_lastTs = 0;
    m_lastSeq = -1;
    m_lastRequest = 0;
    m_startTime = 0;
    m_lossMode = false;
    m_gotFirstIdr = false;
}

void PacketLossMonitor::addRTPPacket(uint16_t seq, uint32_t timestamp, uint8_t nalType) {
    if (m_lastSeq == -1) {
        m_startTime = pr::steady_ms();
        ZK_LOG_TRACE(force_idr, "start time set to %llu",
                     static_cast<unsigned long long>(m_startTime));
    }
    const uint16_t expected = static_cast<uint16_t>(m_lastSeq + 1);
    if (m_gotFirstIdr && m_lastSeq != -1 && seq != expected) {
        const uint16_t missing = static_cast<uint16_t>(seq - expected);
        // At most a few lines: a sequence number from far away must not cost
        // tens of thousands of passes per packet.
        const uint16_t listed = std::min<uint16_t>(missing, 16);
        for (uint16_t i = 0; i < listed; ++i)
            ZK_LOG_TRACE(force_idr, "addRTPPacket(): missed #%4u",
                         static_cast<unsigned>(static_cast<uint16_t>(expected + i)));
        ZK_LOG_TRACE(force_idr,
                     "PacketLoss: missed %u packets (#%4u-#%4u) before #%4u frame: %u %s",
                     static_cast<unsigned>(missing), static_cast<unsigned>(expected),
                     static_cast<unsigned>(static_cast<uint16_t>(seq - 1)),
                     static_cast<unsigned>(seq), timestamp, nalTypeName(nalType));
        if (!m_lossMode && nalType != mformat::kNalTypeSps) {
            ZK_LOG_DEBUG(force_idr, "PacketLoss mode is ON");
            m_lossMode = true;
            requestIDR(timestamp);
        }
    }
    m_lastSeq = seq;
    m_lastTs = timestamp;

    const int64_t now = pr::steady_ms();
    if (m_gotFirstIdr) {
        if (m_lossMode && m_lastRequest != 0 && now - m_lastRequest > kIdrTimeoutMs) {
            ZK_LOG_TRACE(force_idr, "Timeout on IDR");
            requestIDR(m_lastTs);
        }
    } else if ((m_lastRequest != 0 && now - m_lastRequest > kIdrTimeoutMs) ||
               (m_lastRequest == 0 && now - m_startTime > kFirstIdrTimeoutMs)) {
        ZK_LOG_TRACE(force_idr, "Timeout on first IDR");
        requestIDR(m_lastTs);
    }
}

void PacketLossMonitor::idrComplete(uint32_t timestamp) {
    if (!m_gotFirstIdr) {
        ZK_LOG_TRACE(force_idr, "Received first IDR frame %u", timestamp);
        m_gotFirstIdr = true;
    }
    if (m_lossMode) {
        ZK_LOG_DEBUG(force_idr, "Received complete IDR frame %u, PacketLoss mode is OFF",
                     timestamp);
        m_lossMode = false;
    }
}

void PacketLossMonitor::requestIDR(uint32_t timestamp) {
    ZK_LOG_DEBUG(force_idr, "requestIDR %u", timestamp);
    std::lock_guard<std::mutex> guard(m_lock);
    std::shared_ptr<network::QCStubChannel> channel = m_qos ? m_qos->get_channel() : nullptr;
    if (!channel) {
        ZK_LOG_ERROR(force_idr, "requestIDR(%u): no channel, skipping this request", timestamp);
        return;
    }
    const uint32_t seq = ++g_requestCounter;
    const std::vector<uint8_t> text =
        mformat::formatControlText(mformat::kPacketLossKeyword, seq, timestamp);
    const network::buffer payload(reinterpret_cast<const char*>(text.data()), text.size());
    for (int i = 0; i < mformat::kControlTextCopies; ++i) {
        ZK_LOG_DEBUG(force_idr, "Sending PacketLoss seq=%u pts=%u", seq, timestamp);
        channel->async_send(
            network::buffers(payload), [](bool) {}, mformat::kPacketLossPacketType);
    }
    m_lastRequest = pr::steady_ms();
}

int RTPDepacketizer::start() {
    if (log::isEnabled(log::kTrace, log::mod::h264InDump)) {
        m_dumping =
            mformat::FileWriter::decoderInput().openFiles(mformat::kDecoderInputDumpPath) == 0;
    }
    m_haveSps = false;
    m_paused = false;
    m_resumed = false;
    m_frameTs = 0;
    m_writePos = 0;
    m_nalStart = -1;
    m_fuStarted = false;
    m_fuBroken = false;
    m_monitor.reset();
    return 0;
}

void RTPDepacketizer::stop() {
    if (m_dumping) {
        mformat::FileWriter::decoderInput().close();
        m_dumping = false;
    }
    m_monitor.setFrontEnd(nullptr);
    channel_notify notify;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        notify = std::move(m_channelNotify);
        m_channelNotify = nullptr;
    }
    if (notify) notify();
}

void RTPDepacketizer::resume() {
    m_resumed = true;
    m_paused = false;
}

void RTPDepacketizer::setChannelNotifyCallback(channel_notify callback, uint32_t targetSsrc) {
    ZK_LOG_TRACE(RTPDepacketizer, "setChannelNotifyCallback() targetSSRC=%u", targetSsrc);
    std::lock_guard<std::mutex> guard(m_lock);
    m_channelNotify = std::move(callback);
    m_targetSsrc = targetSsrc;
}

bool RTPDepacketizer::append(const uint8_t* data, size_t length) {
    const size_t need = m_writePos + length;
    if (need > m_buffer.size()) {
        if (need > kMaxCapacity) {
            ZK_LOG_ERROR(RTPDepacketizer, "append: required buffer size %u exceeds the limit %u",
                         static_cast<unsigned>(need), static_cast<unsigned>(kMaxCapacity));
            return false;
        }
        size_t capacity = m_buffer.empty() ? kInitialCapacity : m_buffer.size();
        while (capacity < need) capacity *= 2;
        if (capacity > kMaxCapacity) capacity = kMaxCapacity;
        ZK_LOG_TRACE(RTPDepacketizer, "resizing to %lu", static_cast<unsigned long>(capacity));
        m_buffer.resize(capacity);
    }
    std::memcpy(m_buffer.data() + m_writePos, data, length);
    m_writePos = need;
    return true;
}

// Drops the unit being assembled; nothing when none is open.
void RTPDepacketizer::dropUnit() {
    if (m_nalStart < 0) return;
    size_t pos = static_cast<size_t>(m_nalStart);
    if (m_annexb && pos >= sizeof kStartCode) pos -= sizeof kStartCode;
    m_writePos = pos;
    m_nalStart = -1;
}

bool RTPDepacketizer::verifySequence(uint16_t seq, bool start, bool end) {
    ZK_LOG_TRACE(RTPDepacketizer, "verifySequence(#%d, start=%d, end=%d)", seq, start, end);
    bool ok = true;
    if (start) {
        if (m_fuStarted) {
            ZK_LOG_DEBUG(RTPDepacketizer, "broken sequence: start #%d without prior stop", seq);
            ok = false;
        }
        m_fuStarted = true;
        m_fuBroken = false;
        // A fragment with both flags is a whole unit: it closes what it opens.
        if (end) m_fuStarted = false;
    } else {
        if (m_fuBroken) {
            ok = false;
        } else if (m_fuStarted && seq == static_cast<uint16_t>(m_prevSeq + 1)) {
            ok = true;
        } else {
            ZK_LOG_DEBUG(RTPDepacketizer, "broken sequence: started:%d prev:#%d curr:#%d",
                         m_fuStarted, m_prevSeq, seq);
            m_fuBroken = true;
            ok = false;
        }
        if (end) m_fuStarted = false;
    }
    m_prevSeq = seq;
    return ok;
}

int RTPDepacketizer::addRTPPacket(const network::buffer& packet) {
    const ReceivedRtp rtp(packet);
    const size_t length = packet.size();
    const size_t payloadLength = rtp.payloadLength();
    if (payloadLength == 0) {
        ZK_LOG_WARN(RTPDepacketizer, "addRTPPacket: packet of %zu bytes carries no NAL unit",
                    length);
        return 0;
    }
    const uint8_t* payload = rtp.payload();
    const uint8_t nalHeader = payload[0];
    const bool fragment = mformat::nalIsFragment(nalHeader);
    if (fragment && payloadLength <= 2) {
        ZK_LOG_WARN(RTPDepacketizer, "addRTPPacket: fragment of %zu bytes carries no NAL unit",
                    length);
        return 0;
    }
    if (m_resumed.exchange(false)) {
        m_haveSps = false;
        m_frameTs = 0;
    }
    const mformat::RTPHeader header = rtp.header_view();
    const uint16_t seq = header.getSequenceNumber();
    const uint32_t ts = header.getTimestamp();
    const uint32_t ssrc = header.getSsrc();
    const uint8_t nalType = mformat::nalEffectiveType(payload, payloadLength);
    const char* typeName = mformat::nalTypeName(nalType);
    ZK_LOG_TRACE(RTPDepacketizer, "RTPDepacketizer::addRTPPacket(%zu) #%u frame: %u ssrc: %u %s",
                 length, static_cast<unsigned>(seq), ts, ssrc, typeName);

    if (ts != m_frameTs) m_frameTs = ts;
    if (ssrc != m_ssrc) {
        ZK_LOG_DEBUG(RTPDepacketizer, "------------- Channel switch ------------");
        m_ssrc = ssrc;
        if (m_newChannel && m_newChannel() != 0)
            ZK_LOG_ERROR(RTPDepacketizer, "New channel callback failed");
    }
    channel_notify notify;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_channelNotify && ssrc == m_targetSsrc) {
            notify = std::move(m_channelNotify);
            m_channelNotify = nullptr;
        }
    }
    if (notify) notify();

    if (m_paused) {
        ZK_LOG_DEBUG(RTPDepacketizer, "Pause: skipping (%zu) frame: %u %s", length, ts, typeName);
        return 0;
    }
    m_monitor.addRTPPacket(seq, ts, nalType);
    if (m_monitor.lossMode() && nalType != mformat::kNalTypeIdr &&
        nalType != mformat::kNalTypeSps && nalType != mformat::kNalTypePps) {
        ZK_LOG_TRACE(RTPDepacketizer, "In packet loss mode: skipping #%u frame: %u %s",
                     static_cast<unsigned>(seq), ts, typeName);
        return 0;
    }
    if (!m_haveSps) {
        if (nalType != mformat::kNalTypeSps) {
            ZK_LOG_DEBUG(RTPDepacketizer,
                         "Skipping (%zu) frame: %u %s since we haven't got SPS yet", length, ts,
                         typeName);
            return 0;
        }
        m_haveSps = true;
    }

    if (fragment) {
        const uint8_t fuHeader = payload[1];
        const bool start = fuHeader & kFuStart;
        const bool end = fuHeader & kFuEnd;
        if (!verifySequence(seq, start, end)) {
            dropUnit();
            if (!start) return 0;
        }
        if (start) {
            if (m_annexb && !append(kStartCode, sizeof kStartCode)) return appendFailed();
            m_nalStart = static_cast<long>(m_writePos);
            const uint8_t placeholder = 0;
            if (!append(&placeholder, 1)) return appendFailed();
        } else if (m_nalStart < 0) {
            return 0;
        }
        if (!append(payload + 2, payloadLength - 2)) return appendFailed();
        if (!end) return 0;
        m_buffer[static_cast<size_t>(m_nalStart)] =
            static_cast<uint8_t>((nalHeader & 0xE0) | (fuHeader & 0x1F));
        return deliver(ts);
    }

    if (m_fuStarted) {
        dropUnit();
        m_fuStarted = false;
    }
    if (m_annexb && !append(kStartCode, sizeof kStartCode)) return appendFailed();
    m_nalStart = static_cast<long>(m_writePos);
    if (!append(payload, payloadLength)) return appendFailed();
    return deliver(ts);
}

int RTPDepacketizer::appendFailed() {
    ZK_LOG_ERROR(RTPDepacketizer, "addRTPPacket: append() failed");
    // The whole access unit goes, start codes and parameter sets included.
    m_writePos = 0;
    m_nalStart = -1;
    m_fuBroken = true;
    return 1;
}

int RTPDepacketizer::deliver(uint32_t timestamp) {
    const uint8_t type = mformat::nalType(m_buffer[static_cast<size_t>(m_nalStart)]);
    if (type == mformat::kNalTypeIdr) m_monitor.idrComplete(timestamp);
    if ((type == mformat::kNalTypeSps || type == mformat::kNalTypePps) && m_annexb) {
        // Parameter sets travel with the next unit in one buffer.
        m_nalStart = -1;
        return 0;
    }
    int result = 0;
    if (m_monitor.lossMode()) {
        ZK_LOG_TRACE(force_idr, "Skipping frame %u %s: prior packet was lost", timestamp,
                     mformat::nalTypeName(type));
    } else {
        VideoDelayCalc* calc = VideoDelayCalc::getInstance();
        if (calc) calc->start_item(VideoDelayCalc::kDecode, timestamp);
        // The dump is always a byte stream.
        if (m_dumping)
            mformat::FileWriter::decoderInput().writeToFiles(timestamp, m_writePos, m_buffer.data(),
                                                             !m_annexb);
        if (m_output) result = m_output(timestamp, m_writePos, m_buffer.data());
        if (calc) calc->finish_item(VideoDelayCalc::kDecode, timestamp);
    }
    m_nalStart = -1;
    m_writePos = 0;
    return result;
}

}  // namespace zindrok
