#include "client_core/media/pipeline/media_pipeline_factory.h"

#include <new>

#include "client_core/media/pipeline/audio_media_pipeline.h"

namespace zindrok::pipeline {

MediaPipelineFactory* MediaPipelineFactory::getInstance() {
    static MediaPipelineFactory* factory = new MediaPipelineFactory();
    return factory;
}

AudioMediaPipelineImpl* MediaPipelineFactory::createAudioPipeline(const std::string& session_name) {
    return new (std::nothrow) AudioMediaPipelineImpl(session_name);
}

}  // namespace zindrok::pipeline
