// Turns quality control's target bandwidth and the measured camera frame rate
// into encoder settings, and on devices that ask for it switches the capture
// resolution by bandwidth. The gauge measures the encoder's output rate for
// diagnosis. Both are process-wide, made and deleted by the media start-up
// and shut-down.
//
// Threads: set_target_bitrate and set_rtt on the network poll thread,
// on_new_frame_arrived and onCameraReset on the encoding thread, the setters
// on the engines' threads. Lock order: this lock, then the source's rate lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "client_base/pr/mutex.h"

namespace zindrok::video {
class H264Capture;
class NegotiationParams;
}  // namespace zindrok::video

namespace zindrok::pipeline {

class VideoCaptureEngine;

class VideoRateController {
  public:
    // What the controller calls of a render engine: the round-trip times.
    class RenderEngine {
      public:
        virtual ~RenderEngine() = default;
        virtual void setRTT(int ms) = 0;
    };

    static constexpr uint32_t kInitialTargetBitrate = 200000;
    static constexpr uint32_t kMinBitrate = 24000;
    static constexpr uint32_t kInitialMaxBitrate = 1000000;
    static constexpr uint32_t kInitialFramePeriodMs = 142;
    static constexpr uint32_t kInitialUpdateIntervalMs = 2000;
    static constexpr size_t kIntervalWindow = 10;
    static constexpr int64_t kResolutionHoldMs = 20000;

    static void create();
    static void destroy();
    // Null before create and after destroy.
    static VideoRateController* getInstance();

    VideoRateController();

    void on_negotiation_done(const video::NegotiationParams& params);
    void reset();
    void set_target_bitrate(uint32_t bitrate);
    void set_rtt(int ms);
    void on_new_frame_arrived();
    void onCameraReset();

    uint32_t getTargetBitrate();
    uint32_t getFramePeriod();
    void setSource(video::H264Capture* source);
    void setCaptureEngine(VideoCaptureEngine* engine);
    void setRenderEngine(RenderEngine* engine);
    void setNeedResolutionChange(bool need);

  private:
    void checkChangeResolution(int64_t now);

    pr::mutex m_lock{"VideoRateController"};
    uint32_t m_targetBitrate = kInitialTargetBitrate;
    uint32_t m_minBitrate = kMinBitrate;
    uint32_t m_maxBitrate = kInitialMaxBitrate;
    uint32_t m_framePeriod = kInitialFramePeriodMs;
    uint32_t m_maxFramePeriod = 1000;
    video::H264Capture* m_source = nullptr;
    VideoCaptureEngine* m_captureEngine = nullptr;
    RenderEngine* m_renderEngine = nullptr;
    uint32_t m_updateInterval = kInitialUpdateIntervalMs;
    uint32_t m_appliedBitrate = 0;
    uint32_t m_appliedPeriod = 0;
    int64_t m_lastUpdate = 0;
    // Frame-interval statistics: the encoding thread's alone.
    int64_t m_lastArrival = 0;
    uint32_t m_intervalSum = 0;
    std::deque<uint32_t> m_intervals;
    uint32_t m_frameCount = 0;
    bool m_needResolutionChange = false;
    uint32_t m_maxWidth = 192;
    uint32_t m_maxHeight = 128;
    uint32_t m_currentWidth = 192;
    uint32_t m_currentHeight = 128;
    int64_t m_lastResolutionChange = 0;
    int32_t m_bitrateRing[3] = {-1, 0, 0};
    int m_ringIndex = 0;
    int32_t m_ringSum = 0;
};

class VideoRateGauge {
  public:
    static constexpr uint32_t kUnitsPerReport = 15;

    static void create();
    static void destroy();
    static VideoRateGauge* getInstance();

    void addNalu(size_t length, const uint8_t* nal);

  private:
    pr::mutex m_lock{"VideoRateGauge"};
    uint32_t m_count = 0;
    uint64_t m_total = 0;
    int64_t m_lastReport = 0;  // wall clock
};

}  // namespace zindrok::pipeline
