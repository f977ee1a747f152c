#include "client_core/media/pipeline/video_capture_engine.h"

#include <cstdio>

#include "client_base/log/vemba_log.h"
#include "client_base/pr/random.h"
#include "client_base/sys/clock.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/messaging/message_router.h"
#include "client_core/common/network/buffer.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/media/mformat/control_text.h"
#include "client_core/media/mformat/h264_dump.h"
#include "client_core/media/mformat/nal_unit.h"
#include "client_core/media/pipeline/camera_mgr.h"
#include "client_core/media/pipeline/h264_software_capture.h"
#include "client_core/media/pipeline/nalu_splitter.h"
#include "client_core/media/pipeline/video_rate_controller.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"

namespace zindrok::pipeline {
namespace {

constexpr uint32_t kNoReport = stats_collector::kNoProvider;
constexpr int32_t kNeedResolutionChangeFlag = 0x10;

bool outputDumpEnabled() { return log::isEnabled(log::kTrace, log::mod::h264OutDump); }

}  // namespace

// ---- IDR controller ----

void IDRController::setSource(video::H264Capture* source) {
    pr::scoped_lock lock(m_sourceLock);
    m_source = source;
}

void IDRController::reset() {
    {
        pr::scoped_lock lock(m_idrLock);
        m_lastIdr = kNoIdrYet;
    }
    pr::scoped_lock lock(m_sourceLock);
    m_lastForced = pr::steady_ms();
}

void IDRController::forceIDR(uint32_t timestamp) {
    uint32_t lastIdr;
    {
        pr::scoped_lock lock(m_idrLock);
        lastIdr = m_lastIdr;
    }
    if (lastIdr == kNoIdrYet || timestamp == 1 || static_cast<int32_t>(timestamp - lastIdr) >= 0) {
        ZK_LOG_TRACE(force_idr, "forceIDR %u", timestamp);
        pr::scoped_lock lock(m_sourceLock);
        if (m_source != nullptr) {
            m_source->forceIDR();
            m_lastForced = pr::steady_ms();
        }
        return;
    }
    ZK_LOG_TRACE(force_idr, "Ignoring forceIDR %u: IDR sent for later frame %u", timestamp,
                 lastIdr);
}

void IDRController::setRTT(int ms) {
    ZK_LOG_TRACE(force_idr, "setRTT %d", ms);
    int64_t lastForced;
    {
        pr::scoped_lock lock(m_sourceLock);
        lastForced = m_lastForced;
    }
    if (ms > kHighRttMs && pr::steady_ms() - lastForced > kHighRttHoldMs) {
        ZK_LOG_TRACE(force_idr, "forceIDR due to high RTT");
        forceIDR(1);
    }
}

void IDRController::setLastIDRFrame(uint32_t timestamp) {
    ZK_LOG_TRACE(force_idr, "Encoded IDR %u", timestamp);
    pr::scoped_lock lock(m_idrLock);
    m_lastIdr = timestamp;
}

// ---- meters ----

int MetersPanel::addNalu(uint64_t ms, size_t length, const uint8_t* nal) {
    const uint8_t type = mformat::nalEffectiveType(nal, length);
    ZK_LOG_TRACE(H264Encoder, "Encoded frame: %lu len: %u  %s", static_cast<unsigned long>(ms * 90),
                 static_cast<unsigned>(length), mformat::nalTypeName(type));
    if (m_sink == nullptr) {
        ZK_LOG_ERROR(H264Encoder, "MetersPanel: not connected");
        return -1;
    }
    if (log::isEnabled(log::kDebug, log::mod::VideoRateController)) {
        if (VideoRateGauge* gauge = VideoRateGauge::getInstance()) gauge->addNalu(length, nal);
    }
    if (outputDumpEnabled())
        mformat::FileWriter::encoderOutput().writeToFiles(ms, length, nal, true);
    if (type == mformat::kNalTypeIdr) m_idr->setLastIDRFrame(static_cast<uint32_t>(ms * 90));
    return m_sink->addNalu(ms, length, nal);
}

// ---- engine ----

VideoCaptureEngine::VideoCaptureEngine() : m_reportId(kNoReport) {
    // The runtime's generator of this thread, seeded from the kernel: the
    // two ends of a call draw different SSRCs.
    m_ssrc[2] = static_cast<uint32_t>(pr::rand());
    m_ssrc[1] = static_cast<uint32_t>(pr::rand());
    ZK_LOG_DEBUG(engine_capture, "ssrc[1]=%u ssrc[2]=%u", m_ssrc[1], m_ssrc[2]);
}

VideoCaptureEngine::~VideoCaptureEngine() { stop(); }

bool VideoCaptureEngine::start() {
    pr::scoped_lock lock(m_interfaceLock);
    return startP();
}

void VideoCaptureEngine::stop() {
    ZK_LOG_TRACE(engine_capture, "stop()");
    pr::scoped_lock lock(m_interfaceLock);
    stopP();
}

bool VideoCaptureEngine::startP() {
    ZK_LOG_TRACE(engine_capture, "startP()");
    if (m_thread != nullptr) stopP();
    {
        pr::scoped_lock lock(m_txtLock);
        m_lastPacketLossSequence = 0;
    }
    {
        pr::scoped_lock lock(m_stateLock);
        m_stopped = false;
    }
    m_thread = std::make_unique<pr::thread>([this] { threadProc(); }, "");
    if (!m_thread->is_valid()) {
        m_thread.reset();
        return false;
    }
    m_thread->set_priority(pr::thread::normal);
    return true;
}

void VideoCaptureEngine::stopP() {
    ZK_LOG_TRACE(engine_capture, "stopP()");
    if (m_thread == nullptr) return;
    {
        pr::scoped_lock lock(m_stateLock);
        m_stopped = true;
        m_wakeUp.broadcast();
    }
    m_thread->join();
    m_thread.reset();
}

void VideoCaptureEngine::changeCamera() {
    ZK_LOG_TRACE(engine_capture, "changeCamera()");
    pr::scoped_lock lock(m_stateLock);
    m_cameraChange = true;
    m_wakeUp.broadcast();
}

void VideoCaptureEngine::changeResolution(int width, int height) {
    ZK_LOG_TRACE(engine_capture, "changeResolution()");
    pr::scoped_lock lock(m_stateLock);
    m_pendingWidth = width;
    m_pendingHeight = height;
    m_resolutionChange = true;
    m_wakeUp.broadcast();
}

void VideoCaptureEngine::setMode(int mode) {
    ZK_LOG_TRACE(engine_capture, "setMode(%d)", mode);
    pr::scoped_lock lock(m_modeLock);
    m_mode = mode;
}

int VideoCaptureEngine::mode() {
    pr::scoped_lock lock(m_modeLock);
    return m_mode;
}

void VideoCaptureEngine::setRTT(int ms) {
    ZK_LOG_TRACE(engine_capture, "setRTT %d", ms);
    m_idr.setRTT(ms);
}

void VideoCaptureEngine::setQOSController(std::shared_ptr<qos::QOSController> qos) {
    pr::scoped_lock lock(m_interfaceLock);
    m_packetizer.setQOSController(std::move(qos));
}

void VideoCaptureEngine::handleSenderFrameDrop(uint64_t timestamp) {
    ZK_LOG_TRACE(engine_capture, "forceIDR due to sender dropped frames from %u",
                 static_cast<unsigned>(timestamp));
    m_idr.forceIDR(static_cast<uint32_t>(timestamp));
}

void VideoCaptureEngine::handleTXTPacket(const network::buffer& packet) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(packet.data());
    ZK_LOG_TRACE(force_idr, "Received TXT packet %s",
                 mformat::controlTextForLog(bytes, packet.size()).c_str());
    uint32_t sequence = 0;
    uint32_t timestamp = 0;
    if (!mformat::parseControlText(bytes, packet.size(), mformat::kPacketLossKeyword, &sequence,
                                   &timestamp))
        return;
    {
        pr::scoped_lock lock(m_txtLock);
        if (sequence <= m_lastPacketLossSequence) {
            ZK_LOG_TRACE(force_idr, "TXT sequence #%u <= last #%u, ignoring", sequence,
                         m_lastPacketLossSequence);
            return;
        }
        m_lastPacketLossSequence = sequence;
    }
    ZK_LOG_DEBUG(force_idr, "forceIDR due to received PacketLoss pts=%u", timestamp);
    m_idr.forceIDR(timestamp);
}

