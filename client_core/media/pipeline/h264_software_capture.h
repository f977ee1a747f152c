// The desktop's H.264 source: a camera capturer driver writes raw pictures
// into a one-buffer chain, and the encoding thread encodes each one and pushes
// its NAL units down the sink chain (meters, packetiser, quality control).
// Camera and resolution changes are made by the encoding thread between
// pictures; setCamera and setResolution wait for them, at most kChangeWaitMs.
//
// Lock order: interface lock, then camera or resolution lock (the waiting
// side); the encoding thread takes only the camera or resolution lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "client_base/pr/condition.h"
#include "client_base/pr/mutex.h"
#include "client_base/pr/thread.h"
#include "client_core/common/driver/capturer.h"
#include "client_core/media/mformat/buffer_chain.h"
#include "client_core/media/pipeline/h264_source.h"
#include "client_core/media/pipeline/negotiation_params.h"

namespace zindrok::video {

class H264Encoder;

class H264SoftwareCapture : public H264Capture {
  public:
    static constexpr int kReadTimeoutMs = 200;
    static constexpr int64_t kChangeWaitMs = 5000;

    static H264SoftwareCapture* getInstance();

    H264SoftwareCapture();
    ~H264SoftwareCapture() override;

    void setSink(H264Sink* sink) override;
    bool init(const H264CaptureParams& params) override;
    void setRate(uint32_t bitrate, uint32_t framePeriodMs) override;
    void setResolution(int width, int height) override;
    void forceIDR() override;
    bool isCameraAvailable(int camera) override;
    void setCamera(int camera) override;
    bool start() override;
    void stop() override;
    void finish() override {}

    // Pictures encoded since the encoding thread started.
    uint32_t frameCount();

  private:
    struct Size {
        int width;
        int height;
        bool operator==(const Size& other) const {
            return width == other.width && height == other.height;
        }
    };

    static Capturer* capturerFor(int camera);
    bool startP();
    void stopP();
    void threadProc();
    bool initComponents();
    void uninitComponents();
    bool initCapturer(Capturer* capturer, Size largest);
    bool resetCamera();
    bool changeCameraAndNotify();
    bool changeResolutionAndNotify();
    void encodingEnded();

    H264Sink* m_sink = nullptr;  // set before start
    BufferChain m_chain;
    Capturer* m_capturer = nullptr;  // encoding thread only
    H264Encoder* m_encoder = nullptr;
    NegotiationParams m_params;
    FrameInfo m_frameInfo;

    pr::mutex m_interfaceLock{"H264SoftwareCapture interface"};
    pr::mutex m_rateLock{"H264SoftwareCapture rate"};
    H264CaptureParams m_rate;              // guarded by m_rateLock
    bool m_lowRes = false;                 // guarded by m_rateLock
    std::unique_ptr<pr::thread> m_thread;  // guarded by m_interfaceLock
    std::atomic<bool> m_stopped{true};

    pr::mutex m_cameraLock{"H264SoftwareCapture camera"};
    pr::condition m_cameraDone;
    int m_currentCamera = 1;  // guarded by m_cameraLock
    int m_nextCamera = 1;     // guarded by m_cameraLock

    pr::mutex m_resolutionLock{"H264SoftwareCapture resolution"};
    pr::condition m_resolutionDone;
    Size m_currentResolution{192, 128};  // guarded by m_resolutionLock
    Size m_nextResolution{192, 128};     // guarded by m_resolutionLock

    // The encoding thread runs; guarded by both the camera and the
    // resolution lock (either suffices to read it).
    bool m_encoding = false;

    pr::mutex m_idrLock{"H264SoftwareCapture IDR"};
    bool m_pendingIDR = false;  // guarded by m_idrLock

    pr::mutex m_countLock{"H264SoftwareCapture count"};
    uint32_t m_frameCount = 0;  // guarded by m_countLock
    int64_t m_startTime = 0;
};

}  // namespace zindrok::video
