#include "client_core/media/pipeline/h264_software_capture.h"

#include <algorithm>
#include <string>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_base/sys/malloc_setup.h"
#include "client_base/util/thread_prio_manager.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/util/screen_logging.h"
#include "client_core/media/mformat/frame.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"
#include "client_core/media/pipeline/h264_encoder.h"
#include "client_core/media/pipeline/video_rate_controller.h"

namespace zindrok::video {
namespace {

void showCaptureSize(const FrameInfo& info) {
    ScreenLogging::getInstance()->setValue(
        "Capture", std::to_string(info.width) + "x" + std::to_string(info.height));
}

}  // namespace

H264SoftwareCapture* H264SoftwareCapture::getInstance() {
    static H264SoftwareCapture* instance = new H264SoftwareCapture();
    return instance;
}

H264SoftwareCapture::H264SoftwareCapture() = default;

H264SoftwareCapture::~H264SoftwareCapture() { stop(); }

Capturer* H264SoftwareCapture::capturerFor(int camera) {
    return dynamic_cast<Capturer*>(
        driver::getDriver(camera == 2 ? driver::kSecondCapturer : driver::kCapturer));
}

void H264SoftwareCapture::setSink(H264Sink* sink) {
    pr::scoped_lock lock(m_interfaceLock);
    m_sink = sink;
}

bool H264SoftwareCapture::init(const H264CaptureParams& params) {
    {
        pr::scoped_lock lock(m_rateLock);
        m_rate = params;
        m_lowRes = params.lowRes;
    }
    pr::scoped_lock lock(m_idrLock);
    m_pendingIDR = false;
    return true;
}

void H264SoftwareCapture::setRate(uint32_t bitrate, uint32_t framePeriodMs) {
    ZK_LOG_DEBUG(VideoRateController, "H264SoftwareCapture::setRate(%u kbps, %u ms)",
                 bitrate / 1000, framePeriodMs);
    pr::scoped_lock lock(m_rateLock);
    m_rate.bitrate = bitrate;
    m_rate.framePeriodMs = framePeriodMs;
    // Called on the encoding thread, which alone makes and drops the encoder.
    if (m_encoder == nullptr) {
        ZK_LOG_ERROR(h264_capture, "%s m_ptrEncoder doesn't exist!!!",
                     "zindrok::video::H264SoftwareCapture::setRate");
        return;
    }
    m_encoder->setTargetBitrate(bitrate, framePeriodMs);
}

void H264SoftwareCapture::setResolution(int width, int height) {
    ZK_LOG_TRACE(h264_capture, "setResolution(%d x %d)", width, height);
    {
        pr::scoped_lock interfaceLock(m_interfaceLock);
        pr::scoped_lock lock(m_resolutionLock);
        m_nextResolution = Size{width, height};
        // Waits while the change is pending and the encoding thread can still
        // make it; a thread that ended makes none.
        const int64_t deadline = pr::deadline_after(kChangeWaitMs);
        while (m_encoding && !(m_currentResolution == m_nextResolution)) {
            const int64_t left = deadline - pr::steady_ms();
            if (left <= 0) {
                ZK_LOG_WARN(h264_capture, "setResolution(%d x %d): no change within %lld ms", width,
                            height, static_cast<long long>(kChangeWaitMs));
                break;
            }
            m_resolutionDone.timed_wait(m_resolutionLock, left);
        }
    }
    ZK_LOG_TRACE(h264_capture, "setResolution(%d x %d) end", width, height);
}

void H264SoftwareCapture::forceIDR() {
    pr::scoped_lock lock(m_idrLock);
    m_pendingIDR = true;
}

bool H264SoftwareCapture::isCameraAvailable(int camera) { return capturerFor(camera) != nullptr; }

void H264SoftwareCapture::setCamera(int camera) {
    ZK_LOG_TRACE(h264_capture, "setCamera(%d)", camera);
    pr::scoped_lock interfaceLock(m_interfaceLock);
    pr::scoped_lock lock(m_cameraLock);
    // Without an encoding thread (none started, or it ended on its own) the
    // next start opens this camera.
    if (!m_encoding) {
        m_currentCamera = camera;
        m_nextCamera = camera;
        return;
    }
    m_nextCamera = camera;
    if (camera == m_currentCamera) {
        ZK_LOG_TRACE(h264_capture, "setCamera(%d): already set", camera);
        return;
    }
    const int64_t deadline = pr::deadline_after(kChangeWaitMs);
    while (m_encoding && m_currentCamera != m_nextCamera) {
        const int64_t left = deadline - pr::steady_ms();
        if (left <= 0) {
            ZK_LOG_WARN(h264_capture, "setCamera(%d): no change within %lld ms", camera,
                        static_cast<long long>(kChangeWaitMs));
            break;
        }
        m_cameraDone.timed_wait(m_cameraLock, left);
    }
    ZK_LOG_TRACE(h264_capture, "setCamera(%d) end", camera);
}

bool H264SoftwareCapture::start() {
    ZK_LOG_TRACE(h264_capture, "start()");
    pr::scoped_lock lock(m_interfaceLock);
    if (thread_prio_manager* throttle = thread_prio_manager::instance()) throttle->reset();
    return startP();
}

void H264SoftwareCapture::stop() {
    ZK_LOG_TRACE(h264_capture, "stop()");
    pr::scoped_lock lock(m_interfaceLock);
    stopP();
}

uint32_t H264SoftwareCapture::frameCount() {
    pr::scoped_lock lock(m_countLock);
    return m_frameCount;
}

bool H264SoftwareCapture::startP() {
    ZK_LOG_TRACE(h264_capture, "startP()");
    if (m_thread != nullptr) stopP();
    m_stopped = false;
    {
        // Counted as running from here, so that a change asked for before
        // the thread is scheduled waits for it.
        pr::scoped_lock camera(m_cameraLock);
        pr::scoped_lock resolution(m_resolutionLock);
        m_encoding = true;
    }
    m_thread = std::make_unique<pr::thread>([this] { threadProc(); }, "");
    if (!m_thread->is_valid()) {
        m_thread.reset();
        encodingEnded();
        return false;
    }
    m_thread->set_priority(pr::thread::low);
    return true;
}

void H264SoftwareCapture::stopP() {
    ZK_LOG_TRACE(h264_capture, "stopP()");
    if (m_thread == nullptr) return;
    m_stopped = true;
    if (m_thread->get_priority() <= pr::thread::low) m_thread->set_priority(pr::thread::normal);
    m_thread->join();
    m_thread.reset();
}

void H264SoftwareCapture::encodingEnded() {
    pr::scoped_lock camera(m_cameraLock);
    pr::scoped_lock resolution(m_resolutionLock);
    m_encoding = false;
    m_cameraDone.broadcast();
    m_resolutionDone.broadcast();
}

bool H264SoftwareCapture::initCapturer(Capturer* capturer, Size largest) {
    CapturerParams params;
    params.receiver = &m_chain;
    params.format = m_encoder->inputFormat();
    params.reserved = m_encoder->inputOption();
    params.width = static_cast<unsigned>(largest.width);
    params.height = static_cast<unsigned>(largest.height);
    if (!capturer->init(params)) {
        ZK_LOG_ERROR(h264_capture, "failed to initialize the capturer");
        return false;
    }
    m_frameInfo = FrameInfo{};
    capturer->getFrameInfo(&m_frameInfo);
    const int result = m_chain.init(m_frameInfo.width, m_frameInfo.height,
                                    8 * Frame::bytesPerPixel(m_frameInfo.format), 1);
    if (result != BufferChain::kOk) {
        ZK_LOG_ERROR(h264_capture, "BufferChain initialization failed, err=%d", result);
        return false;
    }
    return true;
}

bool H264SoftwareCapture::initComponents() {
    ZK_LOG_TRACE(h264_capture, "initComponents()");
    m_params.readEncoderConfig();
    if (auto* controller = pipeline::VideoRateController::getInstance())
        controller->on_negotiation_done(m_params);

    {
        pr::scoped_lock lock(m_rateLock);
        m_encoder = H264EncoderFactory::create(m_params.encoderType());
    }
    if (m_encoder == nullptr) {
        ZK_LOG_ERROR(h264_capture, "Cannot create video encoder");
        return false;
    }
    m_encoder->setSink(m_sink);

    int camera;
    {
        pr::scoped_lock lock(m_cameraLock);
        camera = m_currentCamera;
    }
    m_capturer = capturerFor(camera);
    if (m_capturer == nullptr) {
        ZK_LOG_ERROR(h264_capture, "Video capture driver has not been registered");
        return false;
    }
    bool lowRes;
    {
        pr::scoped_lock lock(m_rateLock);
        lowRes = m_lowRes;
    }
    Size largest{m_params.width(), m_params.height()};
    if (lowRes) largest = Size{std::min(largest.width, 192), std::min(largest.height, 128)};
    if (!initCapturer(m_capturer, largest)) return false;

    H264CaptureParams rate;
    {
        pr::scoped_lock lock(m_rateLock);
        m_rate.idrPeriod = m_params.idrPeriod();
        rate = m_rate;
    }
    const int result = m_encoder->init(m_frameInfo, rate);
    if (result != 0) {
        ZK_LOG_ERROR(h264_capture, "Cannot initialize video encoder, err=%d", result);
        return false;
    }
    // The camera runs at its own rate: the frame period is the rate
    // controller's estimate of that rate, so asking the camera for it would
    // hold the camera at the controller's starting guess.
    if (!m_capturer->start()) {
        ZK_LOG_ERROR(h264_capture, "failed to start the capturer");
        return false;
    }
    {
        pr::scoped_lock lock(m_resolutionLock);
        m_currentResolution = largest;
        m_nextResolution = largest;
    }
    showCaptureSize(m_frameInfo);
    ZK_LOG_TRACE(h264_capture, "initComponents() succeeded");
    return true;
}

void H264SoftwareCapture::uninitComponents() {
    ZK_LOG_TRACE(h264_capture, "uninitComponents()");
    if (m_capturer != nullptr) {
        m_capturer->stop();
        m_capturer->uninit();
    }
    if (m_encoder != nullptr) m_encoder->uninit();
    m_chain.uninit();
    {
        // setRate reads the encoder under the rate lock.
        pr::scoped_lock lock(m_rateLock);
        H264EncoderFactory::destroy(m_encoder);
        m_encoder = nullptr;
    }
    m_capturer = nullptr;
}

bool H264SoftwareCapture::resetCamera() {
    ZK_LOG_TRACE(h264_capture, "resetCamera()");
    int currentCamera, nextCamera;
    {
        pr::scoped_lock lock(m_cameraLock);
        currentCamera = m_currentCamera;
        nextCamera = m_nextCamera;
    }
    Size nextResolution;
    {
        pr::scoped_lock lock(m_resolutionLock);
        nextResolution = m_nextResolution;
    }
    if (m_capturer != nullptr) {
        m_capturer->stop();
        m_capturer->uninit();
    }
    if (nextCamera != currentCamera) {
        m_capturer = capturerFor(nextCamera);
        if (m_capturer == nullptr) {
            ZK_LOG_ERROR(h264_capture, "Cannot get driver for the next camera");
            return false;
        }
    }
    if (m_capturer == nullptr || !initCapturer(m_capturer, nextResolution)) return false;
    H264CaptureParams rate;
    {
        pr::scoped_lock lock(m_rateLock);
        rate = m_rate;
    }
    m_encoder->uninit();
    const int result = m_encoder->init(m_frameInfo, rate);
    if (result != 0) {
        ZK_LOG_ERROR(h264_capture, "Cannot initialize video encoder, err=%d", result);
        return false;
    }
    // At its own rate, as in initComponents.
    if (!m_capturer->start()) {
        ZK_LOG_ERROR(h264_capture, "failed to start the capturer");
        return false;
    }
    {
        pr::scoped_lock lock(m_cameraLock);
        m_currentCamera = nextCamera;
    }
    {
        pr::scoped_lock lock(m_resolutionLock);
        m_currentResolution = nextResolution;
    }
    if (auto* controller = pipeline::VideoRateController::getInstance())
        controller->onCameraReset();
    showCaptureSize(m_frameInfo);
    return true;
}

bool H264SoftwareCapture::changeCameraAndNotify() {
    pr::scoped_lock lock(m_cameraLock);
    if (m_nextCamera == m_currentCamera) return true;
    ZK_LOG_TRACE(h264_capture, "changeCameraAndNotify(): curr=%d next=%d", m_currentCamera,
                 m_nextCamera);
    const bool result = resetCamera();
    ZK_LOG_TRACE(h264_capture, "notifying that resetCamera() is done");
    m_cameraDone.broadcast();
    return result;
}

bool H264SoftwareCapture::changeResolutionAndNotify() {
    {
        // The camera lock comes first wherever both are taken.
        pr::scoped_lock camera(m_cameraLock);
        pr::scoped_lock lock(m_resolutionLock);
        if (m_nextResolution == m_currentResolution) return true;
        ZK_LOG_TRACE(h264_capture,
                     "changeResolutionAndNotify(): currResolution=%d x %d nextResolution=%d x %d",
                     m_currentResolution.width, m_currentResolution.height, m_nextResolution.width,
                     m_nextResolution.height);
    }
    pr::scoped_lock camera(m_cameraLock);
    pr::scoped_lock lock(m_resolutionLock);
    const bool result = resetCamera();
    ZK_LOG_TRACE(h264_capture, "notifying that resetCamera() is done");
    m_resolutionDone.broadcast();
    return result;
}

void H264SoftwareCapture::threadProc() {
    ZK_LOG_TRACE(h264_capture, "Encoding thread has started");
    if (!initComponents()) {
        uninitComponents();
        encodingEnded();
        return;
    }
    m_startTime = pr::steady_ms();
    {
        pr::scoped_lock lock(m_countLock);
        m_frameCount = 0;
    }
    while (!m_stopped) {
        uint8_t index = 0;
        int64_t timestamp = 0;
        const int locked = m_chain.lockBufferForRead(kReadTimeoutMs, &index, &timestamp);
        if (m_stopped) {
            if (locked == BufferChain::kOk) m_chain.releaseReadBuffer(index);
            break;
        }
        if (locked == BufferChain::kOk) {
            const int64_t started = pr::steady_ms();
            void* picture = nullptr;
            const int info = m_chain.getBufferInfo(index, &picture);
            if (info != BufferChain::kOk) {
                ZK_LOG_ERROR(h264_capture, "getBufferInfo(%d) failed, err=%d", index, info);
                m_chain.releaseReadBuffer(index);
                break;
            }
            if (auto* controller = pipeline::VideoRateController::getInstance())
                controller->on_new_frame_arrived();
            if (m_params.dynamicIdr()) {
                pr::scoped_lock lock(m_idrLock);
                if (m_pendingIDR) {
                    m_encoder->forceIDR();
                    m_pendingIDR = false;
                }
            }
            const uint64_t key = static_cast<uint64_t>(timestamp);
            if (auto* delays = pipeline::VideoDelayCalc::getInstance()) {
                delays->start_item(pipeline::VideoDelayCalc::kPacketize, key);
            }
            const int result = m_encoder->addFrame(key, static_cast<const uint8_t*>(picture));
            if (result != 0)
                ZK_LOG_ERROR(h264_capture, "encoder cannot accept frame, err=%d", result);
            if (m_stopped) {
                m_chain.releaseReadBuffer(index);
                break;
            }
            if (auto* delays = pipeline::VideoDelayCalc::existingInstance()) {
                delays->finish_item(pipeline::VideoDelayCalc::kPacketize, key);
            }
            thread_prio_manager* throttle = thread_prio_manager::instance();
            if (throttle != nullptr) {
                throttle->frameSent();
                throttle->waitAfterEncode();
            }
            if (m_stopped) {
                m_chain.releaseReadBuffer(index);
                break;
            }
            if (throttle != nullptr) throttle->balanceSleep();
            m_chain.releaseReadBuffer(index);
            ZK_LOG_DEBUG(profile_encoder, "encode + packetize + send = %lld ms",
                         static_cast<long long>(pr::steady_ms() - started));
            pr::scoped_lock lock(m_countLock);
            ++m_frameCount;
        } else {
            ZK_LOG_INFO(h264_capture,
                        "Can't lock the buffer for reading (capturer->fill() failed)");
        }
        if (!changeCameraAndNotify() || !changeResolutionAndNotify()) break;
    }
    ZK_LOG_TRACE(h264_capture, "Flushing compressed frames");
    m_encoder->flush();
    uninitComponents();
    // The camera's and the encoder's picture buffers are gone; their blocks
    // are not asked for again soon.
    pr::release_free_memory();
    encodingEnded();
    ZK_LOG_TRACE(h264_capture, "Encoding thread is about to end");
}

}  // namespace zindrok::video
