// Services of neighbouring subsystems that the call session manager and the
// call sessions call: the per-call network manager (network_manager.h), the
// camera manager (the real CameraMgr) and the media pipelines, some of them
// not built yet. The sound effects are the real SoundEffManager.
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
#include "client_core/media/pipeline/camera_mgr.h"
#include "client_core/media/pipeline/media_pipeline.h"
#include "client_core/media/pipeline/video_render_media_pipeline.h"
#include "client_core/session/sound_eff/sound_eff_manager.h"

namespace zindrok::qos {
// The call's media channel under quality control; only handed on here.
class QOSController;
}  // namespace zindrok::qos

namespace zindrok::pipeline {

class AudioMediaPipelineImpl : public MediaPipeline {
  public:
    using MediaPipeline::MediaPipeline;
    using channel_data_handler = std::function<void(const std::string& data)>;
    // Starts the audio on the channel once; the media kind is not used.
    void start(int32_t media_kind, std::shared_ptr<qos::QOSController> channel);
    bool isMuted();
    void registerChannelDataHandler(channel_data_handler handler, int32_t data_type);
    void sendChannelData(const std::string& text, int32_t data_type);
};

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

// Each pipeline is named by the peer's bare address; empty on failure.
class MediaPipelineFactory {
  public:
    static MediaPipelineFactory* getInstance();
    std::shared_ptr<AudioMediaPipelineImpl> createAudioPipeline(const std::string& name);
    std::shared_ptr<VideoCaptureMediaPipeline> createVideoCapturePipeline(const std::string& name);
    // The real render pipeline (media_pipeline_factory.h); the caller wraps it.
    VideoRenderMediaPipeline* createVideoRenderPipeline(const std::string& name);
};

}  // namespace zindrok::pipeline
