#include "client_core/media/pipeline/video_pipeline_packetizer.h"

#include <cstring>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/network/buffer.h"
#include "client_core/common/qos/MediaStream.h"
#include "client_core/common/qos/QCTypes.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/media/mformat/control_text.h"
#include "client_core/media/mformat/nal_unit.h"

namespace zindrok::pipeline {

void video_pipeline_packetizer::setQOSController(std::shared_ptr<qos::QOSController> qos) {
    pr::scoped_lock lock(m_qosLock);
    m_qos = std::move(qos);
}

std::shared_ptr<qos::QOSController> video_pipeline_packetizer::frontEnd() {
    pr::scoped_lock lock(m_qosLock);
    return m_qos;
}

void video_pipeline_packetizer::resetCounters() {
    {
        pr::scoped_lock lock(m_qosLock);
        m_packetCounter = 1;
    }
    m_channelChangeSequence = 0;
}

int video_pipeline_packetizer::addNalu(uint64_t ms, size_t length, const uint8_t* nal) {
    const int64_t started = pr::steady_ms();
    const uint8_t type = mformat::nalEffectiveType(nal, length);
    ZK_LOG_TRACE(RTPPacketizer, "Encoded frame: %lu len: %u  %s",
                 static_cast<unsigned long>(ms * 90), static_cast<unsigned>(length),
                 mformat::nalTypeName(type));
    const mformat::RTPPacketizer::Packet* packets = nullptr;
    // The encoder codes one slice per picture (slice mode 0): a slice ends
    // its picture, and its last packet carries the marker.
    const bool endsPicture = type >= 1 && type <= mformat::kNalTypeIdr;
    const int count =
        m_packetizer.convert(nal, length, static_cast<uint32_t>(ms), endsPicture, &packets);
    const int32_t flags =
        type == mformat::kNalTypeIdr || type == mformat::kNalTypeSps || type == mformat::kNalTypePps
            ? qos::MediaPacket::kKeyFrameFlag
            : 0;
    const std::shared_ptr<qos::QOSController> qos = frontEnd();
    for (int i = 0; i < count; ++i) {
        const mformat::RTPPacketizer::Packet& packet = packets[i];
        network::buffer assembled(packet.size());
        char* out = assembled.data();
        std::memcpy(out, packet.rtpHeader, packet.rtpHeaderLength);
        out += packet.rtpHeaderLength;
        std::memcpy(out, packet.payloadHeader, packet.payloadHeaderLength);
        out += packet.payloadHeaderLength;
        if (packet.payloadLength > 0) std::memcpy(out, packet.payload, packet.payloadLength);
        ZK_LOG_TRACE(RTPPacketizer, "video rtp packetizer output, packet size %lu",
                     static_cast<unsigned long>(packet.size()));
        pr::scoped_lock lock(m_qosLock);
        if (qos != nullptr) {
            if (m_packetCounter == 1) {
                ZK_LOG_TRACE(RTPPacketizer, "resetting first timestamp");
                m_firstTimestamp = ms;
            }
            const uint64_t timestamp = ms - m_firstTimestamp;
            ZK_LOG_TRACE(RTPPacketizer, "sending to QOS seq=%llu timestamp=%llu",
                         static_cast<unsigned long long>(m_packetCounter),
                         static_cast<unsigned long long>(timestamp));
            qos::MediaPacket::ptr media = qos::MediaPacket::create_from_buffer(
                qos::QC_STREAM_VIDEO, assembled, m_packetCounter, timestamp, flags);
            if (media != nullptr) qos->enqueue(media);
        }
        ++m_packetCounter;
    }
    ZK_LOG_DEBUG(profile_packetizer, "packetize + send = %lld ms",
                 static_cast<long long>(pr::steady_ms() - started));
    return 0;
}

void video_pipeline_packetizer::notify_channel_change(uint32_t ssrc) {
    ++m_channelChangeSequence;
    const std::vector<uint8_t> text =
        mformat::formatControlText(mformat::kChannelChangeKeyword, ssrc, m_channelChangeSequence);
    const std::shared_ptr<qos::QOSController> qos = frontEnd();
    if (qos == nullptr) return;
    const std::shared_ptr<network::QCStubChannel> channel = qos->get_channel();
    if (channel == nullptr) return;
    for (int copy = 0; copy < mformat::kControlTextCopies; ++copy) {
        ZK_LOG_DEBUG(RTPPacketizer, "Sending ChannelChange target=%u seq=%u", ssrc,
                     m_channelChangeSequence);
        channel->async_send(
            network::buffer(reinterpret_cast<const char*>(text.data()), text.size()), nullptr,
            mformat::kChannelChangePacketType);
    }
}

}  // namespace zindrok::pipeline
