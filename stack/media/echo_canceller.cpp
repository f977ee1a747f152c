#include "stack/media/echo_canceller.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client_base/log/vemba_log.h"
#include "stack/media/status.h"

namespace stack::media {
namespace {

// ---- "SPEEX": the Speex echo canceller with its residual suppression.
struct SpeexEcho {
    SpeexEchoState* echo = nullptr;
    SpeexPreprocessState* preprocess = nullptr;
    std::vector<int16_t> out;
};

int speex_create(uint32_t clock_rate, uint32_t, uint32_t spf, uint32_t tail_ms, uint32_t,
                 void** state) {
    auto* s = new SpeexEcho();
    s->echo =
        speex_echo_state_init(static_cast<int>(spf), static_cast<int>(clock_rate * tail_ms / 1000));
    s->preprocess =
        speex_preprocess_state_init(static_cast<int>(spf), static_cast<int>(clock_rate));
    if (!s->echo || !s->preprocess) {
        if (s->echo) speex_echo_state_destroy(s->echo);
        if (s->preprocess) speex_preprocess_state_destroy(s->preprocess);
        delete s;
        return kNoMemory;
    }
    int rate = static_cast<int>(clock_rate);
    speex_echo_ctl(s->echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    speex_preprocess_ctl(s->preprocess, SPEEX_PREPROCESS_SET_ECHO_STATE, s->echo);
    s->out.resize(spf);
    *state = s;
    return kOk;
}
int speex_destroy(void* state) {
    auto* s = static_cast<SpeexEcho*>(state);
    speex_echo_state_destroy(s->echo);
    speex_preprocess_state_destroy(s->preprocess);
    delete s;
    return kOk;
}
void speex_reset(void* state) { speex_echo_state_reset(static_cast<SpeexEcho*>(state)->echo); }
int speex_cancel(void* state, int16_t* capture, const int16_t* playback, uint32_t, int*) {
    auto* s = static_cast<SpeexEcho*>(state);
    speex_echo_cancellation(s->echo, capture, playback, s->out.data());
    speex_preprocess_run(s->preprocess, s->out.data());
    std::memcpy(capture, s->out.data(), s->out.size() * sizeof(int16_t));
    return kOk;
}
const EchoBackendOps speex_backend = {"SPEEX",     speex_create, speex_destroy,
                                      speex_reset, speex_cancel, nullptr};

// ---- "Echo suppressor": while the reference is loud and louder than the
// capture, the capture is most likely its echo and is turned down by 24 dB.
struct Suppressor {
    uint32_t samples_per_frame = 0;
};
int64_t mean_level(const int16_t* s, size_t n) {
    int64_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += std::abs(int32_t{s[i]});
    return n ? sum / static_cast<int64_t>(n) : 0;
}
int suppressor_create(uint32_t, uint32_t, uint32_t spf, uint32_t, uint32_t, void** state) {
    *state = new Suppressor{spf};
    return kOk;
}
int suppressor_destroy(void* state) {
    delete static_cast<Suppressor*>(state);
    return kOk;
}
void suppressor_reset(void*) {}
int suppressor_cancel(void* state, int16_t* capture, const int16_t* playback, uint32_t, int*) {
    const size_t n = static_cast<Suppressor*>(state)->samples_per_frame;
    const int64_t reference = mean_level(playback, n);
    if (reference > 300 && mean_level(capture, n) < reference) {
        for (size_t i = 0; i < n; ++i) capture[i] = static_cast<int16_t>(capture[i] / 16);
    }
    return kOk;
}
const EchoBackendOps suppressor_backend = {"Echo suppressor", suppressor_create, suppressor_destroy,
                                           suppressor_reset,  suppressor_cancel, nullptr};

std::mutex backends_lock;
std::array<const EchoBackendOps*, 16> registered{};  // guarded by backends_lock

const EchoBackendOps* backend_for(uint32_t options) {
    const unsigned option = options & 15;
    {
        std::lock_guard<std::mutex> hold(backends_lock);
        if (registered[option]) return registered[option];
    }
    return (option == 0 || option == 7) ? &speex_backend : &suppressor_backend;
}

// Longest drift between the directions the delay buffer absorbs.
constexpr uint32_t kDelayBufferFrames = 9;

}  // namespace

void echo_register_backend(unsigned option, const EchoBackendOps* ops) {
    std::lock_guard<std::mutex> hold(backends_lock);
    registered[option & 15] = ops;
}

void HighPassFilter::process(int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const double x = samples[i];
        const double y = 0.8773 * (x + x2_) - 1.7547 * x1_ + 1.9683 * y1_ - 0.9692 * y2_;
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        // Saturate: keeping the low 16 bits of an overshoot clicks.
        samples[i] = static_cast<int16_t>(std::clamp(std::trunc(y), -32768.0, 32767.0));
    }
}

int EchoCanceller::create(uint32_t clock_rate, uint32_t channel_count, uint32_t samples_per_frame,
                          uint32_t tail_ms, uint32_t latency_ms, uint32_t options,
                          std::unique_ptr<EchoCanceller>* out) {
    if (!out || clock_rate == 0 || samples_per_frame == 0) return kInvalid;
    std::unique_ptr<EchoCanceller> ec(new EchoCanceller());
    ec->backend_ = backend_for(options);
    ec->options_ = options;
    ec->samples_per_frame_ = samples_per_frame;
    ZK_LOG_DEBUG(pj, "Creating %s", ec->backend_->name);
    const int status = ec->backend_->create(clock_rate, channel_count, samples_per_frame, tail_ms,
                                            options, &ec->state_);
    if (status != kOk) return status;
    const uint32_t frame_ms = samples_per_frame * 1000 / clock_rate;
    latency_ms = std::max(latency_ms, frame_ms);
    ec->frame_ms_ = frame_ms;
    for (uint32_t i = 0; i < latency_ms / frame_ms; ++i) {
        ec->free_list_.emplace_back(samples_per_frame, 0);
    }
    ec->delay_frames_max_ = kDelayBufferFrames;
    ZK_LOG_INFO(pj,
                "%s created, clock_rate=%u, channel=%u, samples per frame=%u, tail length=%u ms, "
                "latency=%u ms",
                ec->backend_->name, clock_rate, channel_count, samples_per_frame, tail_ms,
                latency_ms);
    *out = std::move(ec);
    return kOk;
}

EchoCanceller::~EchoCanceller() {
    if (state_) backend_->destroy(state_);
}

void EchoCanceller::set_dumps(std::FILE* reference_and_capture, std::FILE* output) {
    dump_in_ = reference_and_capture;
    dump_out_ = output;
}

bool EchoCanceller::latency_ready() {
    std::lock_guard<std::mutex> hold(delay_lock_);
    return ready_;
}

void EchoCanceller::playback(const int16_t* frame) {
    std::lock_guard<std::mutex> hold(delay_lock_);
    delay_buffer_.emplace_back(frame, frame + samples_per_frame_);
    if (delay_buffer_.size() > delay_frames_max_) delay_buffer_.pop_front();
    if (ready_) return;
    free_list_.pop_back();
    latency_queue_.push_back(std::move(delay_buffer_.front()));
    delay_buffer_.pop_front();
    if (free_list_.empty()) {
        ready_ = true;
        ZK_LOG_DEBUG(pj, "Latency bufferring complete");
    }
}

int EchoCanceller::capture(int16_t* frame) {
    std::vector<int16_t> reference;
    size_t lag_frames = 0;
    {
        std::lock_guard<std::mutex> hold(delay_lock_);
        if (!ready_) {
            ZK_LOG_TRACE(pj, "Prefetching..");
            return kOk;
        }
        lag_frames = latency_queue_.size() + delay_buffer_.size();
        reference = std::move(latency_queue_.front());
        latency_queue_.pop_front();
    }
    if (backend_->reference_lag) {
        backend_->reference_lag(state_, static_cast<int>(lag_frames * frame_ms_));
    }
    high_pass_.process(frame, samples_per_frame_);
    if (dump_in_) {
        pairs_.resize(2 * samples_per_frame_);
        for (uint32_t i = 0; i < samples_per_frame_; ++i) {
            pairs_[2 * i] = reference[i];
            pairs_[2 * i + 1] = frame[i];
        }
        std::fwrite(pairs_.data(), sizeof(int16_t), pairs_.size(), dump_in_);
    }
    int result = kEchoNoResult;
    const int status = backend_->cancel(state_, frame, reference.data(), options_, &result);
    if (dump_out_) std::fwrite(frame, sizeof(int16_t), samples_per_frame_, dump_out_);
    if (result != kEchoNoResult) {
        std::lock_guard<std::mutex> hold(counters_lock_);
        if (result == kEchoUnchanged) ++counters_.unchanged;
        if (result == kEchoChanged) ++counters_.changed;
        if (result == kEchoSuppressed) ++counters_.suppressed;
    }
    std::lock_guard<std::mutex> hold(delay_lock_);
    if (delay_buffer_.empty()) {
        ZK_LOG_TRACE(pj, "No frame from delay buffer. This will upset EC later");
        std::fill(reference.begin(), reference.end(), 0);
    } else {
        reference = std::move(delay_buffer_.front());
        delay_buffer_.pop_front();
    }
    latency_queue_.push_back(std::move(reference));
    return status;
}

EchoCanceller::Counters EchoCanceller::take_counters() {
    std::lock_guard<std::mutex> hold(counters_lock_);
    Counters c = counters_;
    counters_ = {};
    return c;
}

}  // namespace stack::media
