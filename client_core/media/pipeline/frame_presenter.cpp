#include "client_core/media/pipeline/frame_presenter.h"

#include <atomic>
#include <cstdio>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/driver/renderer.h"
#include "client_core/common/stats_collector/stats_collector.h"
#include "client_core/media/mformat/frame.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"

namespace zindrok {

namespace {

using pipeline::VideoDelayCalc;

// The timestamp of the previously presented frame, for the "period" line.
std::atomic<uint32_t> g_previousTimestamp{0};

constexpr int64_t kTicksPerMs = 90;
constexpr int64_t kMaxLeadMs = 150;
constexpr int64_t kSettleMs = 10;

}  // namespace

FramePresenter::FramePresenter() : m_rate(std::make_shared<Rate>()) {}

FramePresenter::~FramePresenter() { stop(); }

void FramePresenter::setRenderer(driver::GenericDriver* renderer) {
    if (renderer == nullptr) return;
    switch (renderer->getDriverType()) {
        case driver::kRenderEngine:
            m_h264Renderer = dynamic_cast<video::H264Renderer*>(renderer);
            break;
        case driver::kRenderer:
            m_rawRenderer = dynamic_cast<video::Renderer*>(renderer);
            break;
        default:
            break;
    }
}

int FramePresenter::start() {
    ZK_LOG_DEBUG(FramePresenter, "start");
    pr::scoped_lock guard(m_threadLock);
    if (m_thread) return 0;
    {
        pr::scoped_lock queue(m_queueLock);
        m_stopRequested = false;
        m_startTick = 0;
    }
    m_avgDelay = 10;
    auto thread = std::make_unique<pr::thread>([this] { loop(); }, nullptr);
    if (!thread->is_valid()) {
        ZK_LOG_ERROR(FramePresenter, "Cannot start consumer thread");
        return 1;
    }
    m_thread = std::move(thread);
    return 0;
}

void FramePresenter::stop() {
    ZK_LOG_DEBUG(FramePresenter, "stop");
    {
        pr::scoped_lock guard(m_threadLock);
        if (m_thread) {
            m_queueLock.lock();
            m_stopRequested = true;
            m_queueLock.unlock();
            m_queueCondition.broadcast();
            m_thread->join();
            m_thread.reset();
        }
    }
    std::deque<Frame*> left;
    m_queueLock.lock();
    left.swap(m_queue);
    m_queueLock.unlock();
    for (Frame* frame : left) Frame::release(frame);
}

int FramePresenter::addFrame(Frame* frame) {
    if (frame == nullptr) return 0;
    if (VideoDelayCalc* calc = VideoDelayCalc::getInstance())
        calc->start_item(VideoDelayCalc::kPresent, frame->timestamp);
    {
        pr::scoped_lock guard(m_threadLock);
        if (!m_thread) {
            ZK_LOG_WARN(FramePresenter, "addFrame: presenter thread has not been started");
            Frame::release(frame);
            return 0;
        }
    }
    ZK_LOG_TRACE(FramePresenter, "Adding frame %u", frame->timestamp);
    if (frame->height > frame->width) {
        const int64_t began = pr::steady_ms();
        Frame* rotated = frame->cloneAndRotate();
        Frame::release(frame);
        ZK_LOG_TRACE(profile_rotation, "rotation = %lld ms",
                     static_cast<long long>(pr::steady_ms() - began));
        if (rotated == nullptr) {
            ZK_LOG_ERROR(FramePresenter, "addFrame: cannot create rotated frame copy");
            return 0;
        }
        frame = rotated;
    }
    const uint32_t timestamp = frame->timestamp;
    m_queueLock.lock();
    if (m_startTick == 0) {
        m_startTick = timestamp - kFirstFrameLeadTicks;
        if (m_startTick == 0) m_startTick = 1;
        g_previousTimestamp = timestamp;
        m_startTime = pr::steady_ms();
    }
    const size_t n = m_queue.size();
    const bool nalu = frame->fourcc == kFourccNalu;
    if ((nalu && n < kNaluFrameLimit) || (!nalu && n < kPixelFrameLimit)) {
        m_queue.push_back(frame);
        m_queueLock.unlock();
        if (n == 0) m_queueCondition.signal();
        ZK_LOG_TRACE(FramePresenter, "Added frame %u, queue size=%u", timestamp,
                     static_cast<unsigned>(n + 1));
        return 0;
    }
    m_queueLock.unlock();
    if (nalu) {
        ZK_LOG_WARN(FramePresenter, "addFrame: queue reached size %u, skipping frame pts=%u",
                    static_cast<unsigned>(n), timestamp);
    } else {
        ZK_LOG_WARN(FramePresenter, "addFrame: queue reached limit (%d), skipping frame pts=%u",
                    static_cast<int>(kPixelFrameLimit), timestamp);
    }
    Frame::release(frame);
    return 0;
}

void FramePresenter::loop() {
    std::shared_ptr<Rate> rate = m_rate;
    {
        pr::scoped_lock guard(rate->lock);
        rate->rate_time = pr::steady_ms();
        rate->frame_count = 0;
    }
    int stats_id = -1;
    auto collector = stats_collector::get_instance();
    if (collector) {
        stats_id = static_cast<int>(collector->register_report_callback(
            [rate](std::string& text) { reportRate(rate, text); }));
    }

    for (;;) {
        m_queueLock.lock();
        while (m_queue.empty() && !m_stopRequested) m_queueCondition.wait(m_queueLock);
        if (m_stopRequested) {
            m_queueLock.unlock();
            break;
        }
        const Frame* front = m_queue.front();
        const uint32_t timestamp = front->timestamp;
        const size_t q = m_queue.size();
        const int64_t now = pr::steady_ms();
        const uint32_t ticks = timestamp - m_startTick;  // modulo 2^32
        const int64_t d = m_startTime + static_cast<int64_t>(ticks) / kTicksPerMs - now;
        if (timestamp < m_startTick)
            ZK_LOG_DEBUG(FramePresenter, "overflow, targetTicks=%llu",
                         static_cast<unsigned long long>(ticks));
        ZK_LOG_TRACE(FramePresenter, "timeToWait [%llu %llu] -> [%u %u]",
                     static_cast<unsigned long long>(m_startTime),
                     static_cast<unsigned long long>(now), m_startTick, timestamp);
        ZK_LOG_TRACE(FramePresenter, "Calculated delay=%lld", static_cast<long long>(d));
        int64_t a = 0;
        if (d > kMaxLeadMs) {
            a = kMaxLeadMs - d;
        } else if (d < 0) {
            a = q == 1 ? -d : 0;
        } else if (d > 0 && q > 2) {
            a = -d;
        } else if (d <= kSettleMs) {
            a = 0;
        } else {
            a = (m_avgDelay > kSettleMs || q > 1) ? -kSettleMs : 0;
        }
        m_startTime += a;
        const int64_t d2 = d + a;
        m_avgDelay = (3 * (m_avgDelay + a) + d2) / 4;
        ZK_LOG_TRACE(FramePresenter, "adjust delay by %lld, now delay is %lld, avg %lld, qsize %u",
                     static_cast<long long>(a), static_cast<long long>(d2),
                     static_cast<long long>(m_avgDelay), static_cast<unsigned>(q));
        const uint32_t previous = g_previousTimestamp.exchange(timestamp);
        ZK_LOG_TRACE(FramePresenter, "Frame %u: period %u ms, delay %lld ms", timestamp,
                     static_cast<unsigned>((timestamp - previous) / kTicksPerMs),
                     static_cast<long long>(d2));
        if (d2 > 0 && !m_stopRequested) m_queueCondition.timed_wait(m_queueLock, d2);
        ZK_LOG_TRACE(FramePresenter, "Frame %u: woke up from wait", timestamp);
        if (timestamp < m_startTick) {
            m_startTick = timestamp;
            m_startTime = pr::steady_ms();
            ZK_LOG_DEBUG(FramePresenter, "overflow, reset the time: _startTick=%u, _startTime=%llu",
                         m_startTick, static_cast<unsigned long long>(m_startTime));
        }
        Frame* frame = m_queue.front();
        m_queue.pop_front();
        ZK_LOG_TRACE(FramePresenter, "Frame %u removed from queue, queue size=%lu", timestamp,
                     static_cast<unsigned long>(m_queue.size()));
        const bool stopping = m_stopRequested;
        m_queueLock.unlock();
        {
            pr::scoped_lock guard(rate->lock);
            ++rate->frame_count;
        }
        if (stopping) {
            Frame::release(frame);
            break;
        }
        render(frame);
    }

    if (collector && stats_id >= 0)
        collector->unregister_report_callback(static_cast<uint32_t>(stats_id));
}

void FramePresenter::render(Frame* frame) {
    ZK_LOG_TRACE(FramePresenter, "Frame %u: calling render(%dx%d)", frame->timestamp, frame->width,
                 frame->height);
    if (m_h264Renderer != nullptr) {
        m_h264Renderer->render(frame->timestamp, 0, frame->size, frame->data());
    } else if (m_rawRenderer != nullptr) {
        m_rawRenderer->render(frame->data(), frame->width, frame->height,
                              static_cast<int>(frame->stride));
    }
    if (VideoDelayCalc* calc = VideoDelayCalc::existingInstance())
        calc->finish_item(VideoDelayCalc::kPresent, frame->timestamp);
    Frame::release(frame);
}

void FramePresenter::getFrameRate(std::string& text) { reportRate(m_rate, text); }

void FramePresenter::reportRate(const std::shared_ptr<Rate>& rate, std::string& text) {
    double fps = 0;
    {
        pr::scoped_lock guard(rate->lock);
        const int64_t now = pr::steady_ms();
        if (rate->rate_time != 0 && rate->rate_time != now)
            fps = static_cast<double>(rate->frame_count) * 1000.0 /
                  static_cast<double>(now - rate->rate_time);
        rate->frame_count = 0;
        rate->rate_time = now;
    }
    ZK_LOG_INFO(FramePresenter, "Presenter: FPS=%f", fps);
    char line[48];
    std::snprintf(line, sizeof line, "prsfps=%.1f", fps);
    text += line;
}

}  // namespace zindrok
