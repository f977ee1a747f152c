// What the audio pipeline and its media transport use of the call's
// quality-control front end. The front end lives in client_core/common/qos;
// until its class is on this branch only the operations called here are
// declared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "client_core/common/network/buffer.h"
#include "client_core/common/qos/QCTypes.h"

namespace zindrok::qos {

// Called on the quality-control thread with a received payload, its
// sequence number and time stamp.
using QCRecvCallback = std::function<void(const network::buffer&, uint64_t, uint64_t)>;
// Called on the quality-control thread with the number of video streams, the
// rate and the audio reserve (bits per second), which it may overwrite.
using QCQosNotifyCallback = std::function<void(int, int, int*)>;

class QOSController {
  public:
    // Posts a packet of `type` built from a copy of the payload; always QC_OK.
    QCError enqueue(int32_t type, const void* payload, size_t length, uint64_t sequence,
                    uint64_t timestamp, uint32_t flags);
    // Installs the receive callback of the stream of `type`.
    QCError register_recv_callback(int32_t type, QCRecvCallback callback);
    QCError init_stream(int32_t type, int32_t direction, uint64_t first, uint64_t second);
    void stop_stream(int32_t type, int32_t direction);
    void pause_stream(int32_t type, int32_t direction);
    void resume_stream(int32_t type, int32_t direction);
    void register_qos_notify_callback(QCQosNotifyCallback callback);
};

}  // namespace zindrok::qos
