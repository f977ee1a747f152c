#include "client_app/desktop/drivers/audio/win_buffer_delay.h"

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"

namespace zindrok::audio {

namespace {

// A device counter that fell by more than this is taken to have wrapped.
constexpr int32_t kWrapFall = 64000;
// Milliseconds one buffer holds; the reported delay leaves one out.
constexpr int32_t kBufferMs = 20;
constexpr int32_t kDriftLimit = -200;
constexpr int32_t kMaxCaptureDelayMs = 2000;

// Smallest power of two not below `v` (2^32 as 0 for v above 2^31).
uint64_t wrapModulus(uint32_t v) {
    uint64_t m = 1;
    while (m < v) m <<= 1;
    return m;
}

// The wrap rule: a counter read from a device that fell from `last` to `now`
// by more than kWrapFall wrapped at the power of two above `last`; the
// side's reference counter is moved back by as much. True when it was.
bool applyWrap(uint32_t last, uint32_t now, uint32_t& counter) {
    if (static_cast<int32_t>(last - now) <= kWrapFall || last > 0x80000000u) return false;
    uint64_t m = wrapModulus(last);
    if (m <= 0x8000) return false;
    counter -= static_cast<uint32_t>(m);
    return true;
}

// Forward distance from `previous` to `now` on a counter that wraps at the
// power of two above `previous`.
uint32_t advance(uint32_t previous, uint32_t now) {
    if (now >= previous) return now - previous;
    uint64_t m = previous > 0x80000000u ? (uint64_t{1} << 32) : wrapModulus(previous);
    return static_cast<uint32_t>(m - previous + now);
}

uint32_t nowMs() { return static_cast<uint32_t>(pr::steady_ms()); }

}  // namespace

WinBufferDelay::WinBufferDelay() = default;
WinBufferDelay::~WinBufferDelay() = default;

void WinBufferDelay::getDelay(int* delayMs, int* skew) {
    pr::scoped_lock l(captureLock_);
    if (delayMs != nullptr) *delayMs = playbackDelay_.load() + captureDelay_ - kBufferMs;
    if (skew != nullptr) *skew = skew_;
}

void WinBufferDelay::attachCapture(wave::Device* handle, int rate, int) {
    pr::scoped_lock l(captureLock_);
    if (handle != nullptr && rate < 1000) {
        ZK_LOG_ERROR(win_phone, "buffer delay: capture rate %d Hz refused", rate);
        handle = nullptr;
    }
    captureHandle_ = handle;
    if (handle == nullptr) return;
    captureRate_ = static_cast<uint32_t>(rate);
    uint32_t position = 0;
    if (wave::position(handle, &position) != wave::kOk) return;
    consumed_ = lastCapturePosition_ = position;
    captureDelay_ = 0;
    skew_ = 0;
}

void WinBufferDelay::detachCapture() {
    pr::scoped_lock l(captureLock_);
    captureHandle_ = nullptr;
}

void WinBufferDelay::addCapturedSamples(int n) {
    pr::scoped_lock l(captureLock_);
    consumed_ += static_cast<uint32_t>(n);
}

int WinBufferDelay::updateCapture(uint32_t* out) {
    pr::scoped_lock l(captureLock_);
    uint32_t position = 0;
    if (captureHandle_ == nullptr || wave::position(captureHandle_, &position) != wave::kOk)
        return -1;
    const int32_t divisor = static_cast<int32_t>(captureRate_ / 1000);
    *out = position;
    applyWrap(lastCapturePosition_, position, consumed_);
    int32_t delay = static_cast<int32_t>(position - consumed_) / divisor;
    lastCapturePosition_ = position;
    if (delay < 0 || delay > kMaxCaptureDelayMs) {
        // The reference is lost: start again from where the device is.
        if (wave::position(captureHandle_, &position) != wave::kOk) return -1;
        consumed_ = lastCapturePosition_ = position;
        delay = kBufferMs;
    }
    captureDelay_ = delay;
    return 0;
}

void WinBufferDelay::attachPlayback(wave::Device* handle, int rate, int, int headerCount,
                                    wave::WaveHeader** headers) {
    pr::scoped_lock l(playbackLock_);
    if (handle != nullptr && rate < 1000) {
        ZK_LOG_ERROR(win_phone, "buffer delay: playback rate %d Hz refused", rate);
        handle = nullptr;
    }
    playbackHandle_ = handle;
    if (handle == nullptr) return;
    playbackRate_ = static_cast<uint32_t>(rate);
    headerCount_ = headerCount;
    headers_ = headers;
    written_ = lastPlaybackPosition_ = 0;
    playbackDelay_ = 0;
    drift_ = previousDriftTerm_ = 0;
    settleCount_ = 20;
    lastUpdateTime_ = 0;
    driftEvents_ = 0;
}

void WinBufferDelay::detachPlayback() {
    pr::scoped_lock l(playbackLock_);
    playbackHandle_ = nullptr;
}

void WinBufferDelay::addPlayedSamples(int n) {
    pr::scoped_lock l(playbackLock_);
    written_ += static_cast<uint32_t>(n);
}

int WinBufferDelay::updatePlayback(uint32_t* out) {
    pr::scoped_lock l(playbackLock_);
    if (written_ == 0) return 0;
    uint32_t position = 0;
    if (playbackHandle_ == nullptr || wave::position(playbackHandle_, &position) != wave::kOk)
        return -1;
    const int32_t samplesPerMs = static_cast<int32_t>(playbackRate_ / 1000);
    int32_t delay = static_cast<int32_t>(written_ - position) / samplesPerMs;
    *out = position;
    if (applyWrap(lastPlaybackPosition_, position, written_))
        delay = static_cast<int32_t>(written_ - position) / samplesPerMs;
    lastPlaybackPosition_ = position;

    const uint32_t now = nowMs();
    if (delay < kBufferMs || now - lastUpdateTime_ > 40) settleCount_ = 100;
    if (position != 0) {
        // The device clock against ours, in milliseconds; its change is the drift.
        int32_t term = static_cast<int32_t>(position) / samplesPerMs - static_cast<int32_t>(now);
        if (previousDriftTerm_ != 0 && settleCount_ == 0)
            drift_ = drift_ * 990 / 1000 + 10 * (term - previousDriftTerm_);
        previousDriftTerm_ = term;
    }
    if (settleCount_ > 0) --settleCount_;
    if (drift_ < kDriftLimit) {
        ++driftEvents_;
        drift_ = 0;
        if (driftEvents_ >= 3) return -1;
    }
    lastUpdateTime_ = now;

    int32_t queued = 0;
    for (int i = 0; i < headerCount_; ++i)
        if (headers_[i] != nullptr && (wave::loadFlags(*headers_[i]) & wave::kHeaderInQueue))
            queued += kBufferMs;
    if (queued >= delay) {
        playbackDelay_ = delay;
    } else {
        playbackDelay_ = queued - kBufferMs < 0 ? 0 : queued - kBufferMs;
    }
    return 0;
}

void WinBufferDelay::recordPositions(uint32_t playbackPosition, uint32_t capturePosition) {
    pr::scoped_lock l(captureLock_);
    uint32_t played = advance(previousPlaybackPosition_, playbackPosition);
    uint32_t captured = advance(previousCapturePosition_, capturePosition);
    previousPlaybackPosition_ = playbackPosition;
    previousCapturePosition_ = capturePosition;
    skew_ = static_cast<int32_t>(played - captured);
}

int WinBufferDelay::driftEvents() {
    pr::scoped_lock l(playbackLock_);
    return driftEvents_;
}

}  // namespace zindrok::audio
