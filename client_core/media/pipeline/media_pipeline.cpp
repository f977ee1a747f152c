#include "client_core/media/pipeline/media_pipeline.h"

#include "client_core/media/voip/qos_front_end.h"

namespace zindrok::pipeline {

MediaPipeline::MediaPipeline(const std::string& name) : lock_("pipeline", true), name_(name) {}

MediaPipeline::~MediaPipeline() = default;

bool MediaPipeline::handle_negotiation_done(std::shared_ptr<qos::QOSController> qos) {
    lock_.lock();
    qos_ = std::move(qos);
    const bool present = static_cast<bool>(qos_);
    lock_.unlock();
    return present;
}

void MediaPipeline::negotiationDone(std::shared_ptr<qos::QOSController> qos) {
    lock_.lock();
    if (state_ != kStarted) {
        state_ = kStarted;
        handle_negotiation_done(std::move(qos));
    }
    lock_.unlock();
}

void MediaPipeline::markStopped() {
    lock_.lock();
    if (state_ != kStopped) {
        qos_.reset();
        state_ = kStopped;
    }
    lock_.unlock();
}

int32_t MediaPipeline::state() {
    lock_.lock();
    const int32_t s = state_;
    lock_.unlock();
    return s;
}

}  // namespace zindrok::pipeline
