// Makes a call's media pipelines. Stateless; one instance for the process.
#pragma once

#include <memory>
#include <string>

namespace zindrok::pipeline {

class AudioMediaPipelineImpl;
class VideoCaptureMediaPipeline;
class VideoRenderMediaPipeline;

// Each makes a new pipeline, not started, that the caller wraps in a shared
// pointer; null only when memory is exhausted.
class MediaPipelineFactory {
  public:
    static MediaPipelineFactory* getInstance();
    AudioMediaPipelineImpl* createAudioPipeline(const std::string& session_name);
    // Defined with the video send pipeline (client_core_media_pipeline_video).
    VideoCaptureMediaPipeline* createVideoCapturePipeline(const std::string& session_name);
    // Defined with the render pipeline (media_pipeline_factory_render.cpp).
    VideoRenderMediaPipeline* createVideoRenderPipeline(const std::string& session_name);

  private:
    MediaPipelineFactory() = default;
};

}  // namespace zindrok::pipeline
