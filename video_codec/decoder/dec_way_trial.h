// Whether a way of doing recurring work with the workers pays is measured
// against the caller doing it alone, unit by unit (a picture's slices of one
// type, a run of pictures): where it cannot pay, the waits and cache misses
// it brings cost the caller about what the workers take off it, and their
// processor time is spent for nothing. The first units take both ways in
// turns, a few at a time, so that a change of content or of the machine's
// load falls on both alike; a workers' way no faster at all in its first
// turn ends them early, as each further turn costs the workers' time for
// nothing. Afterwards the way that pays is kept and the other tried again
// now and then, less often each time the trial changes nothing, and the ways
// are compared only at the end of each trial: in between, the samples of the
// way not taken grow old while the content changes. The first unit after a
// change of way is not counted: it pays for caches the other way left
// behind. The workers' way taken up by a narrow margin is checked again
// soon: its figure then rests on a unit or two, and a machine whose pace
// wanders makes such a margin by chance, while keeping the workers' way
// wrongly costs their processor time until the next retrial.
#pragma once

#include <cstdint>

namespace vcodec {

class way_trial {
  public:
    struct shape {
        // The workers' way is kept only when it makes the caller's time a
        // macroblock at least this many times shorter.
        double gain;
        // The first units (a multiple of four) take both ways in turns, two
        // at a time, the workers' first unless `caller_first`.
        int32_t trials = 8;
        bool caller_first = false;
        // A retrial takes this many units, the first after `retry_every`,
        // and up to eight times as many later.
        int32_t retry_run = 3;
        int32_t retry_every = 64;
    };
    explicit way_trial(const shape& s) : shape_(s), retry_at_(s.trials + s.retry_every) {}

    // The way of the next unit: true for the workers'.
    bool next();
    // The unit begun last is measured.
    bool counted() const { return counted_; }
    // The caller's wall time a macroblock of the unit begun last; ignored
    // unless it is counted.
    void record(double ns_per_mb);

  private:
    static constexpr int32_t kTrialRun = 2;
    // Either way's time a macroblock: the median of the last few units, so
    // that one slowed by a busy machine or sped up by easy content does not
    // decide.
    static constexpr int kSamples = 4;
    struct way_samples {
        double ns[kSamples] = {};
        int32_t count = 0;
        void add(double v) { ns[count++ % kSamples] = v; }
        double typical() const;
    };
    // Whether the workers' way made the caller enough faster; `unmeasured`
    // when either way has no figure (every unit it took was damaged).
    bool workers_pay(bool unmeasured) const;
    // Whether both ways are measured and the workers' made the caller
    // faster by less than the gain twice over.
    bool narrow_win() const;
    // The workers' way is taken up at unit `n`: a narrow margin is checked
    // again after a quarter of the usual wait.
    void took_up_workers(int32_t n);

    shape shape_;
    int32_t units_ = 0;
    int8_t last_ = -1;  // the way of the last unit: 1 the workers'
    bool counted_ = false;
    bool trials_done_ = false;
    bool kept_ = false;  // the way kept between trials: the workers'
    int32_t retry_at_;
    int32_t retry_every_ = shape_.retry_every;
    way_samples workers_, caller_;
};

}  // namespace vcodec
