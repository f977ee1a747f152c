#include "client_core/media/pipeline/video_rate_controller.h"

#include <algorithm>
#include <cstdlib>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_base/util/singleton.h"
#include "client_core/common/network/poll_thread.h"
#include "client_core/common/util/screen_logging.h"
#include "client_core/media/mformat/nal_unit.h"
#include "client_core/media/pipeline/h264_source.h"
#include "client_core/media/pipeline/negotiation_params.h"
#include "client_core/media/pipeline/video_capture_engine.h"
#include "stack/loop/thread_checker.h"

namespace zindrok::pipeline {
namespace {

// Ranges by the encoder command: max bitrate, max frame period, update
// interval.
struct CommandRange {
    uint32_t maxBitrate;
    uint32_t maxFramePeriod;
    uint32_t updateInterval;
};
constexpr CommandRange kCommandRanges[] = {
    {350000, 1000, 500},
    {350000, 100, 2000},
    {450000, 1000, 500},
};

uint32_t absoluteDifference(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

// Made at create, not on first use: a fresh one each time.
void VideoRateController::create() { Singleton<VideoRateController>::createInstanceAndLock(); }
void VideoRateController::destroy() { Singleton<VideoRateController>::destroyInstanceAndLock(); }
VideoRateController* VideoRateController::getInstance() {
    return Singleton<VideoRateController>::peekInstance();
}

VideoRateController::VideoRateController() = default;

void VideoRateController::on_negotiation_done(const video::NegotiationParams& params) {
    pr::scoped_lock lock(m_lock);
    m_maxWidth = static_cast<uint32_t>(params.width());
    m_maxHeight = static_cast<uint32_t>(params.height());
    m_currentWidth = std::min<uint32_t>(m_maxWidth, 192);
    m_currentHeight = std::min<uint32_t>(m_maxHeight, 128);
    const int32_t command = params.encoderCommand();
    if (command < 0 || command > 2) {
        ZK_LOG_ERROR(VideoRateController, "Unknown encoder negotiation command %u",
                     static_cast<unsigned>(command));
        return;
    }
    const CommandRange& range = kCommandRanges[command];
    m_minBitrate = kMinBitrate;
    m_maxBitrate = range.maxBitrate;
    m_maxFramePeriod = range.maxFramePeriod;
    m_updateInterval = range.updateInterval;
    ZK_LOG_DEBUG(VideoRateController, "negotiation: %u-%u kbps, min %u fps, update %u ms",
                 m_minBitrate / 1000, m_maxBitrate / 1000, 1000 / m_maxFramePeriod,
                 m_updateInterval);
}

void VideoRateController::reset() {
    pr::scoped_lock lock(m_lock);
    m_targetBitrate = kInitialTargetBitrate;
    m_minBitrate = kMinBitrate;
    m_maxBitrate = kInitialMaxBitrate;
    m_framePeriod = kInitialFramePeriodMs;
    m_appliedBitrate = 0;
    m_appliedPeriod = 0;
    m_lastArrival = 0;
    m_intervalSum = 0;
    m_intervals.clear();
    m_frameCount = 0;
    m_needResolutionChange = false;
    m_lastResolutionChange = 0;
    m_ringIndex = 0;
    m_bitrateRing[0] = -1;
    m_lastUpdate = pr::steady_ms();
}

void VideoRateController::set_target_bitrate(uint32_t bitrate) {
    VEMBA_DCHECK_THREAD(network::on_poll_thread(network::network_service::get_instance()));
    pr::scoped_lock lock(m_lock);
    ZK_LOG_TRACE(VideoRateController, "target_bitrate %d", static_cast<int>(bitrate / 1000));
    m_targetBitrate = std::clamp(bitrate, m_minBitrate, std::max(m_minBitrate, m_maxBitrate));
    ScreenLogging::getInstance()->setIntValue("Target bitrate ",
                                              static_cast<int32_t>(m_targetBitrate));
    if (m_needResolutionChange) checkChangeResolution(pr::steady_ms());
}

void VideoRateController::checkChangeResolution(int64_t now) {
    const int32_t target = static_cast<int32_t>(m_targetBitrate);
    if (m_bitrateRing[0] == -1) {
        std::fill(std::begin(m_bitrateRing), std::end(m_bitrateRing), target);
        m_ringSum = 3 * target;
    }
    const int32_t average = (m_ringSum + target) / 4;
    m_ringSum += target - m_bitrateRing[m_ringIndex];
    m_bitrateRing[m_ringIndex] = target;
    m_ringIndex = (m_ringIndex + 1) % 3;
    if (m_captureEngine == nullptr || m_source == nullptr) return;

    const bool high = average >= 150000;
    const uint32_t wantedWidth = std::min<uint32_t>(high ? 384 : 192, m_maxWidth);
    const uint32_t wantedHeight = std::min<uint32_t>(high ? 256 : 128, m_maxHeight);
    if (m_lastResolutionChange == 0) m_lastResolutionChange = now;
    if (wantedWidth == m_currentWidth && wantedHeight == m_currentHeight) return;
    if (now - m_lastResolutionChange <= kResolutionHoldMs) return;
    ZK_LOG_TRACE(VideoRateController,
                 "set_target_bitrate() triggerred pEngine->changeResolution(). Current resolution: "
                 "%dx%d, Next "
                 "resolution: %dx%d, %lld, %lld",
                 m_currentWidth, m_currentHeight, wantedWidth, wantedHeight,
                 static_cast<long long>(m_lastResolutionChange), static_cast<long long>(now));
    m_captureEngine->changeResolution(static_cast<int>(wantedWidth),
                                      static_cast<int>(wantedHeight));
    m_lastResolutionChange = now;
    m_currentWidth = wantedWidth;
    m_currentHeight = wantedHeight;
}

void VideoRateController::set_rtt(int ms) {
    VEMBA_DCHECK_THREAD(network::on_poll_thread(network::network_service::get_instance()));
    ZK_LOG_TRACE(VideoRateController, "set_rtt %d", ms);
    pr::scoped_lock lock(m_lock);
    if (m_captureEngine != nullptr) m_captureEngine->setRTT(ms);
    if (m_renderEngine != nullptr) m_renderEngine->setRTT(ms);
}

void VideoRateController::on_new_frame_arrived() {
    pr::scoped_lock lock(m_lock);
    const int64_t now = pr::steady_ms();
    ++m_frameCount;
    if (m_lastArrival != 0) {
        const uint32_t interval = static_cast<uint32_t>(now - m_lastArrival);
        m_intervalSum += interval;
        if (m_intervals.size() == kIntervalWindow) {
            m_intervalSum -= m_intervals.front();
            m_intervals.pop_front();
        }
        m_intervals.push_back(interval);
        m_framePeriod = std::min<uint32_t>(
            m_intervalSum / static_cast<uint32_t>(m_intervals.size()), m_maxFramePeriod);
        const bool periodChanged =
            absoluteDifference(m_framePeriod, m_appliedPeriod) * 14ull > m_framePeriod;
        const bool bitrateChanged =
            absoluteDifference(m_targetBitrate, m_appliedBitrate) * 14ull > m_targetBitrate;
        if (now - m_lastUpdate > static_cast<int64_t>(m_updateInterval) &&
            (periodChanged || bitrateChanged) && m_source != nullptr) {
            m_source->setRate(m_targetBitrate, m_framePeriod);
            m_appliedPeriod = m_framePeriod;
            m_appliedBitrate = m_targetBitrate;
            m_lastUpdate = now;
        }
    }
    m_lastArrival = now;
    if (m_frameCount % 10 == 0 && m_framePeriod != 0) {
        ScreenLogging::getInstance()->setIntValue("Encoder-in FPS ",
                                                  static_cast<int32_t>(1000 / m_framePeriod));
        ZK_LOG_TRACE(VideoRateController, "framePeriod %d, fps %d", static_cast<int>(m_framePeriod),
                     static_cast<int>(1000 / m_framePeriod));
    }
}

void VideoRateController::onCameraReset() {
    pr::scoped_lock lock(m_lock);
    m_lastArrival = 0;
    m_intervalSum = 0;
    m_intervals.clear();
    m_frameCount = 0;
}

uint32_t VideoRateController::getTargetBitrate() {
    pr::scoped_lock lock(m_lock);
    return m_targetBitrate;
}

uint32_t VideoRateController::getFramePeriod() {
    pr::scoped_lock lock(m_lock);
    return m_framePeriod;
}

void VideoRateController::setSource(video::H264Capture* source) {
    pr::scoped_lock lock(m_lock);
    m_source = source;
}

void VideoRateController::setCaptureEngine(VideoCaptureEngine* engine) {
    pr::scoped_lock lock(m_lock);
    m_captureEngine = engine;
}

void VideoRateController::setRenderEngine(RenderEngine* engine) {
    pr::scoped_lock lock(m_lock);
    m_renderEngine = engine;
}

void VideoRateController::setNeedResolutionChange(bool need) {
    pr::scoped_lock lock(m_lock);
    m_needResolutionChange = need;
}

void VideoRateGauge::create() { Singleton<VideoRateGauge>::createInstanceAndLock(); }
void VideoRateGauge::destroy() { Singleton<VideoRateGauge>::destroyInstanceAndLock(); }
VideoRateGauge* VideoRateGauge::getInstance() { return Singleton<VideoRateGauge>::peekInstance(); }

void VideoRateGauge::addNalu(size_t length, const uint8_t* nal) {
    const uint8_t type = mformat::nalEffectiveType(nal, length);
    if (type == mformat::kNalTypeSps || type == mformat::kNalTypePps) return;
    pr::scoped_lock lock(m_lock);
    ++m_count;
    m_total += length;
    if (m_count % kUnitsPerReport != 0) return;
    const int64_t now = pr::wall_ms();
    const int64_t elapsed = std::max<int64_t>(1, now - m_lastReport);
    const int kbps = static_cast<int>(static_cast<int64_t>(m_total) * 8 / elapsed);
    const int fps = static_cast<int>(static_cast<int64_t>(m_count) * 1000 / elapsed);
    ZK_LOG_DEBUG(VideoRateController, "calculated bitrate: %d kbps framerate: %d fps", kbps, fps);
    ScreenLogging::getInstance()->setIntValue("Encoder out kbps ", kbps);
    ScreenLogging::getInstance()->setIntValue("Encoder out FPS ", fps);
    m_lastReport = now;
    m_count = 0;
    m_total = 0;
}

}  // namespace zindrok::pipeline
