// Watches a stream of samples, keeps their time-weighted average over a short
// sliding window and reports when the average crosses a low or a high
// threshold, with hysteresis between the two. Inverted, a large value is the
// bad case (round-trip times).
//
// Threads: the owner starts and stops it from its callers' threads while
// values arrive on another (the network poll thread); the trigger's own lock
// keeps a value from meeting a half-rebuilt window. The callback runs outside
// that lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zindrok::pipeline {

class LowBandwidthTrigger {
  public:
    // (high, average): high is false for the low level.
    using callback = std::function<void(bool high, int32_t average)>;
    static constexpr size_t kWindowSamples = 11;
    static constexpr int64_t kPrefillStepMs = 200;
    static constexpr int32_t kPrefillValue = 200000;
    static constexpr int32_t kInvertedPrefillValue = 1;

    void setCallback(callback cb);
    void setThresholds(int32_t low, int32_t high, bool inverted);
    void setStartDelay(double seconds);
    bool start();
    void setValue(int32_t value);
    void stop();

  private:
    struct Sample {
        int64_t time_ms = 0;
        int32_t value = 0;
    };
    const Sample& sample(size_t age_from_oldest) const;
    void report(const callback& cb, bool high, int32_t average);

    std::mutex lock_;
    callback callback_;  // guarded by lock_
    std::array<Sample, kWindowSamples> window_{};
    size_t oldest_ = 0;  // index of the oldest sample in window_
    double integral_ = 0;
    int32_t low_ = 70000;
    int32_t high_ = 90000;
    bool inverted_ = false;
    int64_t start_delay_ms_ = 5000;
    int64_t start_time_ = 0;
    bool above_ = true;
    bool started_ = false;
    bool tracking_ = false;
};

}  // namespace zindrok::pipeline
