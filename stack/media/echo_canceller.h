// The echo-canceller framework: a backend chosen by the low four bits of the
// options, fed with captured frames and, through a delay buffer and a latency
// queue, with the frames played a moment earlier as the echo reference. Every
// captured frame is high-pass filtered before the backend sees it.
//
// Backends are tables of operations; the media layer brings "SPEEX" (options
// 0 and 7) and the simple "Echo suppressor" (any option without a backend of
// its own); the system registers its own for other options.
//
// Threads: playback() on the player thread, capture() on the recorder thread;
// the delay buffer between them has its own lock, the latency queue belongs
// to the capture side once it is complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace stack::media {

// Results a backend may report for a frame.
enum EchoResult : int {
    kEchoNoResult = 0,
    kEchoUnchanged = 1,
    kEchoChanged = 2,
    kEchoSuppressed = 3
};

struct EchoBackendOps {
    const char* name;
    int (*create)(uint32_t clock_rate, uint32_t channel_count, uint32_t samples_per_frame,
                  uint32_t tail_ms, uint32_t options, void** state);
    int (*destroy)(void* state);
    void (*reset)(void* state);
    // Cancels the echo of `playback` in `capture` (in place).
    int (*cancel)(void* state, int16_t* capture, const int16_t* playback, uint32_t options,
                  int* result);
    // Optional: told before each cancel how many milliseconds the reference
    // was held back (latency queue and delay buffer) after it was played.
    void (*reference_lag)(void* state, int lag_ms);
};

// Installs the backend for `option` (0 to 15); null restores the built-in one.
void echo_register_backend(unsigned option, const EchoBackendOps* ops);

// A second-order high-pass filter (about 100 Hz at 8 kHz) whose output
// saturates to 16 bits.
class HighPassFilter {
  public:
    void process(int16_t* samples, size_t count);

  private:
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

class EchoCanceller {
  public:
    struct Counters {
        uint32_t unchanged = 0, changed = 0, suppressed = 0;
    };

    // kInvalid for a zero frame size or clock rate; else the backend's status.
    static int create(uint32_t clock_rate, uint32_t channel_count, uint32_t samples_per_frame,
                      uint32_t tail_ms, uint32_t latency_ms, uint32_t options,
                      std::unique_ptr<EchoCanceller>* out);
    ~EchoCanceller();

    // A played frame: it becomes the reference of a later capture.
    void playback(const int16_t* frame);
    // A captured frame, cancelled in place once the latency queue is full;
    // the backend's status.
    int capture(int16_t* frame);

    const char* backend_name() const { return backend_->name; }
    Counters take_counters();
    bool latency_ready();
    // Dump files (or null): "plyrec" pairs of reference and filtered captured
    // samples, "out" the frames after the backend. The caller keeps them open.
    void set_dumps(std::FILE* reference_and_capture, std::FILE* output);

  private:
    EchoCanceller() = default;

    const EchoBackendOps* backend_ = nullptr;
    void* state_ = nullptr;
    uint32_t options_ = 0;
    uint32_t samples_per_frame_ = 0;
    uint32_t delay_frames_max_ = 0;
    uint32_t frame_ms_ = 0;
    HighPassFilter high_pass_;

    // Between the two directions.
    std::mutex delay_lock_;
    std::deque<std::vector<int16_t>> delay_buffer_;   // guarded by delay_lock_
    std::deque<std::vector<int16_t>> latency_queue_;  // guarded by delay_lock_ until ready
    std::vector<std::vector<int16_t>> free_list_;     // guarded by delay_lock_
    bool ready_ = false;                              // guarded by delay_lock_

    std::FILE* dump_in_ = nullptr;
    std::FILE* dump_out_ = nullptr;
    std::vector<int16_t> pairs_;

    std::mutex counters_lock_;
    Counters counters_;  // guarded by counters_lock_
};

}  // namespace stack::media
