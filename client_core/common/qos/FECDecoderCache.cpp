#include "client_core/common/qos/FECDecoderCache.h"

#include <algorithm>
#include <limits>

#include "client_base/log/vemba_log.h"

namespace zindrok::qos {

FECPktInfo::~FECPktInfo() {
    auto sessions = std::move(m_sessions);
    for (const auto& session : sessions) session->on_info_destroyed(m_seq);
}

void FECPktInfo::set_media(const MediaPacket::ptr& packet) {
    if (m_packet || !packet) return;
    m_packet = packet;
    // Taken out first: a woken session may decode and deliver, and what is
    // delivered may come back here.
    auto sessions = std::move(m_sessions);
    m_sessions.clear();
    for (const auto& session : sessions) session->on_packet_arrived(m_seq);
}

int32_t FECDecSession::init() {
    FECSeqList list;
    if (!m_fec_packet ||
        !list.read(reinterpret_cast<const uint8_t*>(m_fec_packet->m_payload.data()),
                   m_fec_packet->m_payload.size()) ||
        list.empty())
        return QC_ERROR;
    auto self = shared_from_this();
    for (uint64_t seq : list.seqs()) {
        if (m_cache->has_packet(seq)) continue;
        if (m_cache->add_session(self, seq) != QC_OK) {
            finish();
            return QC_ERR_PACKET_REJECTED;
        }
        m_missing.push_back(seq);
    }
    if (m_missing.empty()) return QC_ERR_PACKET_REJECTED;
    check();
    return QC_OK;
}

void FECDecSession::on_packet_arrived(uint64_t seq) {
    auto self = shared_from_this();
    m_missing.erase(std::remove(m_missing.begin(), m_missing.end(), seq), m_missing.end());
    check();
}

void FECDecSession::on_info_destroyed(uint64_t seq) {
    auto self = shared_from_this();
    auto missing = std::move(m_missing);
    m_missing.clear();
    for (uint64_t other : missing)
        if (other != seq) m_cache->remove_session(self, other);
}

void FECDecSession::check() {
    if (m_missing.size() >= 2) return;
    auto self = shared_from_this();
    if (m_missing.size() == 1) {
        std::vector<DecodedRawData> decoded;
        if (FECPktEncoder::decode(m_fec_packet, *m_cache, decoded) == QC_OK)
            m_cache->deliver(decoded);
    }
    finish();
}

void FECDecSession::finish() {
    auto self = shared_from_this();
    auto missing = std::move(m_missing);
    m_missing.clear();
    for (uint64_t seq : missing) m_cache->remove_session(self, seq);
}

FECDecoderCache::FECDecoderCache() : m_window(kWindowSize) {}

FECDecoderCache::~FECDecoderCache() {
    m_on_decoded = nullptr;
    while (!m_window.empty()) {
        // Out of the window before it goes, so its sessions find only the
        // older infos still there.
        auto info = std::move(m_window.back());
        m_window.pop_back();
        info.reset();
    }
}

void FECDecoderCache::add_media(const MediaPacket::ptr& packet) {
    if (!packet) return;
    if (!m_media_seen || packet->m_seq > m_newest_media) {
        m_media_seen = true;
        m_newest_media = packet->m_seq;
    }
    if (auto info = get_or_create(packet->m_seq)) info->set_media(packet);
}

std::shared_ptr<FECDecSession> FECDecoderCache::add_fec(const MediaPacket::ptr& fec_packet) {
    auto session = std::make_shared<FECDecSession>(this, fec_packet);
    if (session->init() != QC_OK) return nullptr;
    return session;
}

std::shared_ptr<FECPktInfo> FECDecoderCache::lookup(uint64_t seq) const {
    if (seq < m_window_base || seq - m_window_base >= m_window.size()) return nullptr;
    return m_window[seq - m_window_base];
}

bool FECDecoderCache::has_packet(uint64_t seq) const {
    auto info = lookup(seq);
    return info && info->m_packet;
}

MediaPacket::ptr FECDecoderCache::packet(uint64_t seq) const {
    auto info = lookup(seq);
    return info ? info->m_packet : nullptr;
}

std::shared_ptr<FECPktInfo> FECDecoderCache::get_or_create(uint64_t seq) {
    if (auto info = lookup(seq)) return info;
    if (seq < m_window_base || m_window.size() != kWindowSize) return nullptr;
    if (seq - m_window_base >= kWindowSize) slide(seq - m_window_base - (kWindowSize - 1));
    auto info = std::make_shared<FECPktInfo>(seq);
    m_window[seq - m_window_base] = info;
    return info;
}

void FECDecoderCache::slide(uint64_t n) {
    std::vector<std::shared_ptr<FECPktInfo>> dropped;
    if (n < kWindowSize) {
        for (uint64_t i = 0; i < n; ++i) {
            dropped.push_back(std::move(m_window.front()));
            m_window.pop_front();
            m_window.emplace_back();
        }
    } else {
        for (auto& slot : m_window) dropped.push_back(std::move(slot));
    }
    m_window_base += n;
    // Released once the window is consistent again, newest first: their
    // sessions remove themselves from the infos that remain.
    while (!dropped.empty()) {
        auto info = std::move(dropped.back());
        dropped.pop_back();
        info.reset();
    }
}

int32_t FECDecoderCache::add_session(const std::shared_ptr<FECDecSession>& session, uint64_t seq) {
    // Before the first media packet the reference is the first window's top,
    // not the current one: FEC lists alone must not walk the window forward.
    const uint64_t reference = m_media_seen ? m_newest_media : kWindowSize - 1;
    const uint64_t limit = reference > std::numeric_limits<uint64_t>::max() - kMaxListedLead
                               ? std::numeric_limits<uint64_t>::max()
                               : reference + kMaxListedLead;
    if (seq > limit) {
        ZK_LOG_WARN(qosctrl,
                    "FEC packet lists sequence %llu, beyond the newest media packet %llu: rejected",
                    static_cast<unsigned long long>(seq),
                    static_cast<unsigned long long>(reference));
        return QC_ERROR;
    }
    auto info = get_or_create(seq);
    if (!info) return QC_ERROR;
    info->m_sessions.push_back(session);
    return QC_OK;
}

int32_t FECDecoderCache::remove_session(const std::shared_ptr<FECDecSession>& session,
                                        uint64_t seq) {
    auto info = lookup(seq);
    if (!info) return QC_ERROR;
    auto& sessions = info->m_sessions;
    sessions.erase(std::remove(sessions.begin(), sessions.end(), session), sessions.end());
    return QC_OK;
}

void FECDecoderCache::deliver(const std::vector<DecodedRawData>& decoded) {
    for (const DecodedRawData& entry : decoded)
        if (m_on_decoded) m_on_decoded(entry);
}

}  // namespace zindrok::qos