void VideoCaptureEngine::getFrameRate(std::string& text) { frameRateReport(text); }

void VideoCaptureEngine::frameRateReport(std::string& text) {
    VideoRateController* controller = VideoRateController::getInstance();
    const uint32_t period = controller != nullptr ? controller->getFramePeriod() : 0;
    const double fps = period != 0 ? 1000.0 / period : 0.0;
    char line[48];
    std::snprintf(line, sizeof(line), "encfps=%.1f", fps);
    text = line;
    ZK_LOG_DEBUG(VideoRateController, "Encoding FPS = %.1f", fps);
}

void VideoCaptureEngine::threadProc() {
    ZK_LOG_TRACE(engine_capture, "Initializer thread has started");
    if (!initComponents()) {
        uninitComponents();
        return;
    }
    if (std::shared_ptr<stats_collector> stats = stats_collector::get_instance()) {
        // The report reads only the rate controller, so a report already on
        // its way when the engine goes needs nothing of it.
        m_reportId =
            stats->register_report_callback([](std::string& text) { frameRateReport(text); });
    }
    for (;;) {
        bool stopped, cameraChange, resolutionChange;
        {
            pr::scoped_lock lock(m_stateLock);
            if (!m_stopped && !m_cameraChange && !m_resolutionChange) m_wakeUp.wait(m_stateLock);
            stopped = m_stopped;
            cameraChange = m_cameraChange;
            resolutionChange = m_resolutionChange;
            m_cameraChange = false;
            m_resolutionChange = false;
            ZK_LOG_TRACE(engine_capture,
                         "threadProc(): condition triggered: stopped=%d, cameraChange=%d, "
                         "resolutionChange=%d",
                         stopped, cameraChange, resolutionChange);
        }
        if (stopped) break;
        if (cameraChange) changeCameraP();
        if (resolutionChange) changeResolutionP();
    }
    if (m_reportId != kNoReport) {
        if (std::shared_ptr<stats_collector> stats = stats_collector::get_instance()) {
            stats->unregister_report_callback(m_reportId);
        }
        m_reportId = kNoReport;
    }
    uninitComponents();
    ZK_LOG_TRACE(engine_capture, "Initializer thread is about to end");
}

