// Services of neighbouring subsystems that the call session manager and the
// call sessions call and that are not built yet: the per-call network manager
// and the video pipelines with the camera manager. The sound effects, the
// pipeline base and factory and the audio pipeline are the real ones.
// Only what the manager uses is declared here; the subsystems that own these
// classes define them, and until they exist the tests link stand-ins
// (tests/standins/call_standins.*).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client_core/media/pipeline/VideoDelayCalc.h"
#include "client_core/media/pipeline/audio_media_pipeline.h"
#include "client_core/media/pipeline/media_pipeline.h"
#include "client_core/media/pipeline/media_pipeline_factory.h"
#include "client_core/session/sound_eff/sound_eff_manager.h"

namespace zindrok::qos {
// The call's media channel under quality control; only handed on here.
class QOSController;
}  // namespace zindrok::qos

namespace zindrok::network {

// Gathers a call's local candidates and negotiates its media channel. Every
// public operation runs on the network poll thread; its callbacks run there.
class network_manager {
  public:
    // Called once with the local candidate description, "" on failure.
    using candidates_callback = std::function<void(const std::string& candidates)>;
    // Called once per start with the negotiated channel, empty on failure.
    using negotiation_callback =
        std::function<void(std::shared_ptr<zindrok::qos::QOSController> channel)>;
    // Called whenever the negotiated channel stops receiving.
    using channel_fail_callback = std::function<void()>;

    // The product's one factory: a manager for the relay of the current call.
    static std::shared_ptr<network_manager> create(const std::string& relay_server,
                                                   const std::string& relay_credential);

    virtual ~network_manager() = default;
    virtual void get_local_p2p_candidates(candidates_callback callback, bool use_udp) = 0;
    // The peer's candidate text; given before async_start.
    virtual void set_remote_p2p_candidates(const std::string& candidates) = 0;
    // Starts the negotiation of the media channel; returns the start id.
    virtual uint32_t async_start(negotiation_callback callback) = 0;
    virtual void set_channel_fail_callback(channel_fail_callback callback) = 0;
    // Blocks the calling thread until the network thread has closed the manager.
    virtual void close() = 0;
};

}  // namespace zindrok::network

namespace zindrok::pipeline {

class VideoCaptureMediaPipeline : public MediaPipeline {
  public:
    using MediaPipeline::MediaPipeline;
    static constexpr int32_t kOneWay = 0;
    static constexpr int32_t kTwoWay = 1;
    // Capture, encode and send; the channel may be empty.
    void start(std::shared_ptr<qos::QOSController> channel);
    void setMode(int32_t mode);
    // Switches to the next camera.
    void changeCamera();
};

class VideoRenderMediaPipeline : public MediaPipeline {
  public:
    using MediaPipeline::MediaPipeline;
    void start(std::shared_ptr<qos::QOSController> channel);
    void pause();
    void resume();
};

// The camera selection; current() is camera 1 or 2.
class CameraMgr {
  public:
    static CameraMgr* getInstance();
    void init();
    int32_t current();
    bool isInitialized();
};

}  // namespace zindrok::pipeline
