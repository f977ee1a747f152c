// The media transport "trans_zindrok": the audio stream's RTP leaves through
// the call's quality-control front end (media type 1), grouped several packets
// to a datagram when "media.group_audio_packet" is on (the default), and what
// the front end receives for type 1 goes back to the stream. RTCP never leaves
// and is never delivered.
//
// Threads: send_rtp on the stream's capture thread; the receive callback on
// the quality-control thread (its network service's poll thread); create,
// start, attach, detach and destroy on the audio pipeline's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "stack/media/media_transport.h"

namespace zindrok::qos {
class QOSController;
}

namespace zindrok::voip {

// Makes the transport holding `front_end`; kInvalid (70004) for an empty
// front end or no output.
int pjmedia_transport_zindrok_create(std::shared_ptr<qos::QOSController> front_end,
                                     stack::media::MediaTransport** out);
// Resets the packet grouper and registers the receive callback for type 1.
int pjmedia_transport_zindrok_start(stack::media::MediaTransport* transport);

struct TransportCounters {
    uint32_t transrs = 0;  // RTP packets the stream gave to the transport
    uint32_t transgs = 0;  // datagrams handed to the front end
    uint32_t transrr = 0;  // RTP packets delivered to the stream
    uint32_t transgr = 0;  // datagrams received from the front end
};
// Reads and zeroes the four counters.
TransportCounters zindrok_transport_take_counters(stack::media::MediaTransport* transport);

}  // namespace zindrok::voip
