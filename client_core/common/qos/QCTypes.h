// Enumerations shared by every part of quality control.
#pragma once

#include <cstdint>

namespace zindrok::qos {

// The 4-bit packet type of the quality-control header. 0 and 5 are valid
// without a producer; 6 to 15 fit the field but have no stream.
enum QCStreamType : int32_t {
    QC_STREAM_AUDIO = 1,
    QC_STREAM_VIDEO = 2,
    QC_STREAM_AUDIO_FEC = 3,
    QC_STREAM_VIDEO_FEC = 4,
};

enum QCStreamDirection : int32_t {
    QC_DIR_SEND = 0,
    QC_DIR_RECV = 1,
};

enum QCError : int32_t {
    QC_OK = 0,
    QC_ERR_PROTOBUF = -10000,
    QC_ERROR = -9999,
    QC_ERR_TIMEOUT = -9997,
    QC_ERR_PACKET_REJECTED = -9996,
};

}  // namespace zindrok::qos
