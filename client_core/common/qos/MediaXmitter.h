// Where quality-controlled media meets the wire. Sending: a list of packets
// becomes one datagram of back-to-back entries (6-byte header, then exactly
// the payload the header's length names) on channel type 116. Receiving: a
// datagram is split back into packets, each handed to the stream of its type
// and, for media types, to the FEC stream protecting it; audio gives the
// network statistics a transit sample, and newly detected losses become a
// retransmission request.
//
// Runs on the network poll thread only; no locks.
#pragma once

#include <array>
#include <memory>

#include "client_base/pr/runtime.h"
#include "client_core/common/network/network_service.h"
#include "client_core/common/qos/MediaStream.h"
#include "client_core/common/qos/NetworkStat.h"
#include "client_core/common/qos/QCStubChannel.h"

namespace zindrok::qos {

class MediaXmitter : public pr::object, public std::enable_shared_from_this<MediaXmitter> {
  public:
    static constexpr int kTypes = 6;

    MediaXmitter(std::shared_ptr<NetworkStat> net_stat,
                 std::shared_ptr<network::network_service> service,
                 std::shared_ptr<network::QCStubChannel> channel);
    ~MediaXmitter() override;

    // Registers on_recv for channel type 116.
    void start();
    // Types above 5 are ignored.
    void set_recv_stream(int32_t type, std::shared_ptr<MediaStream> stream);
    void set_fec_stream(int32_t media_type, std::shared_ptr<MediaStream> fec_stream);
    void clear_streams(int32_t type);
    // One datagram of the list (emptied), even when it is empty.
    void send(PacketList& packets);
    void on_recv(const network::buffer& datagram);

  private:
    static bool valid_type(int32_t type) { return type >= 0 && type < kTypes; }

    std::array<std::shared_ptr<MediaStream>, kTypes> m_recv_streams;
    std::array<std::shared_ptr<MediaStream>, kTypes> m_fec_streams;
    std::shared_ptr<NetworkStat> m_net_stat;
    std::shared_ptr<network::network_service> m_service;
    std::shared_ptr<network::QCStubChannel> m_channel;
};

}  // namespace zindrok::qos
