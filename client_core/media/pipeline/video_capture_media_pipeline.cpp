#include "client_core/media/pipeline/video_capture_media_pipeline.h"

#include <new>

#include "client_base/log/vemba_log.h"
#include "client_core/common/network/buffer.h"
#include "client_core/common/qos/QCStubChannel.h"
#include "client_core/common/qos/QCTypes.h"
#include "client_core/common/qos/QOSController.h"
#include "client_core/media/mformat/control_text.h"
#include "client_core/media/pipeline/media_pipeline_factory.h"
#include "client_core/media/pipeline/video_rate_controller.h"

namespace zindrok::pipeline {

VideoCaptureMediaPipeline::VideoCaptureMediaPipeline(const std::string& name)
    : MediaPipeline(name) {}

VideoCaptureMediaPipeline::~VideoCaptureMediaPipeline() { m_engine.stop(); }

void VideoCaptureMediaPipeline::start(std::shared_ptr<qos::QOSController> qos) {
    ZK_LOG_TRACE(video_pipeline_capture, "Starting video capture pipeline");
    negotiationDone(std::move(qos));
}

bool VideoCaptureMediaPipeline::handle_negotiation_done(std::shared_ptr<qos::QOSController> qos) {
    pr::scoped_lock lock(lock_);
    if (!MediaPipeline::handle_negotiation_done(qos)) {
        ZK_LOG_ERROR(video_pipeline_capture, "VideoCaptureMediaPipeline: negotiation failed");
        return false;
    }
    ZK_LOG_DEBUG(video_pipeline_capture, "Capture pipeline negotiation succeeded");
    qos->init_stream(qos::QC_STREAM_VIDEO, qos::QC_DIR_SEND, 0, 0);
    VideoRateController* controller = VideoRateController::getInstance();
    if (controller == nullptr) {
        ZK_LOG_ERROR(video_pipeline_capture, "No VideoRateController in the system");
        return false;
    }
    // Quality control may call back after the pipeline is gone: the
    // callbacks hold it weakly.
    VideoCaptureEngine* engine = &m_engine;
    const std::weak_ptr<MediaPipeline> self = weak_from_this();
    qos->register_frame_drop_callback([self, engine](uint64_t timestamp) {
        if (std::shared_ptr<MediaPipeline> alive = self.lock())
            engine->handleSenderFrameDrop(timestamp);
    });
    // The controller outlives every call: the media shut-down deletes it.
    qos->register_bandwidth_callback([](int bitrate) {
        if (VideoRateController* rates = VideoRateController::getInstance()) {
            rates->set_target_bitrate(static_cast<uint32_t>(bitrate));
        }
    });
    qos->register_rttstat_callback([](int ms) {
        if (VideoRateController* rates = VideoRateController::getInstance()) rates->set_rtt(ms);
    });
    ZK_LOG_TRACE(video_pipeline_capture, "Register TXT packets receiving");
    if (std::shared_ptr<network::QCStubChannel> channel = qos->get_channel()) {
        channel->async_receive(
            [self, engine](const network::buffer& packet) {
                if (std::shared_ptr<MediaPipeline> alive = self.lock())
                    engine->handleTXTPacket(packet);
            },
            mformat::kPacketLossPacketType);
    }
    m_engine.setQOSController(qos);
    ZK_LOG_TRACE(video_pipeline_capture, "Starting video rate controller");
    controller->reset();
    ZK_LOG_TRACE(video_pipeline_capture, "Starting capture engine");
    return m_engine.start();
}

void VideoCaptureMediaPipeline::stop() {
    pr::scoped_lock lock(lock_);
    m_engine.stop();
    if (qos_ != nullptr) {
        ZK_LOG_TRACE(video_pipeline_capture, "Cancel TXT packets receiving");
        if (std::shared_ptr<network::QCStubChannel> channel = qos_->get_channel()) {
            channel->cancel_receive(mformat::kPacketLossPacketType);
        }
        qos_->stop_stream(qos::QC_STREAM_VIDEO, qos::QC_DIR_SEND);
        qos_->register_bandwidth_callback(nullptr);
    }
    markStopped();
}

std::string VideoCaptureMediaPipeline::infoText(const std::string&) { return {}; }
std::string VideoCaptureMediaPipeline::statusText() { return {}; }
void VideoCaptureMediaPipeline::commandText(const std::string&) {}

void VideoCaptureMediaPipeline::changeCamera() { m_engine.changeCamera(); }
void VideoCaptureMediaPipeline::setMode(int32_t mode) { m_engine.setMode(mode); }

VideoCaptureMediaPipeline* MediaPipelineFactory::createVideoCapturePipeline(
    const std::string& session_name) {
    return new (std::nothrow) VideoCaptureMediaPipeline(session_name);
}

}  // namespace zindrok::pipeline
