// Hands decoded frames to the renderer at the moment their 90 kHz timestamps
// say, on a thread of its own. A time base (a timestamp paired with a
// monotonic time) is nudged so that the queue neither grows nor starves;
// portrait frames are turned to landscape before they are queued. The
// presented frame rate goes into the per-call statistics as "prsfps=".
//
// Threads: addFrame runs on the decoder-task thread, the presenting loop on
// the presenter thread, start, stop and setRenderer on the render engine's
// callers. The queue lock is held while the loop waits, never while rendering.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "client_base/pr/condition.h"
#include "client_base/pr/mutex.h"
#include "client_base/pr/thread.h"

namespace zindrok {

class Frame;

namespace driver {
class GenericDriver;
}
namespace video {
class Renderer;
class H264Renderer;
}  // namespace video

class FramePresenter {
  public:
    static constexpr size_t kPixelFrameLimit = 10;
    // "NALU" frames are never refused by the pixel limit, but the queue stops
    // somewhere: a renderer that stalls must not take all memory.
    static constexpr size_t kNaluFrameLimit = 150;
    static constexpr uint32_t kFirstFrameLeadTicks = 900;  // 10 ms at 90 kHz

    FramePresenter();
    ~FramePresenter();
    FramePresenter(const FramePresenter&) = delete;
    FramePresenter& operator=(const FramePresenter&) = delete;

    // Type 5 becomes the H.264 renderer, type 3 the raw one; others ignored.
    void setRenderer(driver::GenericDriver* renderer);
    // 0, or 1 when the thread could not start.
    int start();
    void stop();
    // Takes the frame; always 0.
    int addFrame(Frame* frame);
    void getFrameRate(std::string& text);

  private:
    // The counters of the rate report, shared with the statistics collector,
    // whose report may run after the presenter is gone.
    struct Rate {
        pr::mutex lock{"FramePresenter.rate"};
        uint32_t frame_count = 0;  // guarded by lock
        int64_t rate_time = 0;     // guarded by lock
    };
    void loop();
    void render(Frame* frame);
    static void reportRate(const std::shared_ptr<Rate>& rate, std::string& text);

    std::deque<Frame*> m_queue;  // guarded by m_queueLock
    video::Renderer* m_rawRenderer = nullptr;
    video::H264Renderer* m_h264Renderer = nullptr;
    bool m_stopRequested = false;          // guarded by m_queueLock
    uint32_t m_startTick = 0;              // guarded by m_queueLock
    int64_t m_startTime = 0;               // guarded by m_queueLock
    std::unique_ptr<pr::thread> m_thread;  // guarded by m_threadLock
    pr::mutex m_threadLock{"FramePresenter.thread"};
    pr::mutex m_queueLock{"FramePresenter.queue"};
    pr::condition m_queueCondition;
    std::shared_ptr<Rate> m_rate;
    int m_statsId = -1;
    int64_t m_avgDelay = 10;  // presenter thread, and start
};

}  // namespace zindrok
