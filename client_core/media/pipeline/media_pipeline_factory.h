// Makes a call's media pipelines. Stateless; one instance for the process.
#pragma once

#include <memory>
#include <string>

namespace zindrok::pipeline {

class AudioMediaPipeline;
class VideoCaptureMediaPipeline;
class VideoRenderMediaPipeline;

class MediaPipelineFactory {
  public:
    static MediaPipelineFactory* getInstance();
    // A new pipeline the caller wraps in a shared pointer.
    AudioMediaPipeline* createAudioPipeline(const std::string& session_name);
    // Defined with the video send pipeline (client_core_media_pipeline_video).
    std::shared_ptr<VideoCaptureMediaPipeline> createVideoCapturePipeline(const std::string& session_name);
    // Defined with the render pipeline (media_pipeline_factory_render.cpp).
    VideoRenderMediaPipeline* createVideoRenderPipeline(const std::string& session_name);

  private:
    MediaPipelineFactory() = default;
};

}  // namespace zindrok::pipeline
