// The pipeline that receives one call's video from the peer and shows it: it
// binds the render engine to the call's quality-control front end, turns
// "ChannelChange" control texts into camera-switch alerts for the user
// interface and reports received-bandwidth levels to "jingle".
//
// Threads: handleRTPPacket and handleTXTPacket run on the network poll
// thread; start, stop, pause and resume come from the session worker. The
// pipeline lock serialises start and stop; posting never blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "client_core/common/network/buffer.h"
#include "client_core/media/pipeline/media_pipeline.h"
#include "client_core/media/pipeline/video_render_engine.h"

namespace zindrok::pipeline {

class VideoRenderMediaPipeline : public MediaPipeline {
  public:
    static constexpr int32_t kVideoStream = 2;
    static constexpr int32_t kReceiveDirection = 1;
    static constexpr uint32_t kLowBandwidthType = 10072;
    static constexpr uint32_t kNormalBandwidthType = 10074;
    static constexpr uint32_t kInCallAlertType = 10104;

    explicit VideoRenderMediaPipeline(const std::string& name);
    ~VideoRenderMediaPipeline() override;

    void stop() override;
    bool handle_negotiation_done(std::shared_ptr<qos::QOSController> qos) override;
    virtual std::string infoText() { return {}; }
    virtual std::string statusText() { return {}; }
    // Nothing calls it; it does nothing.
    virtual void commandText(const std::string&) {}

    void start(std::shared_ptr<qos::QOSController> qos);
    void pause();
    void resume();
    void handleRTPPacket(const network::buffer& payload, uint64_t seq, uint64_t timestamp);
    void handleTXTPacket(const network::buffer& payload);
    void notifyChannelChanged();
    void notifyBandwidthChange(int level, int kbps);

    VideoRenderEngine& engine() { return m_engine; }

  private:
    void postCameraAlert(bool hide);

    VideoRenderEngine m_engine;
    std::atomic<uint32_t> m_lastTxtSeq{0};
};

}  // namespace zindrok::pipeline
