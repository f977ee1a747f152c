#include "client_core/media/pipeline/media_pipeline.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/network/buffer.h"
#include "client_core/common/qos/QCStubChannel.h"
#include "client_core/common/qos/QOSController.h"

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

void MediaPipeline::registerPacketHandler(packet_handler handler, uint8_t packet_type) {
    std::shared_ptr<network::QCStubChannel> channel = qos_ ? qos_->get_channel() : nullptr;
    if (!channel) {
        ZK_LOG_ERROR(pipeline, "no channel to register the handler of packet type %d on",
                     packet_type);
        return;
    }
    channel->async_receive(std::move(handler), packet_type);
}

void MediaPipeline::sendPacket(const std::string& text, uint8_t packet_type) {
    std::shared_ptr<network::QCStubChannel> channel = qos_ ? qos_->get_channel() : nullptr;
    if (!channel) {
        ZK_LOG_ERROR(pipeline, "no channel to send packet type %d on", packet_type);
        return;
    }
    channel->async_send(network::buffers(network::buffer(text.data(), text.size())), {},
                        packet_type);
}

int32_t MediaPipeline::state() {
    lock_.lock();
    const int32_t s = state_;
    lock_.unlock();
    return s;
}

}  // namespace zindrok::pipeline
