// The media stream of an FEC packet type (3 protects audio, 4 video).
// Sending: collects copies of the media packets just sent and, once the
// oldest has waited long enough, protects them with as many XOR FEC packets
// as the round's FEC budget allows, queued like any other packet.
// Receiving: keeps the protected media packets and the FEC packets in its
// decoder cache and hands every recovered packet to the protected stream as
// if it had arrived.
//
// Runs on the network poll thread only; no locks.
#pragma once

#include <memory>

#include "client_core/common/qos/FECDecoderCache.h"
#include "client_core/common/qos/FECEncoder.h"
#include "client_core/common/qos/MediaStream.h"

namespace zindrok::qos {

class FECStream : public MediaStream {
  public:
    // Empty for types other than 3 and 4.
    static std::shared_ptr<FECStream> create(int32_t type, int32_t direction,
                                             std::shared_ptr<StreamStat> stat,
                                             std::shared_ptr<TraceRecorder> recorder,
                                             std::shared_ptr<MediaStream> media_stream);
    ~FECStream() override;

    // Appends the packets (the caller's list is unchanged).
    void add_pending(const PacketList& packets);
    // Makes FEC packets when enough are pending; the budget is read unsigned,
    // so a negative one does not limit their number.
    virtual void check_to_encode(uint64_t now, uint32_t budget);
    void get_packets_to_send(PacketList& out, uint64_t now, int32_t budget,
                             int32_t& taken) override;
    void on_recv_pkt(const MediaPacket::ptr& packet, bool from_network) override;
    // Whether the FEC packet's list names the media packet.
    bool covered_by_fec(const MediaPacket::ptr& media, const MediaPacket::ptr& fec) override;
    virtual void count_packet(const MediaPacket::ptr& packet, uint32_t* counter);

    void on_decoded(const DecodedRawData& decoded);

    const PacketList& pending() const { return m_pending; }
    FECDecoderCache& cache() { return *m_cache; }

  private:
    FECStream(int32_t type, int32_t direction, std::shared_ptr<StreamStat> stat,
              std::shared_ptr<TraceRecorder> recorder, std::shared_ptr<MediaStream> media_stream);

    std::shared_ptr<MediaStream> m_media_stream;
    FECEncoder m_encoder;
    std::unique_ptr<FECDecoderCache> m_cache;
    PacketList m_pending;
    uint32_t m_min_wait;
    uint32_t m_min_packets;
    uint32_t m_group_size;
};

}  // namespace zindrok::qos
