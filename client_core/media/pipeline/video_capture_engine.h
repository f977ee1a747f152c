// The send side of a video call: the capture engine owns the send chain
// (H.264 source -> meters -> packetiser) and runs the initialiser thread that
// brings the chain up, switches cameras and resolutions on request and tears
// it down; the IDR controller turns the peer's and quality control's
// requests into forced IDR pictures.
//
// Lock order: the pipeline lock, then the interface lock; the state lock only
// around its flags; the IDR controller's locks and CameraMgr's are leaves.
// stop joins the initialiser thread, which never takes the interface lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client_base/pr/condition.h"
#include "client_base/pr/mutex.h"
#include "client_base/pr/thread.h"
#include "client_core/media/pipeline/h264_source.h"
#include "client_core/media/pipeline/video_pipeline_packetizer.h"

namespace zindrok::mformat {
class NaluSplitter;
}
namespace zindrok::network {
class buffer;
}
namespace zindrok::qos {
class QOSController;
}

namespace zindrok::pipeline {

class VideoCaptureEngine;

class IDRController {
  public:
    static constexpr uint32_t kNoIdrYet = 1;
    static constexpr int kHighRttMs = 800;
    static constexpr int64_t kHighRttHoldMs = 1000;

    void setSource(video::H264Capture* source);
    void reset();
    // For the picture of that 90 kHz time stamp; 1 always forces.
    void forceIDR(uint32_t timestamp);
    void setRTT(int ms);
    void setLastIDRFrame(uint32_t timestamp);

  private:
    pr::mutex m_sourceLock{"IDRController source"};
    video::H264Capture* m_source = nullptr;  // guarded by m_sourceLock
    int64_t m_lastForced = 0;                // guarded by m_sourceLock
    pr::mutex m_idrLock{"IDRController idr"};
    uint32_t m_lastIdr = kNoIdrYet;  // guarded by m_idrLock
};

// Measurements and bookkeeping of every encoded NAL unit: the rate gauge and
// the encoder-output dump when their log switches are on, the IDR time stamps.
class MetersPanel : public video::H264Filter {
  public:
    explicit MetersPanel(IDRController* idr) : m_idr(idr) {}
    void setSink(video::H264Sink* sink) override { m_sink = sink; }
    int addNalu(uint64_t ms, size_t length, const uint8_t* nal) override;

  private:
    IDRController* m_idr;
    video::H264Sink* m_sink = nullptr;  // set before the source starts
};

class VideoCaptureEngine {
  public:
    static constexpr int kOneWay = 0;
    static constexpr int kTwoWay = 1;

    VideoCaptureEngine();
    ~VideoCaptureEngine();
    VideoCaptureEngine(const VideoCaptureEngine&) = delete;
    VideoCaptureEngine& operator=(const VideoCaptureEngine&) = delete;

    // True when the initialiser thread runs.
    bool start();
    void stop();
    void changeCamera();
    void changeResolution(int width, int height);
    void setMode(int mode);
    int mode();
    void setRTT(int ms);
    void setQOSController(std::shared_ptr<qos::QOSController> qos);
    // Quality control's frame-drop callback.
    void handleSenderFrameDrop(uint64_t timestamp);
    // The peer's control texts (packet type 131).
    void handleTXTPacket(const network::buffer& packet);
    // The statistics report: "encfps=".
    void getFrameRate(std::string& text);

    uint32_t ssrcFor(int camera) const { return camera == 2 ? m_ssrc[2] : m_ssrc[1]; }

  private:
    static void frameRateReport(std::string& text);
    bool startP();
    void stopP();
    void threadProc();
    bool initComponents();
    void uninitComponents();
    void changeCameraP();
    void changeResolutionP();
    void notifyCameraChanged();

    video::H264Capture* m_source = nullptr;  // initialiser thread only
    // Only with a capture driver that delivers H.264 itself.
    std::unique_ptr<mformat::NaluSplitter> m_splitter;  // initialiser thread only
    IDRController m_idr;
    MetersPanel m_meters{&m_idr};
    video_pipeline_packetizer m_packetizer;
    std::unique_ptr<pr::thread> m_thread;  // guarded by m_interfaceLock
    uint32_t m_ssrc[3] = {0, 0, 0};
    uint32_t m_lastPacketLossSequence = 0;  // guarded by m_txtLock
    uint32_t m_reportId;                    // initialiser thread only

    pr::mutex m_stateLock{"VideoCaptureEngine state"};
    pr::condition m_wakeUp;
    bool m_stopped = true;            // guarded by m_stateLock
    bool m_cameraChange = false;      // guarded by m_stateLock
    bool m_resolutionChange = false;  // guarded by m_stateLock
    int m_pendingWidth = 192;         // guarded by m_stateLock
    int m_pendingHeight = 128;        // guarded by m_stateLock

    pr::mutex m_interfaceLock{"VideoCaptureEngine interface"};
    pr::mutex m_modeLock{"VideoCaptureEngine mode"};
    int m_mode = kOneWay;  // guarded by m_modeLock
    pr::mutex m_txtLock{"VideoCaptureEngine txt"};
};

}  // namespace zindrok::pipeline