bool VideoCaptureEngine::initComponents() {
    ZK_LOG_TRACE(engine_capture, "initComponents()");
    auto* hardware = dynamic_cast<video::H264Capture*>(driver::getDriver(driver::kH264Capture));
    if (hardware != nullptr) {
        ZK_LOG_INFO(engine_capture, "Found H264Capture driver");
        m_source = hardware;
        m_splitter = std::make_unique<mformat::NaluSplitter>();
        m_source->setSink(m_splitter.get());
        m_splitter->setSink(&m_meters);
    } else {
        ZK_LOG_INFO(engine_capture, "Using software H264 source");
        m_source = video::H264SoftwareCapture::getInstance();
        m_source->setSink(&m_meters);
    }
    m_idr.setSource(m_source);
    m_meters.setSink(&m_packetizer);

    bool needResolutionChange = false;
    if (auto* devInfo = dynamic_cast<init::DevInfo*>(driver::getDriver(driver::kDevInfo))) {
        needResolutionChange = (devInfo->get_capabilities() & kNeedResolutionChangeFlag) != 0;
        ZK_LOG_INFO(engine_capture, "Found DevInfo and needResolutionChange = %d",
                    needResolutionChange);
    } else {
        ZK_LOG_INFO(engine_capture, "No DevInfo and needResolutionChange = false");
    }
    VideoRateController* controller = VideoRateController::getInstance();
    if (controller != nullptr) {
        controller->setSource(m_source);
        controller->setCaptureEngine(this);
        controller->setNeedResolutionChange(needResolutionChange);
    }
    CameraMgr* cameras = CameraMgr::getInstance();
    const int camera = cameras != nullptr ? cameras->current() : 1;
    m_packetizer.setSsrc(ssrcFor(camera));
    m_packetizer.resetCounters();
    if (outputDumpEnabled())
        mformat::FileWriter::encoderOutput().openFiles(mformat::kEncoderOutputDumpPath);
    m_idr.reset();

    video::H264CaptureParams params;
    params.framePeriodMs = controller != nullptr ? controller->getFramePeriod()
                                                 : VideoRateController::kInitialFramePeriodMs;
    params.bitrate = controller != nullptr ? controller->getTargetBitrate()
                                           : VideoRateController::kInitialTargetBitrate;
    params.idrPeriod = 10;
    params.lowRes = needResolutionChange;
    if (!m_source->init(params)) {
        ZK_LOG_ERROR(engine_capture, "Cannot initialize H264 capture");
        return false;
    }
    m_source->setCamera(cameras != nullptr ? cameras->cameraForCapture() : 1);
    if (!m_source->start()) {
        ZK_LOG_ERROR(engine_capture, "failed to start the capturer");
        return false;
    }
    ZK_LOG_TRACE(engine_capture, "initComponents() succeeded");
    return true;
}

