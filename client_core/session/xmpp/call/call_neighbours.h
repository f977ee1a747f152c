// Services of neighbouring subsystems that the call session manager and the
// call sessions call: the per-call network manager (network_manager.h) and,
// not built yet, the media pipelines with the camera manager. The sound effects are the
// real SoundEffManager.
// Only what the manager uses is declared here; the subsystems that own these
// classes define them, and until they exist the tests link stand-ins
// (tests/standins/call_standins.*).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client_core/common/network/network_manager.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"
#include "client_core/session/sound_eff/sound_eff_manager.h"

namespace zindrok::qos {
// The call's media channel under quality control; only handed on here.
class QOSController;
}  // namespace zindrok::qos

namespace zindrok::pipeline {

// A media pipeline of one peer: made by the factory, not started.
class MediaPipeline {
  public:
    virtual ~MediaPipeline();
    virtual void stop();
};

class AudioMediaPipelineImpl : public MediaPipeline {
  public:
    using channel_data_handler = std::function<void(const std::string& data)>;
    // Starts the audio on the channel once; the media kind is not used.
    void start(int32_t media_kind, std::shared_ptr<qos::QOSController> channel);
    bool isMuted();
    void registerChannelDataHandler(channel_data_handler handler, int32_t data_type);
    void sendChannelData(const std::string& text, int32_t data_type);
};

class VideoCaptureMediaPipeline : public MediaPipeline {
  public:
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
    void start(std::shared_ptr<qos::QOSController> channel);
    void pause();
    void resume();
};

// Each pipeline is named by the peer's bare address; empty on failure.
class MediaPipelineFactory {
  public:
    static MediaPipelineFactory* getInstance();
    std::shared_ptr<AudioMediaPipelineImpl> createAudioPipeline(const std::string& name);
    std::shared_ptr<VideoCaptureMediaPipeline> createVideoCapturePipeline(const std::string& name);
    std::shared_ptr<VideoRenderMediaPipeline> createVideoRenderPipeline(const std::string& name);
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
