// The stopwatch of video delays: six stages of the send and receive paths,
// each a table of items (frame or packet keys) started when they enter the
// stage and finished when they leave. The per-call statistics report carries
// each stage's average since the previous report.
//
// Threads: starts and finishes of one stage may come from different threads;
// each stage has its own lock and no operation holds two. start and stop come
// from the session worker only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client_base/pr/mutex.h"

namespace zindrok::pipeline {

class VideoDelayCalc {
  public:
    enum Stage : int {
        kEncode = 0,        // no component records it; its average is 0
        kPacketize = 1,     // software capture: frame handed to the encoder
        kQos = 2,           // quality control: video packet queued until sent
        kJitterBuffer = 3,  // jitter buffer: enqueued until delivered
        kDecode = 4,        // depacketiser: decoder call
        kPresent = 5,       // frame presenter: added until rendered
        kStageCount = 6,
    };

    // Makes the lock of the getter (a lock made earlier is replaced).
    static void initialize();
    // Destroys the calculator, then the lock.
    static void shutdown();
    // Created on first use; null before initialize and after shutdown.
    static VideoDelayCalc* getInstance();
    // The calculator when it was made, without making it: who only finishes
    // or forgets items has nothing to do before anyone started one.
    static VideoDelayCalc* existingInstance();

    VideoDelayCalc();
    virtual ~VideoDelayCalc();
    VideoDelayCalc(const VideoDelayCalc&) = delete;
    VideoDelayCalc& operator=(const VideoDelayCalc&) = delete;

    // Sets the item's start to now (a second start replaces the first).
    void start_item(Stage stage, uint64_t key);
    // Counts now minus the start when the item was started; else nothing.
    void finish_item(Stage stage, uint64_t key);
    // Forgets the items with keys first..last without counting them.
    void erase_items(Stage stage, uint64_t first, uint64_t last);
    void reset_stage(Stage stage);
    // Whole milliseconds; 0 when nothing was counted.
    uint64_t average(Stage stage);

    // Registers the report with the statistics collector (once).
    void start();
    void stop();
    bool active();

    // Appends "dlyenc=..&dlypkt=..&dlyqos=..&dlyjbuf=..&dlydec=..&dlypresent=.."
    // and resets every stage.
    void report(std::string& text);

  private:
    struct StageTable {
        pr::mutex lock;
        std::map<uint64_t, int64_t> started;  // key to steady ms; guarded by lock
        uint64_t total = 0;                   // guarded by lock
        uint64_t count = 0;                   // guarded by lock
    };
    struct Stages {
        std::array<StageTable, kStageCount> table;
        void report(std::string& text);
    };

    StageTable* table(Stage stage);

    // Shared with the registered report, which may run on the collector's
    // thread after stop has posted its removal.
    std::shared_ptr<Stages> m_stages;
    std::mutex m_state_lock;
    bool m_active = false;    // guarded by m_state_lock
    int64_t m_stats_id = -1;  // guarded by m_state_lock
};

}  // namespace zindrok::pipeline