void VideoCaptureEngine::uninitComponents() {
    ZK_LOG_TRACE(engine_capture, "uninitComponents()");
    if (VideoRateController* controller = VideoRateController::getInstance()) {
        controller->setSource(nullptr);
        controller->setCaptureEngine(nullptr);
    }
    m_idr.setSource(nullptr);
    if (m_source != nullptr) {
        m_source->stop();
        m_source->finish();
    }
    mformat::FileWriter::encoderOutput().close();
    m_splitter.reset();
    m_source = nullptr;
}

void VideoCaptureEngine::changeCameraP() {
    ZK_LOG_TRACE(engine_capture, "changeCameraP()");
    CameraMgr* cameras = CameraMgr::getInstance();
    if (cameras == nullptr || m_source == nullptr) return;
    const int current = cameras->current();
    const int next = cameras->next();
    if (next == current) {
        ZK_LOG_WARN(engine_capture, "changeCameraP(): there is just one camera, nothing to do");
        return;
    }
    m_packetizer.notify_channel_change(ssrcFor(next));
    m_source->setCamera(CameraMgr::captureIndexOf(next));
    m_packetizer.setSsrc(ssrcFor(next));
    cameras->setCurrent(next);
    ZK_LOG_TRACE(engine_capture, "changeCameraP() succeeded");
    notifyCameraChanged();
}

void VideoCaptureEngine::changeResolutionP() {
    ZK_LOG_TRACE(engine_capture, "changeResolutionP()");
    if (m_source == nullptr) return;
    int width, height;
    {
        pr::scoped_lock lock(m_stateLock);
        width = m_pendingWidth;
        height = m_pendingHeight;
    }
    m_source->setResolution(width, height);
    ZK_LOG_TRACE(engine_capture, "changeResolutionP() succeeded");
    notifyCameraChanged();
}

void VideoCaptureEngine::notifyCameraChanged() {
    CameraMgr* cameras = CameraMgr::getInstance();
    const int camera = cameras != nullptr ? cameras->current() : 0;
    ZK_LOG_DEBUG(engine_capture, "Sending event VideoModeChanged (camera=%d)", camera);
    auto event = std::make_shared<xmpp::CatalogueMessage<xmpp::event::VIDEO_MODE_CHANGED_TYPE>>(0);
    event->mutable_payload()->set_video_mode(camera == 1   ? xmpp::VIDEO_MODE_CAMERA_1
                                             : camera == 2 ? xmpp::VIDEO_MODE_CAMERA_2
                                                           : xmpp::VIDEO_MODE_NONE);
    messaging::postMessage("jingle", event);
}

}  // namespace zindrok::pipeline
