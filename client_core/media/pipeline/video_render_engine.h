// The engine of the video render pipeline: jitter buffer → decoder task
// (depacketiser and decoder) → frame presenter → renderer driver, with a
// low-bandwidth trigger on the round-trip times. It starts and stops its
// parts in a fixed order.
//
// Threads: the engine mutex serialises start, stop, pause, resume,
// setNetworkChannel and addRTPPacket, so a packet never meets a half-started
// engine. setRTT takes no engine lock (the trigger has its own), so a rate
// controller that holds its lock while calling it never waits for stop. stop
// joins the two threads while holding the engine mutex; they never take it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "client_base/pr/mutex.h"
#include "client_core/common/network/buffer.h"
#include "client_core/media/jitterbuf/depack_task.h"
#include "client_core/media/jitterbuf/jitter_buffer.h"
#include "client_core/media/jitterbuf/rtp_depacketizer.h"
#include "client_core/media/pipeline/frame_presenter.h"
#include "client_core/media/pipeline/low_bandwidth_trigger.h"
#include "client_core/media/pipeline/video_rate_controller.h"

namespace zindrok {
class H264Decoder;
namespace driver {
class GenericDriver;
}
namespace qos {
class QOSController;
}
namespace video {
class NegotiationParams;
}
}  // namespace zindrok

namespace zindrok::pipeline {

class VideoRenderEngine : public VideoRateController::RenderEngine {
  public:
    // (level, value): level 0 low (round trips of 1200 ms or more), 1 high.
    using bandwidth_callback = std::function<void(int level, int kbps)>;
    static constexpr int32_t kRttLowThreshold = 900;
    static constexpr int32_t kRttHighThreshold = 1200;

    VideoRenderEngine();
    ~VideoRenderEngine() override;
    VideoRenderEngine(const VideoRenderEngine&) = delete;
    VideoRenderEngine& operator=(const VideoRenderEngine&) = delete;

    // Refused (logged) while started.
    void setNetworkChannel(std::shared_ptr<qos::QOSController> qos);
    // 0 when started (or already started); non-zero otherwise, with
    // everything it had started stopped again.
    int start(driver::GenericDriver* renderer);
    void stop();
    void pause();
    void resume();
    // False when queued; true (logged) when the engine is not started.
    bool addRTPPacket(const network::buffer& packet);
    // From the video rate controller, for every round-trip report.
    void setRTT(int rtt) override;
    // The renderer for the negotiated decoder; null (logged) when none.
    driver::GenericDriver* createRenderer(const video::NegotiationParams& params);
    void setBandwidthCallback(bandwidth_callback callback);
    void setChannelNotifyCallback(uint32_t targetSsrc, std::function<void()> callback);

    bool started();

  private:
    // The decoder kind for the renderer and the negotiated decoder.
    static int32_t decoderKind(driver::GenericDriver* renderer,
                               const video::NegotiationParams& params);
    // How far a start came; stopParts takes down, in order, what it brought up.
    enum StartStage {
        kNothingStarted,
        kRendererReady,
        kDecoderStarted,
        kDepacketizerStarted,
        kPresenterStarted,
        kTaskStarted,
        kAllStarted,
    };
    void stopParts(StartStage reached);

    JitterBuffer m_jitterBuffer;
    DepackTask m_task;
    RTPDepacketizer m_depacketizer;
    H264Decoder* m_decoder = nullptr;
    FramePresenter m_presenter;
    driver::GenericDriver* m_renderer = nullptr;
    LowBandwidthTrigger m_trigger;
    pr::mutex m_engineMutex{"VideoRenderEngine"};
    bool m_started = false;  // guarded by m_engineMutex
};

}  // namespace zindrok::pipeline
