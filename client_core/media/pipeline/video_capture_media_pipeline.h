// The video send pipeline of a call: started by the session worker with the
// call's quality-control front end, it sets up the video send stream,
// registers the engine's and the rate controller's callbacks and starts the
// capture engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_core/media/pipeline/media_pipeline.h"
#include "client_core/media/pipeline/video_capture_engine.h"

namespace zindrok::pipeline {

class VideoCaptureMediaPipeline : public MediaPipeline {
  public:
    static constexpr int32_t kOneWay = VideoCaptureEngine::kOneWay;
    static constexpr int32_t kTwoWay = VideoCaptureEngine::kTwoWay;

    explicit VideoCaptureMediaPipeline(const std::string& name);
    ~VideoCaptureMediaPipeline() override;

    void stop() override;
    bool handle_negotiation_done(std::shared_ptr<qos::QOSController> qos) override;
    virtual std::string infoText(const std::string& text);
    virtual std::string statusText();
    virtual void commandText(const std::string& text);

    void start(std::shared_ptr<qos::QOSController> qos);
    void changeCamera();
    void setMode(int32_t mode);

    VideoCaptureEngine& engine() { return m_engine; }

  private:
    VideoCaptureEngine m_engine;
};

}  // namespace zindrok::pipeline
