#include "client_core/common/qos/FECStream.h"

#include <algorithm>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/qos/StreamStat.h"
#include "client_core/common/qos/TraceRecorder.h"

namespace zindrok::qos {

std::shared_ptr<FECStream> FECStream::create(int32_t type, int32_t direction,
                                             std::shared_ptr<StreamStat> stat,
                                             std::shared_ptr<TraceRecorder> recorder,
                                             std::shared_ptr<MediaStream> media_stream) {
    if (type != QC_STREAM_AUDIO_FEC && type != QC_STREAM_VIDEO_FEC) return nullptr;
    return std::shared_ptr<FECStream>(new FECStream(type, direction, std::move(stat),
                                                    std::move(recorder), std::move(media_stream)));
}

FECStream::FECStream(int32_t type, int32_t direction, std::shared_ptr<StreamStat> stat,
                     std::shared_ptr<TraceRecorder> recorder,
                     std::shared_ptr<MediaStream> media_stream)
    : MediaStream(type, direction, std::move(stat), std::move(recorder)),
      m_media_stream(std::move(media_stream)),
      m_encoder(type),
      m_cache(std::make_unique<FECDecoderCache>()) {
    const bool audio = type == QC_STREAM_AUDIO_FEC;
    m_max_queue_delay = audio ? 800 : 400;
    m_drop_target = audio ? 150 : 400;
    m_min_wait = audio ? 0 : 100;
    m_min_packets = audio ? 3 : 2;
    m_group_size = audio ? 6 : 5;
    // The cache is ours and drops its callback before it goes.
    m_cache->set_on_decoded([this](const DecodedRawData& decoded) { on_decoded(decoded); });
}

FECStream::~FECStream() = default;

void FECStream::add_pending(const PacketList& packets) {
    if (m_first_packet && !packets.empty()) {
        m_first_packet = false;
        sync_timestamp(static_cast<uint64_t>(pr::steady_ms()), packets.front()->m_timestamp);
    }
    m_pending.insert(m_pending.end(), packets.begin(), packets.end());
}

void FECStream::check_to_encode(uint64_t now, uint32_t budget) {
    const int64_t e = elapsed(now);
    while (!m_pending.empty() &&
           static_cast<int64_t>(m_pending.front()->m_timestamp) + m_max_queue_delay < e)
        m_pending.pop_front();
    size_t max_len = 0;
    for (const auto& packet : m_pending) max_len = std::max(max_len, packet->m_payload.size());
    if (max_len == 0) return;
    const uint32_t max_fec = static_cast<uint32_t>(budget / max_len);
    if (max_fec == 0) return;
    if (static_cast<int64_t>(m_pending.front()->m_timestamp) + m_min_wait > e) return;
    const uint32_t n = static_cast<uint32_t>(m_pending.size());
    ZK_LOG_TRACE(qosctrl, "FEC Value %u/%u", n, 1u);
    uint32_t count = n / m_group_size;
    if (count == 0 && n / m_min_packets >= 1) count = 1;
    ZK_LOG_TRACE(qosctrl, "FEC count %u  max_fec_count: %u pkts_value: %u", count, max_fec, n);
    const uint32_t k = std::min(count, max_fec);
    if (k == 0) return;
    std::vector<MediaPacket::ptr> made;
    m_encoder.encode(m_pending, made, static_cast<int>(k));
    for (const MediaPacket::ptr& fec : made) {
        if (m_first_packet) {
            m_first_packet = false;
            sync_timestamp(now, fec->m_timestamp);
        }
        m_send_queue.push_back(fec);
        record(TraceRecorder::TRACE_FEC_ENCODED, fec);
    }
}

void FECStream::get_packets_to_send(PacketList& out, uint64_t now, int32_t budget, int32_t& taken) {
    check_to_encode(now, static_cast<uint32_t>(budget));
    MediaStream::get_packets_to_send(out, now, budget, taken);
}

void FECStream::on_recv_pkt(const MediaPacket::ptr& packet, bool from_network) {
    if (!packet) return;
    if (packet->m_type == QC_STREAM_AUDIO_FEC || packet->m_type == QC_STREAM_VIDEO_FEC) {
        receive(packet, from_network);
        m_cache->add_fec(packet);
        return;
    }
    m_cache->add_media(packet);
}

bool FECStream::covered_by_fec(const MediaPacket::ptr& media, const MediaPacket::ptr& fec) {
    if (!media || !fec) return false;
    FECSeqList list;
    if (!list.read(reinterpret_cast<const uint8_t*>(fec->m_payload.data()), fec->m_payload.size()))
        return false;
    const auto& seqs = list.seqs();
    return std::find(seqs.begin(), seqs.end(), media->m_seq) != seqs.end();
}

void FECStream::count_packet(const MediaPacket::ptr&, uint32_t* counter) {
    if (counter != nullptr) ++*counter;
}

void FECStream::on_decoded(const DecodedRawData& decoded) {
    if (!m_media_stream) return;
    auto packet = MediaPacket::parse(decoded.second, decoded.first, m_media_stream->seq_extender(),
                                     m_media_stream->ts_extender(), 0);
    if (!packet) return;
    record(TraceRecorder::TRACE_FEC_RECOVERED, packet);
    m_media_stream->on_recv_pkt(packet, false);
}

}  // namespace zindrok::qos
