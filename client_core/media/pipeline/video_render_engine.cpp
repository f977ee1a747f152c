#include "client_core/media/pipeline/video_render_engine.h"

#include "client_base/log/vemba_log.h"
#include "client_base/sys/malloc_setup.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/renderer.h"
#include "client_core/media/mformat/frame.h"
#include "client_core/media/mformat/h264_decoder.h"
#include "client_core/media/mformat/rtp_header.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"
#include "client_core/media/pipeline/negotiation_params.h"

namespace zindrok::pipeline {

namespace {

video::RendererBase* asRenderer(driver::GenericDriver* driver) {
    return dynamic_cast<video::RendererBase*>(driver);
}

// The render engine is the rate controller's receiver of round-trip times
// while it is started.
void registerRenderEngine(VideoRenderEngine* engine) {
    if (VideoRateController* controller = VideoRateController::getInstance())
        controller->setRenderEngine(engine);
}
void unregisterRenderEngine() {
    if (VideoRateController* controller = VideoRateController::getInstance())
        controller->setRenderEngine(nullptr);
}

}  // namespace

VideoRenderEngine::VideoRenderEngine() = default;

VideoRenderEngine::~VideoRenderEngine() { stop(); }

bool VideoRenderEngine::started() {
    pr::scoped_lock guard(m_engineMutex);
    return m_started;
}

void VideoRenderEngine::setNetworkChannel(std::shared_ptr<qos::QOSController> qos) {
    pr::scoped_lock guard(m_engineMutex);
    if (m_started) {
        ZK_LOG_ERROR(engine_render, "setNetworkChannel: the engine is already started, won't set");
        return;
    }
    m_depacketizer.lossMonitor().setFrontEnd(std::move(qos));
}

driver::GenericDriver* VideoRenderEngine::createRenderer(const video::NegotiationParams& params) {
    driver::GenericDriver* h264 = driver::getDriver(driver::kRenderEngine);
    if (h264 != nullptr) {
        ZK_LOG_INFO(engine_render, "Found H264 render driver");
        if (params.decoderType() == H264Decoder::kHardware) {
            ZK_LOG_INFO(engine_render, "Using H264 render driver");
            return h264;
        }
    }
    driver::GenericDriver* raw = driver::getDriver(driver::kRenderer);
    if (raw == nullptr) {
        ZK_LOG_ERROR(engine_render, "Video render driver has not been registered");
        return nullptr;
    }
    ZK_LOG_INFO(engine_render, "Using raw frame render driver");
    return raw;
}

int32_t VideoRenderEngine::decoderKind(driver::GenericDriver* renderer,
                                       const video::NegotiationParams& params) {
    if (renderer->getDriverType() == driver::kRenderEngine) return H264Decoder::kPassThrough;
    return params.decoderType();
}

int VideoRenderEngine::start(driver::GenericDriver* renderer) {
    ZK_LOG_DEBUG(engine_render, "VideoRenderEngine::start(renderer = %p)",
                 static_cast<void*>(renderer));
    pr::scoped_lock guard(m_engineMutex);
    if (m_started) {
        ZK_LOG_TRACE(engine_render, "VideoRenderEngine is already started");
        return 0;
    }
    registerRenderEngine(this);

    video::NegotiationParams params;
    params.readDecoderConfig();
    if (renderer == nullptr) renderer = m_renderer;
    if (renderer == nullptr) renderer = createRenderer(params);
    if (renderer == nullptr) {
        unregisterRenderEngine();
        return 1;
    }
    m_renderer = renderer;

    m_decoder = H264DecoderFactory::create(decoderKind(renderer, params));
    if (m_decoder == nullptr) {
        ZK_LOG_ERROR(engine_render, "can't create video decoder");
        unregisterRenderEngine();
        return 1;
    }
    video::RendererBase* output = asRenderer(renderer);
    if (output == nullptr || !output->init()) {
        ZK_LOG_ERROR(engine_render, "can't initialize renderer, error=%d", 1);
        stopParts(kNothingStarted);
        return 1;
    }

    H264Decoder* decoder = m_decoder;
    m_depacketizer.setAnnexB(decoder->kind() != H264Decoder::kOrvex);
    m_depacketizer.setOutput([decoder](uint32_t timestamp, size_t length, const uint8_t* data) {
        return decoder->addNALUnit(timestamp, length, data);
    });
    m_depacketizer.setNewChannelFunction([decoder] { return decoder->acceptNewChannel(); });
    FramePresenter* presenter = &m_presenter;
    decoder->setFrameCallback(
        [presenter](Frame* frame, void*) { return presenter->addFrame(frame); }, nullptr);
    m_presenter.setRenderer(renderer);
    decoder->setFourcc(output->getFormat());

    int result = decoder->start();
    if (result != 0) {
        ZK_LOG_ERROR(engine_render, "can't start decoder");
        stopParts(kRendererReady);
        return result;
    }
    result = m_depacketizer.start();
    if (result != 0) {
        ZK_LOG_ERROR(engine_render, "can't start depacketizer");
        stopParts(kDecoderStarted);
        return result;
    }
    result = m_presenter.start();
    if (result != 0) {
        ZK_LOG_ERROR(engine_render, "can't start presenter");
        stopParts(kDepacketizerStarted);
        return result;
    }
    RTPDepacketizer* depacketizer = &m_depacketizer;
    result = m_task.start(
        [depacketizer](const network::buffer& packet) { depacketizer->addRTPPacket(packet); });
    if (result != 0) {
        ZK_LOG_ERROR(engine_render, "Can't start depacker task");
        stopParts(kPresenterStarted);
        return result;
    }
    DepackTask* task = &m_task;
    result = m_jitterBuffer.start([task](const network::buffer& packet) { task->post(packet); });
    if (result != 0) {
        ZK_LOG_ERROR(engine_render, "Can't start jitter buffer");
        stopParts(kTaskStarted);
        return result;
    }

    m_trigger.setThresholds(kRttLowThreshold, kRttHighThreshold, true);
    m_trigger.setStartDelay(0);
    m_trigger.start();
    m_started = true;
    return 0;
}

void VideoRenderEngine::stopParts(StartStage reached) {
    if (reached >= kAllStarted) m_trigger.stop();
    if (reached >= kAllStarted) m_jitterBuffer.stop();
    if (reached >= kTaskStarted) m_task.stop();
    if (reached >= kDepacketizerStarted) m_depacketizer.stop();
    if (reached >= kPresenterStarted) m_presenter.stop();
    if (m_decoder != nullptr) {
        if (reached >= kDecoderStarted) m_decoder->stop();
        H264DecoderFactory::destroy(m_decoder);
        m_decoder = nullptr;
    }
    if (reached >= kRendererReady) {
        if (video::RendererBase* output = asRenderer(m_renderer)) output->clear();
    }
    unregisterRenderEngine();
}

void VideoRenderEngine::stop() {
    ZK_LOG_DEBUG(engine_render, "VideoRenderEngine::stop()");
    pr::scoped_lock guard(m_engineMutex);
    if (!m_started) return;
    stopParts(kAllStarted);
    m_started = false;
    // The call's decoded pictures are gone; their blocks are not asked for
    // again soon.
    pr::release_free_memory();
}

void VideoRenderEngine::pause() {
    ZK_LOG_DEBUG(engine_render, "VideoRenderEngine::pause()");
    pr::scoped_lock guard(m_engineMutex);
    m_depacketizer.pause();
}

void VideoRenderEngine::resume() {
    ZK_LOG_DEBUG(engine_render, "VideoRenderEngine::resume()");
    pr::scoped_lock guard(m_engineMutex);
    m_depacketizer.resume();
}

bool VideoRenderEngine::addRTPPacket(const network::buffer& packet) {
    if (log::isEnabled(log::kTrace, log::mod::engine_render) &&
        packet.size() >= mformat::kRtpFixedHeaderSize) {
        const mformat::RTPHeader header(reinterpret_cast<uint8_t*>(packet.data()));
        ZK_LOG_TRACE(engine_render, "addRTPPacket #%5u frame: %u len: %u",
                     static_cast<unsigned>(header.getSequenceNumber()), header.getTimestamp(),
                     static_cast<unsigned>(packet.size()));
    }
    pr::scoped_lock guard(m_engineMutex);
    if (!m_started) {
        ZK_LOG_ERROR(engine_render, "Video render engine is not started. Call start().");
        return true;
    }
    m_jitterBuffer.enqueue(packet);
    return false;
}

void VideoRenderEngine::setRTT(int rtt) {
    ZK_LOG_TRACE(engine_render, "setRTT %d", rtt);
    m_trigger.setValue(rtt);
}

void VideoRenderEngine::setBandwidthCallback(bandwidth_callback callback) {
    m_trigger.setCallback([callback](bool high, int32_t average) {
        if (callback) callback(high ? 1 : 0, average);
    });
}

void VideoRenderEngine::setChannelNotifyCallback(uint32_t targetSsrc,
                                                 std::function<void()> callback) {
    m_depacketizer.setChannelNotifyCallback(std::move(callback), targetSsrc);
}

}  // namespace zindrok::pipeline
