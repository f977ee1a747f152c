// The delays of the video path, in six stages from encoding to presenting.
// The pipelines add each frame's delay to its stage; while a call's media
// runs, the averages since the previous report ride with the call statistics.
//
// Thread: any. Each stage has its own lock; the report runs on the
// statistics collector's thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "client_base/pr/mutex.h"

namespace zindrok::pipeline {

class VideoDelayCalc {
  public:
    enum Stage : int32_t {
        kEncode = 0,        // "dlyenc"
        kPacket = 1,        // "dlypkt": reported beyond the encoding delay
        kQos = 2,           // "dlyqos"
        kJitterBuffer = 3,  // "dlyjbuf"
        kDecode = 4,        // "dlydec"
        kPresent = 5,       // "dlypresent"
    };
    static constexpr int32_t kStages = 6;

    // The process-wide calculator; null before start-up and after shut-down.
    static VideoDelayCalc* getInstance();

    VideoDelayCalc() = default;
    ~VideoDelayCalc();
    VideoDelayCalc(const VideoDelayCalc&) = delete;
    VideoDelayCalc& operator=(const VideoDelayCalc&) = delete;

    // When a frame passed `stage`; kept until the next report.
    void stamp_frame(int32_t stage, uint32_t frame, uint64_t time_ms);
    void add_delay(int32_t stage, uint64_t delay_ms);

    // Joins the call statistics' reports, once.
    void start_report();
    void stop_report();
    // Appends "dlyenc=..&dlypkt=..&dlyqos=..&dlyjbuf=..&dlydec=..&dlypresent=.."
    // and starts every stage afresh.
    void report(std::string& out);
    void reset();

  private:
    struct stage {
        pr::mutex lock;
        std::map<uint32_t, uint64_t> frames;  // guarded by lock
        uint64_t sum = 0;                     // guarded by lock
        uint64_t count = 0;                   // guarded by lock
    };
    uint32_t average(int32_t stage);

    std::array<stage, kStages> stages_;
    std::mutex report_lock_;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    bool started_ = false;       // guarded by report_lock_
    uint32_t provider_ = kNone;  // guarded by report_lock_
};

}  // namespace zindrok::pipeline
