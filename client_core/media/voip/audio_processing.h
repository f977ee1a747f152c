// The system's echo, noise and gain processing for the media layer: the
// playback amplification context, the noise-suppression and gain-control
// wrappers, and the echo backends "WEBRTC" (desktop, option 8; mobile,
// option 1) and "Echo quiet" (option 3), installed into the media layer's
// echo framework by register_echo_backends().
//
// Threads: the wrappers and backends run on the recorder's thread (capture
// path); the amplification on the player's thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "stack/media/silence_detector.h"

namespace webrtc {
class AudioProcessing;
}

namespace zindrok::audio {
class Microphone;
}

namespace zindrok::voip {

// Installs the system's backends for options 1, 3 and 8.
void register_echo_backends();

// Playback amplification of decoded audio, in percent.
struct ProcessingContext {
    std::atomic<int32_t> volume_amp{100};
};
int zindrok_processing_create(std::unique_ptr<ProcessingContext>* out);
void zindrok_processing_set_volumeamp(ProcessingContext* context, int32_t percent);
// Runs on every frame the stream returns for playback: scales it by the
// amplification, clamped to +-32760, while the loudspeaker is on. kInvalid
// without an audio-mode manager driver.
int zindrok_processing_decoded(ProcessingContext* context, int16_t* samples, size_t count);

// The process-wide raw audio dump file of a dump log module, opened with its
// first user when TRACE is on for the module; null otherwise.
std::FILE* shared_dump_file(int module);

// Number of 10 ms chunks in a frame, 0 when it is not a whole number of them.
size_t whole_chunks(size_t samples, uint32_t clock_rate);

// Whether the captured sound carries an echo of the reference: the level of
// each 10 ms chunk of the capture follows that of the reference at some lag
// (within half a second) over the last three seconds. Near-end speech alone
// does not follow it, echo does, and echo under near-end speech only partly.
class EchoFollower {
  public:
    static constexpr size_t kWindowChunks = 300;
    static constexpr size_t kLagChunks = 50;

    struct Follow {
        double strength;    // correlation of the levels, -1 to 1
        size_t lag_chunks;  // at the capture's lag behind the reference
    };

    void add(const int16_t* reference, const int16_t* capture, size_t samples);
    // The highest correlation of the capture's chunk levels with the
    // reference's over the lags, and its lag; nothing until the window is
    // full and while either side holds one level only (silence).
    std::optional<Follow> follow() const;
    std::optional<double> strength() const;

  private:
    std::deque<double> reference_, capture_;
};

// The echo's delay as the told delay is to follow it: a lag the follower
// finds clearly is taken once found in kChecks checks in a row. Where sound
// starts after a pause the capture has not yet followed the reference's
// step, and for a check or two the follower finds another lag nearly as
// clearly; every move of the told delay sends the canceller back to learning.
class SteadyEchoLag {
  public:
    static constexpr int kChecks = 3;

    // One check's clear lag; the lag taken, -1 until one is.
    int take(int lag_ms);

  private:
    int candidate_ms_ = -1;
    int seen_ = 0;
    int taken_ms_ = -1;
};

// A loudspeaker and a microphone on clocks of their own move the echo
// against the reference, a few milliseconds a minute, and the canceller's
// filter does not follow a path that slides under it: most of a drifting
// echo comes through where the same echo held still is taken down. The
// aligner gives the canceller the reference moved with the echo: by as much
// as the echo has moved since it was found, measured to a fraction of a
// sample on the capture while it is the echo alone; kHoldBackMs later once
// the echo comes earlier than the reference can be moved.
class EchoAligner {
  public:
    static constexpr int kHoldBackMs = 10;

    explicit EchoAligner(uint32_t clock_rate);
    // Takes `samples` of the reference and of the capture taken with them,
    // and writes the reference as the canceller is to get it. `echo_lag_ms`
    // is the echo's delay behind that written reference as far as known, to
    // some 10 ms (-1 while unknown): the echo is first looked for near it.
    void align(const int16_t* reference, const int16_t* capture, int16_t* aligned, size_t samples,
               int echo_lag_ms);
    bool found() const { return found_; }
    // How far the echo has moved since it was found, in ms.
    double moved_ms() const;

  private:
    static constexpr int kInterpolationTaps = 8;  // each side of the sample

    void measure(int echo_lag_ms);
    double reference_at(double position);

    uint32_t rate_;
    size_t ring_;
    std::vector<float> reference_, aligned_, capture_;
    // The measure's windows and correlations, kept between measures.
    std::vector<float> near_, far_;
    std::vector<double> strength_;
    // The interpolation's weights for the fraction they were made for: the
    // fraction holds while the echo does.
    std::array<double, 2 * kInterpolationTaps> weights_{};
    double weights_fraction_ = -1;
    uint64_t written_ = 0;
    uint64_t next_measure_;
    bool found_ = false;
    size_t missed_ = 0;     // measures in a row without the echo where it was
    double hold_;           // samples, besides the shift
    double found_lag_ = 0;  // the echo's lag behind the aligned reference, in samples
    double wanted_ = 0;     // the shift beyond the hold-back that holds it there
    double shift_ = 0;      // the shift in use, moving toward wanted_
};

class NoiseSuppressor {
  public:
    // Moderate suppression (policy 1); null when the instance cannot be made.
    static std::unique_ptr<NoiseSuppressor> create(uint32_t clock_rate, uint32_t samples_per_frame,
                                                   int policy);
    ~NoiseSuppressor();
    // kInvalid for frames above 320 samples or not of whole 10 ms chunks.
    int process(int16_t* frame);

  private:
    NoiseSuppressor() = default;
    webrtc::AudioProcessing* apm_ = nullptr;
    uint32_t clock_rate_ = 0, samples_per_frame_ = 0;
    std::FILE* dump_ = nullptr;
};

class GainController {
  public:
    static constexpr int kMinLevel = 64;
    static constexpr int kMaxLevel = 192;
    static constexpr int kStartLevel = 153;

    // Adaptive analog, levels 64 to 192, target 3 dBFS, limiter on.
    static std::unique_ptr<GainController> create(uint32_t clock_rate, uint32_t samples_per_frame,
                                                  int target_dbfs, int compression_gain_db);
    ~GainController();
    // The frame as it enters the backend (the analysis runs inside process).
    int analyse(const int16_t* frame);
    // After echo cancellation and noise suppression; steers the microphone
    // unless echo is flagged or the frame is silence.
    int process(int16_t* frame, bool echo);

    int applied_level() const { return applied_; }

  private:
    GainController() = default;
    void apply();

    webrtc::AudioProcessing* apm_ = nullptr;
    uint32_t clock_rate_ = 0, samples_per_frame_ = 0;
    int current_ = kStartLevel;
    int applied_ = kStartLevel;
    int given_ = kStartLevel;
    bool saturated_ = false;
    audio::Microphone* microphone_ = nullptr;
    std::unique_ptr<stack::media::SilenceDetector> silence_;
    std::FILE* dump_ = nullptr;
};

}  // namespace zindrok::voip
