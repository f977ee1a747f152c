#include "video_codec/decoder/dec_way_trial.h"

#include <algorithm>

namespace vcodec {

double way_trial::way_samples::typical() const {
    const int n = std::min<int32_t>(count, kSamples);
    // An insertion sort: GCC warns falsely of bounds inside std::sort on so
    // short an array once it is inlined.
    double v[kSamples];
    for (int i = 0; i < n; ++i) {
        int j = i;
        for (; j > 0 && v[j - 1] > ns[i]; --j) v[j] = v[j - 1];
        v[j] = ns[i];
    }
    return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool way_trial::workers_pay(bool unmeasured) const {
    if (workers_.count == 0 || caller_.count == 0) return unmeasured;
    return workers_.typical() * shape_.gain < caller_.typical();
}

bool way_trial::narrow_win() const {
    if (workers_.count == 0 || caller_.count == 0) return false;
    return workers_.typical() * shape_.gain * shape_.gain >= caller_.typical();
}

void way_trial::took_up_workers(int32_t n) {
    if (!narrow_win()) return;
    // Time for the workers' way to gather a few figures of its own first.
    retry_at_ = n + std::max(kSamples, shape_.retry_every / 4);
}

bool way_trial::next() {
    const int32_t n = units_++;
    bool workers;
    if (!trials_done_) {
        const bool hopeless =
            workers_.count > 0 && caller_.count > 0 && workers_.typical() >= caller_.typical();
        if (n < shape_.trials && !hopeless) {
            workers = ((n / kTrialRun) % 2 == 0) != shape_.caller_first;
        } else {
            trials_done_ = true;
            kept_ = workers_pay(true);
            if (kept_) took_up_workers(n);
            workers = kept_;
        }
    } else if (n >= retry_at_ && n < retry_at_ + shape_.retry_run) {
        // The way tried again is judged on what it does now alone.
        if (n == retry_at_) (kept_ ? caller_ : workers_) = way_samples{};
        workers = !kept_;
    } else {
        if (n == retry_at_ + shape_.retry_run) {
            const bool pays = workers_pay(kept_);
            // A trial that changed nothing comes later next time.
            retry_every_ = pays == kept_ ? std::min(2 * retry_every_, 8 * shape_.retry_every)
                                         : shape_.retry_every;
            retry_at_ = n + retry_every_;
            if (pays && !kept_) took_up_workers(n);
            kept_ = pays;
        }
        workers = kept_;
    }
    counted_ = last_ == (workers ? 1 : 0);
    last_ = workers ? 1 : 0;
    return workers;
}

void way_trial::record(double ns_per_mb) {
    if (!counted_) return;
    counted_ = false;
    (last_ == 1 ? workers_ : caller_).add(ns_per_mb);
}

}  // namespace vcodec
