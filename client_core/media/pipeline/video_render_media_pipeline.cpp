#include "client_core/media/pipeline/video_render_media_pipeline.h"

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/network/poll_thread.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/media/mformat/control_text.h"
#include "client_core/media/pipeline/video_rate_controller.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::pipeline {

namespace {

// The callbacks registered with quality control hold the pipeline weakly: a
// packet that arrives after the pipeline has gone finds nothing to call.
std::weak_ptr<VideoRenderMediaPipeline> weakOf(VideoRenderMediaPipeline* pipeline) {
    return std::static_pointer_cast<VideoRenderMediaPipeline>(pipeline->shared_from_this());
}

}  // namespace

VideoRenderMediaPipeline::VideoRenderMediaPipeline(const std::string& name) : MediaPipeline(name) {}

VideoRenderMediaPipeline::~VideoRenderMediaPipeline() {
    m_engine.stop();
    markStopped();
}

void VideoRenderMediaPipeline::start(std::shared_ptr<qos::QOSController> qos) {
    pr::scoped_lock guard(lock_);
    negotiationDone(std::move(qos));
}

bool VideoRenderMediaPipeline::handle_negotiation_done(std::shared_ptr<qos::QOSController> qos) {
    pr::scoped_lock guard(lock_);
    if (!MediaPipeline::handle_negotiation_done(std::move(qos))) {
        ZK_LOG_ERROR(video_pipeline_render, "VideoRenderMediaPipeline: negotiation failed");
        return false;
    }
    ZK_LOG_DEBUG(video_pipeline_render, "render pipeline: negotiation succeeded");
    std::weak_ptr<VideoRenderMediaPipeline> weak;
    if (!weak_from_this().expired()) weak = weakOf(this);

    qos_->init_stream(kVideoStream, kReceiveDirection);
    if (VideoRateController::getInstance() == nullptr) {
        ZK_LOG_ERROR(video_pipeline_render, "No VideoRateController in the system");
        return false;
    }
    // The controller passes round trips on to the started render engine.
    qos_->register_rttstat_callback([](int rtt) {
        if (VideoRateController* controller = VideoRateController::getInstance())
            controller->set_rtt(rtt);
    });
    m_engine.setBandwidthCallback([weak](int level, int kbps) {
        if (auto self = weak.lock()) self->notifyBandwidthChange(level, kbps);
    });

    ZK_LOG_TRACE(video_pipeline_render, "Register TXT packets receiving");
    if (auto channel = qos_->get_channel()) {
        channel->async_receive(
            [weak](const network::buffer& payload) {
                if (auto self = weak.lock()) self->handleTXTPacket(payload);
            },
            mformat::kChannelChangePacketType);
    }
    m_lastTxtSeq = 0;
    m_engine.setNetworkChannel(qos_);
    if (m_engine.start(nullptr) != 0) return false;
    // Video is taken only by a started engine: the peer's first packets may
    // come before this side's start, and until then the stream drops them.
    qos_->register_recv_callback(
        kVideoStream, [weak](const network::buffer& payload, uint64_t seq, uint64_t timestamp) {
            if (auto self = weak.lock()) self->handleRTPPacket(payload, seq, timestamp);
        });
    return true;
}

void VideoRenderMediaPipeline::stop() {
    ZK_LOG_DEBUG(video_pipeline_render, "stop");
    pr::scoped_lock guard(lock_);
    if (qos_) {
        ZK_LOG_TRACE(video_pipeline_render, "Cancel TXT packets receiving");
        if (auto channel = qos_->get_channel())
            channel->cancel_receive(mformat::kChannelChangePacketType);
        qos_->stop_stream(kVideoStream, kReceiveDirection);
    }
    m_engine.stop();
    markStopped();
}

void VideoRenderMediaPipeline::pause() {
    ZK_LOG_DEBUG(video_pipeline_render, "pause");
    m_engine.pause();
}

void VideoRenderMediaPipeline::resume() {
    ZK_LOG_DEBUG(video_pipeline_render, "resume");
    m_engine.resume();
}

void VideoRenderMediaPipeline::handleRTPPacket(const network::buffer& payload, uint64_t seq,
                                               uint64_t timestamp) {
    VEMBA_DCHECK_THREAD(network::on_poll_thread(network::network_service::get_instance()));
    ZK_LOG_TRACE(video_pipeline_render, "Received VIDEO packet seq %8llu, ts %llu, size %5zu",
                 static_cast<unsigned long long>(seq), static_cast<unsigned long long>(timestamp),
                 payload.size());
    m_engine.addRTPPacket(payload);
}

void VideoRenderMediaPipeline::handleTXTPacket(const network::buffer& payload) {
    VEMBA_DCHECK_THREAD(network::on_poll_thread(network::network_service::get_instance()));
    const auto* data = reinterpret_cast<const uint8_t*>(payload.data());
    ZK_LOG_TRACE(video_pipeline_render, "Received TXT packet %s",
                 mformat::controlTextForLog(data, payload.size()).c_str());
    uint32_t target = 0;
    uint32_t seq = 0;
    if (data == nullptr || !mformat::parseControlText(
                               data, payload.size(), mformat::kChannelChangeKeyword, &target, &seq))
        return;
    const uint32_t last = m_lastTxtSeq;
    if (seq <= last) {
        ZK_LOG_TRACE(video_pipeline_render, "TXT sequence #%u <= last #%u, ignoring", seq, last);
        return;
    }
    m_lastTxtSeq = seq;
    std::weak_ptr<VideoRenderMediaPipeline> weak;
    if (!weak_from_this().expired()) weak = weakOf(this);
    m_engine.setChannelNotifyCallback(target, [weak] {
        if (auto self = weak.lock()) self->notifyChannelChanged();
    });
    ZK_LOG_DEBUG(video_pipeline_render, "Sending message CameraChanging On");
    postCameraAlert(false);
}

void VideoRenderMediaPipeline::notifyChannelChanged() {
    ZK_LOG_DEBUG(video_pipeline_render, "Sending message CameraChanging Off");
    postCameraAlert(true);
}

void VideoRenderMediaPipeline::postCameraAlert(bool hide) {
    auto message = std::make_shared<xmpp::CatalogueMessage<kInCallAlertType>>(0);
    xmpp::InCallAlertPayload* alert = message->mutable_payload();
    alert->set_hide(hide ? 1 : 0);
    if (!hide) {
        alert->set_text("Switching camera");
        alert->set_level("normal");
    }
    alert->set_type(xmpp::InCallAlertPayload::IN_CALL_ALERT_CAMERA_SWITCH);
    messaging::postMessage(messaging::endpoint::kJingle, message);
}

void VideoRenderMediaPipeline::notifyBandwidthChange(int level, int kbps) {
    ZK_LOG_TRACE(LowBandwidthTrigger, "bandwidthChangedNotification(level=%d, %d kbps)", level,
                 kbps);
    messaging::MsgPtr message;
    if (level == 0) {
        auto low = std::make_shared<xmpp::CatalogueMessage<kLowBandwidthType>>(0);
        low->mutable_payload()->set_kbps(kbps);
        low->mutable_payload()->set_bandwidth_text(name());
        message = low;
    } else {
        auto normal = std::make_shared<xmpp::CatalogueMessage<kNormalBandwidthType>>(0);
        normal->mutable_payload()->set_kbps(kbps);
        normal->mutable_payload()->set_bandwidth_text(name());
        message = normal;
    }
    messaging::postMessage(messaging::endpoint::kJingle, message);
}

}  // namespace zindrok::pipeline
