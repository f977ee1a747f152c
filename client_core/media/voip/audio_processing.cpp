#include "client_core/media/voip/audio_processing.h"

#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client_base/log/vemba_log.h"
#include "client_core/common/audio_dump/audio_dump.h"
#include "client_core/common/driver/audio.h"
#include "client_core/common/driver/audio_mode_manager.h"
#include "client_core/common/driver/driver_registry.h"
#include "stack/media/echo_canceller.h"
#include "stack/media/status.h"

namespace zindrok::voip {
namespace sm = stack::media;
namespace {

// An instance for mono frames at `clock_rate`. Set up for that rate from the
// start: until told otherwise it takes 16 kHz, and refuses the far-end audio
// of a narrowband call before its first captured frame would have moved it.
webrtc::AudioProcessing* make_apm(uint32_t clock_rate,
                                  const webrtc::Config& config = webrtc::Config()) {
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
    if (!apm) return nullptr;
    const int rate = static_cast<int>(clock_rate);
    constexpr auto kMono = webrtc::AudioProcessing::kMono;
    if (apm->Initialize(rate, rate, rate, kMono, kMono, kMono) != 0) {
        delete apm;
        return nullptr;
    }
    apm->high_pass_filter()->Enable(false);
    return apm;
}

void fill_chunk(webrtc::AudioFrame* chunk, const int16_t* samples, size_t count, uint32_t rate) {
    chunk->sample_rate_hz_ = static_cast<int>(rate);
    chunk->num_channels_ = 1;
    chunk->samples_per_channel_ = count;
    std::memcpy(chunk->data_, samples, count * sizeof(int16_t));
}

audio::AudioModeManager* audio_modes() {
    return dynamic_cast<audio::AudioModeManager*>(driver::getDriver(driver::kAudioModeManager));
}

// ---- The desktop backend (option 8): WebRTC's acoustic echo canceller.
struct DesktopAec {
    webrtc::AudioProcessing* apm = nullptr;
    uint32_t clock_rate = 0, samples_per_frame = 0;
    bool echo = false;
    int reference_lag_ms = 0;    // how long the framework held the reference back
    double outstanding_ms = -1;  // the delay still to come, smoothed; -1 before the first
    int told_ms = 0;             // the delay the canceller works with
    int logged_told_ms = -1;
    int echo_lag_ms = -1;    // the echo's delay behind the reference once heard
    SteadyEchoLag heard;     // ... taken from the follower's clear findings
    int likely_lag_ms = -1;  // the same once it follows at all, for the aligner to look near
    EchoFollower follower;   // on the aligned reference, as the canceller gets it
    std::unique_ptr<EchoAligner> aligner;
    std::vector<int16_t> aligned;  // a chunk of the aligner's reference
    size_t chunks_seen = 0;
    bool gentle = false;  // low suppression: no echo follows the reference
    std::unique_ptr<GainController> agc;
    std::unique_ptr<NoiseSuppressor> ns;
    audio::BufferDelay* delay = nullptr;
};

int desktop_create(uint32_t clock_rate, uint32_t channels, uint32_t spf, uint32_t, uint32_t,
                   void** state) {
    ZK_LOG_TRACE(audio_pipeline, "webrtc_aec_pc_create num_channels=%u,  clock_rate=%u", channels,
                 clock_rate);
    auto s = std::make_unique<DesktopAec>();
    // The delay the buffer-delay driver reports leaves out the way from the
    // loudspeaker to the microphone (converters, sound server, room), and a
    // late buffer on either side moves the echo during the call: the longer
    // filter still holds an echo some 100 ms later than reported.
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    s->apm = make_apm(clock_rate, config);
    if (!s->apm) return sm::kNoMemory;
    s->clock_rate = clock_rate;
    s->samples_per_frame = spf;
    s->aligner = std::make_unique<EchoAligner>(clock_rate);
    s->aligned.resize(clock_rate / 100);
    auto* aec = s->apm->echo_cancellation();
    // Moderate, not aggressive: the aggressive suppressor mutes a good part
    // of the near end's words while the far end talks, even with no echo at
    // all, and the moderate one still takes the echo of a loudspeaker beside
    // the microphone some 30 dB down. It is low while no echo follows the
    // reference (choose_suppression).
    if (aec->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression) != 0 ||
        aec->enable_drift_compensation(true) != 0 || aec->Enable(true) != 0) {
        delete s->apm;
        return sm::kNoMemory;
    }
    s->agc = GainController::create(clock_rate, spf, 3, 15);
    s->ns = NoiseSuppressor::create(clock_rate, spf, 1);
    s->delay = dynamic_cast<audio::BufferDelay*>(driver::getDriver(driver::kBufferDelay));
    ZK_LOG_INFO(audio_pipeline, "webrtc_aec_pc_create returned success");
    *state = s.release();
    return sm::kOk;
}

int desktop_destroy(void* state) {
    auto* s = static_cast<DesktopAec*>(state);
    s->agc.reset();
    s->ns.reset();
    delete s->apm;
    delete s;
    return sm::kOk;
}

void no_reset(void*) {}

// The canceller's suppressor, set moderate, mutes the first 20 to 60 ms of
// near-end words while the far end talks even with no echo at all (the
// extended filter triples its overdrive floor): up to 1 % of the near end's
// 20 ms blocks in a call, and as much again once noise suppression has
// taken what it left. While the capture's level does not follow the
// reference's (no echo, or near-end speech over it) the suppressor is low;
// as soon as it follows, moderate again, so an echo alone is still taken
// down as far as before.
constexpr double kEchoFollows = 0.8;
constexpr size_t kFollowCheckChunks = 10;
void choose_suppression(DesktopAec* s, double strength) {
    const bool gentle = strength < kEchoFollows;
    if (gentle == s->gentle) return;
    const auto level = gentle ? webrtc::EchoCancellation::kLowSuppression
                              : webrtc::EchoCancellation::kModerateSuppression;
    if (s->apm->echo_cancellation()->set_suppression_level(level) != 0) {
        ZK_LOG_ERROR(audio_pipeline, "echo suppression level %d refused", static_cast<int>(level));
        return;
    }
    s->gentle = gentle;
    ZK_LOG_DEBUG(audio_pipeline, "echo suppression %s (capture follows the reference at %.2f)",
                 gentle ? "low" : "moderate", strength);
}

// An echo alone follows the reference this closely; its lag is then the
// echo's own delay behind the reference, to a chunk.
constexpr double kEchoClear = 0.95;
void follow_echo(DesktopAec* s) {
    if (++s->chunks_seen % kFollowCheckChunks != 0) return;
    const std::optional<EchoFollower::Follow> found = s->follower.follow();
    if (!found) return;
    choose_suppression(s, found->strength);
    const int lag_ms = static_cast<int>(found->lag_chunks) * 10;
    if (found->strength >= kEchoFollows) s->likely_lag_ms = lag_ms;
    if (found->strength < kEchoClear) return;
    const int taken_ms = s->heard.take(lag_ms);
    if (taken_ms < 0 || taken_ms == s->echo_lag_ms) return;
    s->echo_lag_ms = taken_ms;
    ZK_LOG_DEBUG(audio_pipeline, "echo heard %d ms behind the reference (follows at %.2f)",
                 taken_ms, found->strength);
}

// The echo delay the canceller is told, from the delay still to come after
// the framework's hold-back (device delay less reference lag) and the
// aligner's: a one-second mean of it (both move by up to a frame with the phase of the player's and
// the recorder's buffers), kToldMarginMs short of it. The filter holds an
// echo from some 40 ms to 110 ms after the told delay at 16 kHz (to 200 ms
// at 8 kHz); nearer, a sound in every frame (no pause for the suppressor to
// hide it in) comes through. The driver sees only the program's own
// buffers, not the sound server's side nor the room: behind a server that
// keeps its devices in short blocks the echo came 50 to 60 ms past that
// mean, on idle devices 40 to 100 ms. An echo heard out of the filter's
// reach (its level following the reference's at that lag) moves the told
// delay to kEchoLeadMs before it. Every change of the told delay sends the
// filter back to learning: it moves in steps of at least 20 ms, and not
// while the echo is within reach.
constexpr int kToldMarginMs = 20;
constexpr int kEchoLeadMs = 60;
constexpr int kReachFromMs = 40;
constexpr int kToldStepMs = 20;
int steady_delay(DesktopAec* s, int outstanding_ms) {
    const double now = std::max(0, outstanding_ms);
    s->outstanding_ms =
        s->outstanding_ms < 0 ? now : s->outstanding_ms + (now - s->outstanding_ms) / 50;
    const int reach_ms = s->clock_rate <= 8000 ? 200 : 110;
    int wanted = static_cast<int>(s->outstanding_ms) - kToldMarginMs;
    if (s->echo_lag_ms >= 0) {
        const int past_told = s->echo_lag_ms - s->told_ms;
        const bool in_reach = past_told >= kReachFromMs && past_told <= reach_ms;
        wanted = in_reach ? s->told_ms : s->echo_lag_ms - kEchoLeadMs;
    }
    const int told = std::max(0, wanted) / 10 * 10;
    if (std::abs(told - s->told_ms) >= kToldStepMs) s->told_ms = told;
    return s->told_ms;
}

int desktop_cancel(void* state, int16_t* capture, const int16_t* playback, uint32_t, int*) {
    ZK_LOG_TRACE(audio_pipeline, "webrtc_aec__pc_cancel_echo");
    auto* s = static_cast<DesktopAec*>(state);
    int delay_ms = 0, skew = 0;
    if (s->delay) s->delay->getDelay(&delay_ms, &skew);
    if (delay_ms == 0 && skew == 0) {
        delay_ms = 300;
        skew = 10;
    }
    const int told_ms = steady_delay(s, delay_ms - s->reference_lag_ms);
    if (told_ms != s->logged_told_ms) {
        s->logged_told_ms = told_ms;
        ZK_LOG_DEBUG(audio_pipeline,
                     "echo delay told %d ms (device %d ms, reference held back %d ms, skew %d)",
                     told_ms, delay_ms, s->reference_lag_ms, skew);
    }
    const size_t chunks = whole_chunks(s->samples_per_frame, s->clock_rate);
    if (chunks == 0) return sm::kInvalid;
    if (s->agc) s->agc->analyse(capture);
    const size_t chunk = s->samples_per_frame / chunks;
    webrtc::AudioFrame far, near;
    if (s->aligned.size() < chunk) s->aligned.resize(chunk);
    int16_t* aligned = s->aligned.data();
    for (size_t c = 0; c < chunks; ++c) {
        s->aligner->align(playback + c * chunk, capture + c * chunk, aligned, chunk,
                          s->likely_lag_ms);
        fill_chunk(&far, aligned, chunk, s->clock_rate);
        fill_chunk(&near, capture + c * chunk, chunk, s->clock_rate);
        s->follower.add(aligned, capture + c * chunk, chunk);
        follow_echo(s);
        if (s->apm->AnalyzeReverseStream(&far) != 0) return sm::kNoMemory;
        s->apm->set_stream_delay_ms(told_ms);
        s->apm->echo_cancellation()->set_stream_drift_samples(skew);
        if (s->apm->ProcessStream(&near) != 0) return sm::kNoMemory;
        s->echo = s->apm->echo_cancellation()->stream_has_echo();
        std::memcpy(capture + c * chunk, near.data_, chunk * sizeof(int16_t));
    }
    if (s->ns && s->ns->process(capture) != sm::kOk) return sm::kNoMemory;
    if (s->agc) s->agc->process(capture, s->echo);
    return sm::kOk;
}

void desktop_reference_lag(void* state, int lag_ms) {
    static_cast<DesktopAec*>(state)->reference_lag_ms = lag_ms;
}

const sm::EchoBackendOps desktop_backend = {"WEBRTC", desktop_create, desktop_destroy,
                                            no_reset, desktop_cancel, desktop_reference_lag};

// ---- The mobile backend (option 1): WebRTC's mobile echo control, loud
// speakerphone with comfort noise, at the stream's clock rate.
struct MobileAec {
    webrtc::AudioProcessing* apm = nullptr;
    uint32_t clock_rate = 0, samples_per_frame = 0, tail_ms = 0;
    std::unique_ptr<NoiseSuppressor> ns;
    std::unique_ptr<GainController> agc;
};

int mobile_create(uint32_t clock_rate, uint32_t channels, uint32_t spf, uint32_t tail_ms, uint32_t,
                  void** state) {
    ZK_LOG_TRACE(audio_pipeline, "webrtc_aec_create num_channels = %u,  clock_rate = %u", channels,
                 clock_rate);
    auto s = std::make_unique<MobileAec>();
    s->apm = make_apm(clock_rate);
    if (!s->apm) return sm::kNoMemory;
    s->clock_rate = clock_rate;
    s->samples_per_frame = spf;
    s->tail_ms = tail_ms;
    auto* aecm = s->apm->echo_control_mobile();
    if (aecm->set_routing_mode(webrtc::EchoControlMobile::kLoudSpeakerphone) != 0 ||
        aecm->enable_comfort_noise(true) != 0 || aecm->Enable(true) != 0) {
        delete s->apm;
        return sm::kNoMemory;
    }
    s->ns = NoiseSuppressor::create(clock_rate, spf, 1);
    s->agc = GainController::create(clock_rate, spf, 3, 50);
    ZK_LOG_INFO(audio_pipeline, "webrtc_aec_create returned success");
    *state = s.release();
    return sm::kOk;
}

int mobile_destroy(void* state) {
    ZK_LOG_INFO(audio_pipeline, "webrtc_aec_destroy");
    auto* s = static_cast<MobileAec*>(state);
    s->ns.reset();
    s->agc.reset();
    delete s->apm;
    delete s;
    return sm::kOk;
}

int mobile_cancel(void* state, int16_t* capture, const int16_t* playback, uint32_t, int*) {
    auto* s = static_cast<MobileAec*>(state);
    const size_t chunks = whole_chunks(s->samples_per_frame, s->clock_rate);
    if (chunks == 0) return sm::kInvalid;
    if (s->agc) s->agc->analyse(capture);
    if (s->ns && s->ns->process(capture) != sm::kOk) return sm::kNoMemory;
    const size_t chunk = s->samples_per_frame / chunks;
    webrtc::AudioFrame far, near;
    for (size_t c = 0; c < chunks; ++c) {
        fill_chunk(&far, playback + c * chunk, chunk, s->clock_rate);
        fill_chunk(&near, capture + c * chunk, chunk, s->clock_rate);
        if (s->apm->AnalyzeReverseStream(&far) != 0) return sm::kNoMemory;
        s->apm->set_stream_delay_ms(static_cast<int>(s->tail_ms));
        if (s->apm->ProcessStream(&near) != 0) return sm::kNoMemory;
        std::memcpy(capture + c * chunk, near.data_, chunk * sizeof(int16_t));
    }
    if (s->agc) s->agc->process(capture, false);
    return sm::kOk;
}

const sm::EchoBackendOps mobile_backend = {"WEBRTC", mobile_create, mobile_destroy,
                                           no_reset, mobile_cancel, nullptr};

// ---- "Echo quiet" (option 3): half duplex. While the far end is loud, and
// for a hang-over after it, the captured frame is attenuated by 48 dB;
// otherwise it is denoised.
struct EchoQuiet {
    uint32_t hangover_ms = 0;
    int64_t hangover_left = 0;
    uint32_t samples_per_frame = 0;
    uint32_t frame_ms = 0;
    SpeexPreprocessState* preprocess = nullptr;
    audio::AudioModeManager* modes = nullptr;
};
constexpr int64_t kLoudReference = 1200;

int quiet_create(uint32_t clock_rate, uint32_t, uint32_t spf, uint32_t tail_ms, uint32_t,
                 void** state) {
    audio::AudioModeManager* modes = audio_modes();
    if (!modes) return sm::kInvalid;
    auto* s = new EchoQuiet();
    s->hangover_ms = tail_ms / 20 * 20;
    s->samples_per_frame = spf;
    s->frame_ms = spf * 1000 / clock_rate;
    s->modes = modes;
    s->preprocess =
        speex_preprocess_state_init(static_cast<int>(spf), static_cast<int>(clock_rate));
    if (!s->preprocess) {
        delete s;
        return sm::kNoMemory;
    }
    int on = 1, off = 0;
    speex_preprocess_ctl(s->preprocess, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(s->preprocess, SPEEX_PREPROCESS_SET_AGC, &off);
    *state = s;
    return sm::kOk;
}

int quiet_destroy(void* state) {
    auto* s = static_cast<EchoQuiet*>(state);
    speex_preprocess_state_destroy(s->preprocess);
    delete s;
    return sm::kOk;
}

void quiet_reset(void* state) { static_cast<EchoQuiet*>(state)->hangover_left = 0; }

int quiet_cancel(void* state, int16_t* capture, const int16_t* playback, uint32_t, int* result) {
    auto* s = static_cast<EchoQuiet*>(state);
    if (!s->modes->isProcessingAllowed()) return sm::kOk;
    if (!capture || !playback) return sm::kInvalid;
    int64_t sum = 0;
    for (uint32_t i = 0; i < s->samples_per_frame; ++i) sum += std::abs(int32_t{playback[i]});
    const int64_t level = sum / s->samples_per_frame;
    if (level > kLoudReference || s->hangover_left > 0) {
        // The high byte: a shift rounds toward minus infinity.
        for (uint32_t i = 0; i < s->samples_per_frame; ++i)
            capture[i] = static_cast<int16_t>(capture[i] >> 8);
        s->hangover_left = level > kLoudReference ? s->hangover_ms : s->hangover_left - s->frame_ms;
        *result = sm::kEchoSuppressed;
    } else {
        speex_preprocess_run(s->preprocess, capture);
        *result = sm::kEchoUnchanged;
    }
    return sm::kOk;
}

const sm::EchoBackendOps quiet_backend = {"Echo quiet", quiet_create, quiet_destroy,
                                          quiet_reset,  quiet_cancel, nullptr};

}  // namespace

void register_echo_backends() {
    sm::echo_register_backend(1, &mobile_backend);
    sm::echo_register_backend(3, &quiet_backend);
    sm::echo_register_backend(8, &desktop_backend);
}

std::FILE* shared_dump_file(int module) {
    // One file per kind for the process, kept open once opened.
    static std::mutex lock;
    static log::audiodump::File files[log::kModuleCount];
    if (module < 0 || module >= log::kModuleCount) return nullptr;
    std::lock_guard<std::mutex> hold(lock);
    if (!files[module]) files[module] = log::audiodump::open(module);
    return files[module].get();
}

size_t whole_chunks(size_t samples, uint32_t clock_rate) {
    const size_t chunk = clock_rate / 100;
    if (chunk == 0 || samples == 0 || samples % chunk != 0) return 0;
    return samples / chunk;
}

int zindrok_processing_create(std::unique_ptr<ProcessingContext>* out) {
    if (!out) return sm::kInvalid;
    *out = std::make_unique<ProcessingContext>();
    return sm::kOk;
}

void zindrok_processing_set_volumeamp(ProcessingContext* context, int32_t percent) {
    if (!context) {
        ZK_LOG_ERROR(pj, "zindrok_processing_set_volumeamp ERROR:pj_zindrok_processing NULL");
        return;
    }
    context->volume_amp = percent;
}

int zindrok_processing_decoded(ProcessingContext* context, int16_t* samples, size_t count) {
    audio::AudioModeManager* modes = audio_modes();
    if (!modes || !context) return sm::kInvalid;
    if (!modes->isSpeakerOn()) return sm::kOk;
    const int64_t amp = context->volume_amp.load();
    for (size_t i = 0; i < count; ++i) {
        samples[i] =
            static_cast<int16_t>(std::clamp<int64_t>(samples[i] * amp / 100, -32760, 32760));
    }
    return sm::kOk;
}

namespace {
double chunk_level_db(const int16_t* samples, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return 10 * std::log10(sum / static_cast<double>(std::max<size_t>(count, 1)) + 1);
}
}  // namespace

void EchoFollower::add(const int16_t* reference, const int16_t* capture, size_t samples) {
    if (!reference || !capture || samples == 0) return;
    reference_.push_back(chunk_level_db(reference, samples));
    capture_.push_back(chunk_level_db(capture, samples));
    if (reference_.size() > kWindowChunks + kLagChunks) reference_.pop_front();
    if (capture_.size() > kWindowChunks) capture_.pop_front();
}

std::optional<double> EchoFollower::strength() const {
    const std::optional<Follow> found = follow();
    if (!found) return std::nullopt;
    return found->strength;
}

std::optional<EchoFollower::Follow> EchoFollower::follow() const {
    if (capture_.size() < kWindowChunks || reference_.size() < kWindowChunks + kLagChunks) {
        return std::nullopt;
    }
    const double n = kWindowChunks;
    double capture_mean = 0;
    for (double level : capture_) capture_mean += level;
    capture_mean /= n;
    double capture_spread = 0;
    for (double level : capture_) capture_spread += (level - capture_mean) * (level - capture_mean);
    std::optional<Follow> best;
    // capture_[i] was taken with reference_[i + kLagChunks]; its echo lags
    // the reference by `lag` chunks.
    for (size_t lag = 0; lag < kLagChunks; ++lag) {
        const size_t first = kLagChunks - lag;
        double reference_mean = 0;
        for (size_t i = 0; i < kWindowChunks; ++i) reference_mean += reference_[first + i];
        reference_mean /= n;
        double reference_spread = 0, together = 0;
        for (size_t i = 0; i < kWindowChunks; ++i) {
            const double r = reference_[first + i] - reference_mean;
            reference_spread += r * r;
            together += r * (capture_[i] - capture_mean);
        }
        if (reference_spread <= 0 || capture_spread <= 0) continue;
        const double correlation = together / std::sqrt(reference_spread * capture_spread);
        if (!best || correlation > best->strength) best = Follow{correlation, lag};
    }
    return best;
}

int SteadyEchoLag::take(int lag_ms) {
    if (lag_ms == candidate_ms_) {
        ++seen_;
    } else {
        candidate_ms_ = lag_ms;
        seen_ = 1;
    }
    if (seen_ >= kChecks) taken_ms_ = candidate_ms_;
    return taken_ms_;
}

namespace {
constexpr double kEchoAloneCorrelation = 0.8;
constexpr int kSearchMs = 15;   // around the lag the caller knows, before the echo is found
constexpr double kTrackMs = 2;  // around the found lag once found
constexpr int kMostLagMs = 500;
constexpr int kNearestHeldBackMs = 20;
constexpr double kStillSamples = 0.3;
constexpr size_t kMissesBeforeLooking = 4;
constexpr double kMostShiftMsPerSecond = 1;  // the echo is followed this fast at most
constexpr double kPi = 3.14159265358979323846;
}  // namespace

EchoAligner::EchoAligner(uint32_t clock_rate)
    : rate_(clock_rate),
      ring_(static_cast<size_t>(clock_rate) * 2),
      reference_(ring_),
      aligned_(ring_),
      capture_(ring_),
      next_measure_(clock_rate),
      hold_(0) {
    // The measure's window is a second; the lags it tries reach kMostLagMs.
    const auto most_lag = static_cast<size_t>(kMostLagMs) * clock_rate / 1000;
    near_.reserve(clock_rate);
    far_.reserve(clock_rate + most_lag);
    strength_.reserve(most_lag + 1);
}

// A windowed sinc between the stored reference's samples. The weights are
// made again only when the fraction changes (while the echo moves); sin of
// pi * (fraction - t) is that of pi * fraction, its sign turning with t.
double EchoAligner::reference_at(double position) {
    const double whole = std::floor(position);
    const double fraction = position - whole;
    if (fraction != weights_fraction_) {
        const double sine = std::sin(kPi * fraction);
        for (int t = 1 - kInterpolationTaps; t <= kInterpolationTaps; ++t) {
            const double x = fraction - t;
            const double sinc = x == 0 ? 1 : (t % 2 == 0 ? sine : -sine) / (kPi * x);
            const double window = 0.5 + 0.5 * std::cos(kPi * x / (kInterpolationTaps + 1));
            weights_[static_cast<size_t>(t + kInterpolationTaps - 1)] = sinc * window;
        }
        weights_fraction_ = fraction;
    }
    const auto first = static_cast<int64_t>(whole);
    double sum = 0;
    for (int t = 1 - kInterpolationTaps; t <= kInterpolationTaps; ++t) {
        const int64_t at = first + t;
        if (at < 0) continue;
        sum += reference_[static_cast<size_t>(at) % ring_] *
               weights_[static_cast<size_t>(t + kInterpolationTaps - 1)];
    }
    return sum;
}

void EchoAligner::align(const int16_t* reference, const int16_t* capture, int16_t* aligned,
                        size_t samples, int echo_lag_ms) {
    if (!reference || !capture || !aligned) return;
    // The interpolation needs kInterpolationTaps samples after the one it is at.
    const double earliest = kInterpolationTaps + 1;
    const double step = kMostShiftMsPerSecond / 1000;  // samples per sample
    for (size_t i = 0; i < samples; ++i) {
        const size_t at = written_ % ring_;
        reference_[at] = reference[i];
        capture_[at] = capture[i];
        shift_ += std::clamp(wanted_ - shift_, -step, step);
        // Until the echo moves, the reference as it is.
        const double value =
            hold_ == 0
                ? reference[i]
                : reference_at(static_cast<double>(written_) - std::max(hold_ + shift_, earliest));
        aligned_[at] = static_cast<float>(value);
        aligned[i] = static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
        ++written_;
    }
    if (written_ >= next_measure_) {
        next_measure_ = written_ + rate_ / 2;
        measure(echo_lag_ms);
    }
}

// The echo's lag behind the aligned reference over the last second: the
// capture's highest normalized correlation with it, between samples by a
// parabola through the peak. Not taken when under kEchoAloneCorrelation
// (near-end sound over the echo, or no echo).
void EchoAligner::measure(int echo_lag_ms) {
    const double per_ms = static_cast<double>(rate_) / 1000;
    const size_t window = rate_;
    const auto most_lag = static_cast<int64_t>(kMostLagMs * per_ms);
    if (written_ < window + static_cast<uint64_t>(most_lag) + 1) return;
    double from = found_lag_ - kTrackMs * per_ms, to = found_lag_ + kTrackMs * per_ms;
    // Looking for it, or for where it went when it is not where it was for
    // a while (a late buffer moves it by a frame): near the lag the caller
    // knows, lags a step apart (a sample at 16 kHz and below).
    int64_t stride = 1;
    const bool looking = !found_ || missed_ >= kMissesBeforeLooking;
    if (looking) {
        if (echo_lag_ms < 0) return;
        from = (echo_lag_ms - kSearchMs) * per_ms;
        to = (echo_lag_ms + kSearchMs) * per_ms;
        stride = std::max<int64_t>(1, rate_ / 16000);
    }
    const auto first = std::max<int64_t>(1, static_cast<int64_t>(std::floor(from)));
    const auto last = std::min<int64_t>(most_lag - 1, static_cast<int64_t>(std::ceil(to)));
    if (last - first < 2 * stride) return;
    const uint64_t start = written_ - window;
    near_.resize(window);
    far_.resize(window + static_cast<size_t>(last));
    double near_energy = 0;
    for (size_t i = 0; i < window; ++i) {
        near_[i] = capture_[(start + i) % ring_];
        near_energy += static_cast<double>(near_[i]) * near_[i];
    }
    if (near_energy <= 0) return;
    // far_[j] is the aligned reference `last` samples before the window, plus j.
    for (size_t j = 0; j < far_.size(); ++j)
        far_[j] = aligned_[(start - static_cast<uint64_t>(last) + j) % ring_];
    strength_.clear();
    for (int64_t lag = first; lag <= last; lag += stride) {
        const float* r = far_.data() + (last - lag);
        double together = 0, energy = 0;
        for (size_t i = 0; i < window; ++i) {
            together += static_cast<double>(r[i]) * near_[i];
            energy += static_cast<double>(r[i]) * r[i];
        }
        strength_.push_back(energy > 0 ? together / std::sqrt(energy * near_energy) : 0);
    }
    const auto best = static_cast<size_t>(std::max_element(strength_.begin(), strength_.end()) -
                                          strength_.begin());
    if (best == 0 || best + 1 == strength_.size() || strength_[best] < kEchoAloneCorrelation) {
        ++missed_;
        return;
    }
    missed_ = 0;
    const double below = strength_[best - 1], peak = strength_[best], above = strength_[best + 1];
    const double bend = below - 2 * peak + above;
    const double fraction = bend < 0 ? 0.5 * (below - above) / bend : 0;
    const double lag = static_cast<double>(first) +
                       (static_cast<double>(best) + fraction) * static_cast<double>(stride);
    if (looking) {
        // Where it went: the canceller learns it there, the reference stays.
        if (found_ && std::abs(lag - found_lag_) < kTrackMs * per_ms) return;
        found_ = true;
        found_lag_ = lag;
        ZK_LOG_DEBUG(audio_pipeline, "echo found %.2f ms behind the reference (correlation %.2f)",
                     lag / per_ms, peak);
        return;
    }
    // The peak's place wanders by up to kStillSamples with the sound itself
    // over an echo that holds still: nothing to follow.
    const double moved = lag - found_lag_;
    if (std::abs(moved) < kStillSamples) return;
    // The reference is held back kHoldBackMs once the echo moves, and further
    // once it comes earlier than that leaves room for: the canceller learns
    // the echo anew there. It is told 20 ms at least, and loses an echo that
    // comes earlier: one that near the reference is left where it is.
    const double hold_back = kHoldBackMs * per_ms;
    const bool room = found_lag_ - hold_back >= kNearestHeldBackMs * per_ms;
    if (hold_ == 0) {
        if (!room) return;
        hold_ = hold_back;
        found_lag_ -= hold_back;
        shift_ = wanted_ = moved;
        ZK_LOG_DEBUG(audio_pipeline, "echo moved %.2f ms: followed", moved / per_ms);
        return;
    }
    // The window was aligned with about the shift in use: what is left over
    // is how far the echo has moved since.
    wanted_ = std::clamp(shift_ + moved, -kMostLagMs * per_ms, kMostLagMs * per_ms);
    if (hold_ + wanted_ < kInterpolationTaps && room) {
        hold_ += hold_back;
        found_lag_ -= hold_back;
        ZK_LOG_DEBUG(audio_pipeline,
                     "echo come %.2f ms earlier: the reference held back %d ms more",
                     -wanted_ / per_ms, kHoldBackMs);
    }
}

double EchoAligner::moved_ms() const { return shift_ * 1000 / rate_; }

std::unique_ptr<NoiseSuppressor> NoiseSuppressor::create(uint32_t clock_rate,
                                                         uint32_t samples_per_frame, int policy) {
    std::unique_ptr<NoiseSuppressor> ns(new NoiseSuppressor());
    ns->apm_ = make_apm(clock_rate);
    if (!ns->apm_) return nullptr;
    ns->clock_rate_ = clock_rate;
    ns->samples_per_frame_ = samples_per_frame;
    const webrtc::NoiseSuppression::Level levels[] = {
        webrtc::NoiseSuppression::kLow, webrtc::NoiseSuppression::kModerate,
        webrtc::NoiseSuppression::kHigh, webrtc::NoiseSuppression::kVeryHigh};
    if (policy < 0 || policy > 3 || ns->apm_->noise_suppression()->set_level(levels[policy]) != 0 ||
        ns->apm_->noise_suppression()->Enable(true) != 0) {
        return nullptr;
    }
    ns->dump_ = shared_dump_file(log::mod::audioNSDump);
    return ns;
}

NoiseSuppressor::~NoiseSuppressor() {
    ZK_LOG_INFO(audio_pipeline, "webrtc_ns_destroy");
    delete apm_;
}

int NoiseSuppressor::process(int16_t* frame) {
    const size_t chunks = whole_chunks(samples_per_frame_, clock_rate_);
    if (samples_per_frame_ > 320 || chunks == 0) return sm::kInvalid;
    if (dump_) std::fwrite(frame, sizeof(int16_t), samples_per_frame_, dump_);
    const size_t chunk = samples_per_frame_ / chunks;
    webrtc::AudioFrame audio;
    for (size_t c = 0; c < chunks; ++c) {
        fill_chunk(&audio, frame + c * chunk, chunk, clock_rate_);
        if (apm_->ProcessStream(&audio) != 0) return sm::kInvalid;
        std::memcpy(frame + c * chunk, audio.data_, chunk * sizeof(int16_t));
    }
    return sm::kOk;
}

std::unique_ptr<GainController> GainController::create(uint32_t clock_rate,
                                                       uint32_t samples_per_frame, int target_dbfs,
                                                       int compression_gain_db) {
    std::unique_ptr<GainController> agc(new GainController());
    agc->clock_rate_ = clock_rate;
    agc->samples_per_frame_ = samples_per_frame;
    auto* microphone = dynamic_cast<audio::Microphone*>(driver::getDriver(driver::kMicrophone));
    if (microphone && microphone->init(nullptr)) {
        agc->microphone_ = microphone;
        agc->apply();
    }
    agc->silence_ = std::make_unique<stack::media::SilenceDetector>();
    agc->apm_ = make_apm(clock_rate);
    if (!agc->apm_) return nullptr;
    auto* gain = agc->apm_->gain_control();
    if (gain->set_mode(webrtc::GainControl::kAdaptiveAnalog) != 0 ||
        gain->set_analog_level_limits(kMinLevel, kMaxLevel) != 0 ||
        gain->set_target_level_dbfs(target_dbfs) != 0 ||
        gain->set_compression_gain_db(compression_gain_db) != 0 ||
        gain->enable_limiter(true) != 0 || gain->Enable(true) != 0) {
        return nullptr;
    }
    agc->dump_ = shared_dump_file(log::mod::audioAGCDump);
    ZK_LOG_INFO(audio_pipeline, "webrtc_agc_create returned success");
    return agc;
}

GainController::~GainController() {
    ZK_LOG_INFO(audio_pipeline, "webrtc_agc_destroy");
    delete apm_;
}

int GainController::analyse(const int16_t*) {
    // WebRTC's gain control analyses the frame inside process().
    return sm::kOk;
}

void GainController::apply() {
    const int difference = current_ - applied_;
    int step = 0;
    if (std::abs(difference) > 30) {
        step = 30;
    } else if (std::abs(difference) > 15) {
        step = 15;
    }
    int level = applied_ + (difference > 0 ? step : -step);
    level = std::clamp(level, kMinLevel, kMaxLevel);
    if (microphone_) microphone_->setVolume(level);
    applied_ = level;
    current_ = level;
}

int GainController::process(int16_t* frame, bool echo) {
    if (dump_) std::fwrite(frame, sizeof(int16_t), samples_per_frame_, dump_);
    int level = microphone_ ? microphone_->getVolume() : kStartLevel;
    if (level == -1) level = kStartLevel;
    if (level >= kMinLevel && level <= kMaxLevel && level != current_) {
        given_ = level;
        current_ = level;
    }
    const bool silence = silence_->detect(frame, samples_per_frame_);
    const size_t chunks = whole_chunks(samples_per_frame_, clock_rate_);
    if (samples_per_frame_ > 320 || chunks == 0) return sm::kInvalid;
    const size_t chunk = samples_per_frame_ / chunks;
    std::vector<int16_t> output(frame, frame + samples_per_frame_);
    webrtc::AudioFrame audio;
    for (size_t c = 0; c < chunks; ++c) {
        fill_chunk(&audio, frame + c * chunk, chunk, clock_rate_);
        apm_->gain_control()->set_stream_analog_level(given_);
        const int status = apm_->ProcessStream(&audio);
        if (status != 0) {
            ZK_LOG_ERROR(pj, "webrtc_agc_process_output ERROR %d", status);
            return sm::kInvalid;
        }
        given_ = apm_->gain_control()->stream_analog_level();
        saturated_ = saturated_ || apm_->gain_control()->stream_is_saturated();
        std::memcpy(output.data() + c * chunk, audio.data_, chunk * sizeof(int16_t));
    }
    current_ = given_;
    if (!echo && !silence) apply();
    std::memcpy(frame, output.data(), samples_per_frame_ * sizeof(int16_t));
    return sm::kOk;
}

}  // namespace zindrok::voip
