// The receiving side of XOR FEC: a sliding window of the last 256 sequence
// numbers of the protected media type, and one session per FEC packet that
// still waits for some of the packets it protects. The window moving forward
// is the only time-out.
//
// Runs on the network poll thread only; no locks. Notifications are
// synchronous: a packet's arrival can deliver a recovered packet before
// add_media returns.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "client_base/pr/runtime.h"
#include "client_core/common/qos/FECPktEncoder.h"
#include "client_core/common/qos/MediaStream.h"

namespace zindrok::qos {

class FECDecoderCache;
class FECDecSession;

// What the cache knows of one sequence number.
class FECPktInfo : public pr::object {
  public:
    explicit FECPktInfo(uint64_t seq) : m_seq(seq) {}
    // Tells the sessions still waiting that their packet will not come.
    ~FECPktInfo() override;

    // Keeps the first packet only and wakes the waiting sessions.
    void set_media(const MediaPacket::ptr& packet);

    MediaPacket::ptr m_packet;
    uint64_t m_seq;
    std::vector<std::shared_ptr<FECDecSession>> m_sessions;
};

// One received FEC packet waiting for its group. Owned only by the infos it
// waits for.
class FECDecSession : public pr::object, public std::enable_shared_from_this<FECDecSession> {
  public:
    FECDecSession(FECDecoderCache* cache, MediaPacket::ptr fec_packet)
        : m_cache(cache), m_fec_packet(std::move(fec_packet)) {}

    // QC_OK when it waits or has decoded; QC_ERR_PACKET_REJECTED when nothing
    // is missing or a protected number is older than the window; QC_ERROR for
    // an unreadable list.
    int32_t init();
    void on_packet_arrived(uint64_t seq);
    // Gives up: the group cannot be recovered any more.
    void on_info_destroyed(uint64_t seq);
    // Decodes when exactly one packet is missing.
    void check();
    // Leaves every list it is in.
    void finish();

    const std::vector<uint64_t>& missing() const { return m_missing; }

  private:
    FECDecoderCache* m_cache;  // not owning; outlives every session
    MediaPacket::ptr m_fec_packet;
    std::vector<uint64_t> m_missing;
};

class FECDecoderCache : public pr::object {
  public:
    static constexpr uint64_t kWindowSize = 256;
    // How far beyond the newest media packet (or the first window's top before
    // the first) an FEC packet may list a number. A protected packet is sent
    // before its FEC packet, so a number further ahead is forged or corrupt,
    // and taking it would slide the window past every real packet.
    static constexpr uint64_t kMaxListedLead = kWindowSize;
    using decoded_callback = std::function<void(const DecodedRawData&)>;

    FECDecoderCache();
    // Drops the callback first, then the slots from newest to oldest; nothing
    // is decoded any more.
    ~FECDecoderCache() override;
    FECDecoderCache(const FECDecoderCache&) = delete;
    FECDecoderCache& operator=(const FECDecoderCache&) = delete;

    void set_on_decoded(decoded_callback callback) { m_on_decoded = std::move(callback); }

    void add_media(const MediaPacket::ptr& packet);
    // The session when it waits for packets; empty otherwise.
    std::shared_ptr<FECDecSession> add_fec(const MediaPacket::ptr& fec_packet);

    std::shared_ptr<FECPktInfo> lookup(uint64_t seq) const;
    bool has_packet(uint64_t seq) const;
    MediaPacket::ptr packet(uint64_t seq) const;
    // Empty when seq is older than the window; a newer one slides it.
    std::shared_ptr<FECPktInfo> get_or_create(uint64_t seq);
    // QC_ERROR when seq is older than the window or lies implausibly far
    // ahead (kMaxListedLead).
    int32_t add_session(const std::shared_ptr<FECDecSession>& session, uint64_t seq);
    int32_t remove_session(const std::shared_ptr<FECDecSession>& session, uint64_t seq);
    void deliver(const std::vector<DecodedRawData>& decoded);

    uint64_t window_base() const { return m_window_base; }

  private:
    void slide(uint64_t n);

    std::deque<std::shared_ptr<FECPktInfo>> m_window;  // slot i: m_window_base + i
    uint64_t m_window_base = 0;
    uint64_t m_newest_media = 0;
    bool m_media_seen = false;
    decoded_callback m_on_decoded;
};

}  // namespace zindrok::qos
