// The last stage of the video send chain: cuts each NAL unit into RTP
// packets, counts them and hands them to the call's quality control as video
// media packets; it also announces camera switches to the peer.
//
// Threads: addNalu on the encoding thread; setSsrc, resetCounters and
// notify_channel_change on the capture engine's initialiser thread;
// setQOSController under the engine's interface lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "client_base/pr/mutex.h"
#include "client_core/media/mformat/rtp_packetizer.h"
#include "client_core/media/pipeline/h264_source.h"

namespace zindrok::qos {
class QOSController;
}

namespace zindrok::pipeline {

class video_pipeline_packetizer : public video::H264Sink {
  public:
    int addNalu(uint64_t ms, size_t length, const uint8_t* nal) override;

    void setSsrc(uint32_t ssrc) { m_packetizer.setSsrc(ssrc); }
    void setQOSController(std::shared_ptr<qos::QOSController> qos);
    void resetCounters();
    void notify_channel_change(uint32_t ssrc);

  private:
    std::shared_ptr<qos::QOSController> frontEnd();

    mformat::RTPPacketizer m_packetizer;  // encoding thread only
    pr::mutex m_qosLock{"video_pipeline_packetizer"};
    std::shared_ptr<qos::QOSController> m_qos;  // guarded by m_qosLock
    uint64_t m_packetCounter = 1;               // guarded by m_qosLock
    uint64_t m_firstTimestamp = 0;              // guarded by m_qosLock
    uint32_t m_channelChangeSequence = 0;       // initialiser thread only
};

}  // namespace zindrok::pipeline
