#include "client_core/media/pipeline/low_bandwidth_trigger.h"

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"

namespace zindrok::pipeline {

void LowBandwidthTrigger::setCallback(callback cb) {
    std::lock_guard<std::mutex> guard(lock_);
    callback_ = std::move(cb);
}

void LowBandwidthTrigger::setThresholds(int32_t low, int32_t high, bool inverted) {
    std::lock_guard<std::mutex> guard(lock_);
    low_ = low;
    high_ = high;
    inverted_ = inverted;
}

void LowBandwidthTrigger::setStartDelay(double seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    start_delay_ms_ = static_cast<int64_t>(seconds * 1000);
}

const LowBandwidthTrigger::Sample& LowBandwidthTrigger::sample(size_t age_from_oldest) const {
    return window_[(oldest_ + age_from_oldest) % kWindowSamples];
}

bool LowBandwidthTrigger::start() {
    ZK_LOG_TRACE(LowBandwidthTrigger, "start()");
    std::lock_guard<std::mutex> guard(lock_);
    start_time_ = pr::steady_ms();
    integral_ = 0;
    const int32_t prefill = inverted_ ? kInvertedPrefillValue : kPrefillValue;
    const int64_t span = kPrefillStepMs * static_cast<int64_t>(kWindowSamples - 1);
    for (size_t i = 0; i < kWindowSamples; ++i) {
        window_[i] = Sample{start_time_ - span + kPrefillStepMs * static_cast<int64_t>(i), prefill};
        if (i > 0) integral_ += static_cast<double>(prefill) * kPrefillStepMs;
    }
    oldest_ = 0;
    above_ = !inverted_;
    started_ = true;
    tracking_ = false;
    return true;
}

void LowBandwidthTrigger::report(const callback& cb, bool high, int32_t average) {
    if (cb) cb(high, average);
}

void LowBandwidthTrigger::setValue(int32_t value) {
    callback cb;
    bool high = false;
    int32_t average = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_) return;
        ZK_LOG_TRACE(LowBandwidthTrigger, "setValue(%d)", value);
        const int64_t now = pr::steady_ms();
        if (!tracking_) {
            if (now - start_time_ < start_delay_ms_) return;
            tracking_ = true;
            ZK_LOG_TRACE(LowBandwidthTrigger, "Starting bandwidth tracking");
        }
        const Sample& oldest = sample(0);
        const Sample& second = sample(1);
        integral_ -= (static_cast<double>(oldest.value) + second.value) *
                     static_cast<double>(second.time_ms - oldest.time_ms) / 2;
        const Sample& newest = sample(kWindowSamples - 1);
        integral_ += (static_cast<double>(value) + newest.value) *
                     static_cast<double>(now - newest.time_ms) / 2;
        window_[oldest_] = Sample{now, value};  // the oldest slot becomes the newest
        oldest_ = (oldest_ + 1) % kWindowSamples;
        const int64_t span = sample(kWindowSamples - 1).time_ms - sample(0).time_ms;
        // Samples that all arrived in one millisecond span nothing: the
        // newest value stands for the average.
        average = span > 0 ? static_cast<int32_t>(integral_ / static_cast<double>(span)) : value;
        ZK_LOG_TRACE(LowBandwidthTrigger, "setValue: avg = %d", average);
        if (above_ && average < low_) {
            ZK_LOG_DEBUG(LowBandwidthTrigger, "Reporting %s level", inverted_ ? "HIGH" : "LOW");
            high = inverted_;
            above_ = false;
            cb = callback_;
        } else if (!above_ && average >= high_) {
            ZK_LOG_DEBUG(LowBandwidthTrigger, "Reporting %s level", inverted_ ? "LOW" : "HIGH");
            high = !inverted_;
            above_ = true;
            cb = callback_;
        } else {
            return;
        }
    }
    report(cb, high, average);
}

void LowBandwidthTrigger::stop() {
    callback cb;
    int32_t value = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        started_ = false;
        cb = callback_;
        value = inverted_ ? kInvertedPrefillValue : kPrefillValue;
    }
    ZK_LOG_TRACE(LowBandwidthTrigger, "stop()");
    ZK_LOG_DEBUG(LowBandwidthTrigger, "Reporting HIGH level");
    report(cb, true, value);
}

}  // namespace zindrok::pipeline
