#include <new>

#include "client_core/media/pipeline/media_pipeline_factory.h"
#include "client_core/media/pipeline/video_render_media_pipeline.h"

namespace zindrok::pipeline {

VideoRenderMediaPipeline* MediaPipelineFactory::createVideoRenderPipeline(
    const std::string& session_name) {
    return new (std::nothrow) VideoRenderMediaPipeline(session_name);
}

}  // namespace zindrok::pipeline
