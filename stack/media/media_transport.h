// A media transport: what carries an audio stream's RTP and RTCP. Transports
// are tables of operations in a fixed order, so that code outside the media
// layer can give the stream its own network path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stack::media {

inline constexpr int kTransportTypeUser = 3;

struct MediaTransport;

// Called with the user data given at attach and one received packet.
using TransportRxCallback = void (*)(void* user_data, const void* packet, size_t size);

struct MediaTransportOps {
    int (*get_info)(MediaTransport* tp, void* info);
    int (*attach)(MediaTransport* tp, void* user_data, const void* remote_addr,
                  const void* remote_rtcp, unsigned addr_len, TransportRxCallback rtp_cb,
                  TransportRxCallback rtcp_cb);
    void (*detach)(MediaTransport* tp, void* user_data);
    int (*send_rtp)(MediaTransport* tp, const void* packet, size_t size);
    int (*send_rtcp)(MediaTransport* tp, const void* packet, size_t size);
    int (*send_rtcp2)(MediaTransport* tp, const void* addr, unsigned addr_len, const void* packet,
                      size_t size);
    int (*media_create)(MediaTransport* tp, void* pool, unsigned options, const void* remote_sdp,
                        unsigned media_index);
    int (*encode_sdp)(MediaTransport* tp, void* pool, void* local_sdp, const void* remote_sdp,
                      unsigned media_index);
    int (*media_start)(MediaTransport* tp, void* pool, const void* local_sdp,
                       const void* remote_sdp, unsigned media_index);
    int (*media_stop)(MediaTransport* tp);
    int (*simulate_lost)(MediaTransport* tp, unsigned dir, unsigned percent);
    int (*destroy)(MediaTransport* tp);
};

struct MediaTransport {
    char name[32] = {};
    int type = 0;
    const MediaTransportOps* op = nullptr;
};

}  // namespace stack::media
