#include "platform/audio/wave_test_support.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace zindrok::wave_test {

using namespace wave;

ScriptedDevice::ScriptedDevice(ScriptedBackend& owner, Direction d, uint32_t n, DeviceProc proc,
                               uintptr_t instance)
    : direction(d), number(n), owner_(owner), proc_(proc), instance_(instance) {}

ScriptedDevice::~ScriptedDevice() { owner_.forget(this); }

uint32_t ScriptedDevice::prepare(WaveHeader* header) {
    int count;
    {
        std::lock_guard<std::mutex> l(m_);
        count = prepares_++;
    }
    uint32_t r = owner_.prepareResult ? owner_.prepareResult(count) : kOk;
    if (r != kOk) return r;
    std::lock_guard<std::mutex> l(m_);
    storeFlags(*header, loadFlags(*header) | kHeaderPrepared);
    return kOk;
}

uint32_t ScriptedDevice::unprepare(WaveHeader* header) {
    std::lock_guard<std::mutex> l(m_);
    if (loadFlags(*header) & kHeaderInQueue) return kStillPlaying;
    storeFlags(*header, loadFlags(*header) & ~kHeaderPrepared);
    return kOk;
}

uint32_t ScriptedDevice::add(WaveHeader* header) {
    uint32_t r = owner_.addResult ? owner_.addResult(header->user) : kOk;
    if (r != kOk) return r;
    {
        std::lock_guard<std::mutex> l(m_);
        if ((loadFlags(*header) & kHeaderPrepared) == 0) return kUnprepared;
        if (loadFlags(*header) & kHeaderInQueue) return kStillPlaying;
        storeFlags(*header, (loadFlags(*header) & ~kHeaderDone) | kHeaderInQueue);
        queue_.push_back(header);
        added_.push_back(header->user);
        if (direction == Direction::playback)
            written_.emplace_back(header->data, header->data + header->bufferLength);
    }
    cv_.notify_all();
    return kOk;
}

uint32_t ScriptedDevice::start() {
    owner_.record("start");
    return owner_.startResult ? owner_.startResult() : kOk;
}

uint32_t ScriptedDevice::stop() {
    owner_.record("stop");
    return kOk;
}

uint32_t ScriptedDevice::reset() {
    owner_.record("reset");
    std::deque<WaveHeader*> returned;
    {
        std::lock_guard<std::mutex> l(m_);
        returned.swap(queue_);
        for (WaveHeader* h : returned) {
            storeFlags(*h, (loadFlags(*h) & ~kHeaderInQueue) | kHeaderDone);
            if (direction == Direction::capture) h->bytesRecorded = 0;
        }
    }
    uint32_t message = direction == Direction::capture ? kCaptureData : kPlaybackDone;
    for (WaveHeader* h : returned)
        if (proc_) proc_(this, message, instance_, reinterpret_cast<uintptr_t>(h), 0);
    return kOk;
}

uint32_t ScriptedDevice::close() {
    owner_.record("close");
    {
        std::lock_guard<std::mutex> l(m_);
        if (!queue_.empty()) return kStillPlaying;
    }
    delete this;
    return kOk;
}

uint32_t ScriptedDevice::position(uint32_t* samples) {
    std::lock_guard<std::mutex> l(m_);
    if (positionFails_) return kError;
    *samples = position_;
    return kOk;
}

bool ScriptedDevice::completeNext(int64_t bytes, char fill) {
    WaveHeader* h;
    {
        std::lock_guard<std::mutex> l(m_);
        if (queue_.empty()) return false;
        h = queue_.front();
        queue_.pop_front();
        if (direction == Direction::capture) {
            h->bytesRecorded = bytes < 0 ? h->bufferLength : static_cast<uint32_t>(bytes);
            std::memset(h->data, 0x5A, h->bufferLength);
            std::memset(h->data, fill, h->bytesRecorded);
        }
        storeFlags(*h, (loadFlags(*h) & ~kHeaderInQueue) | kHeaderDone);
    }
    uint32_t message = direction == Direction::capture ? kCaptureData : kPlaybackDone;
    if (proc_) proc_(this, message, instance_, reinterpret_cast<uintptr_t>(h), 0);
    return true;
}

bool ScriptedDevice::waitQueued(size_t count) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return queue_.size() >= count; });
}

size_t ScriptedDevice::queued() {
    std::lock_guard<std::mutex> l(m_);
    return queue_.size();
}

std::vector<uintptr_t> ScriptedDevice::addedOrder() {
    std::lock_guard<std::mutex> l(m_);
    return added_;
}

std::vector<std::vector<char>> ScriptedDevice::written() {
    std::lock_guard<std::mutex> l(m_);
    return written_;
}

void ScriptedDevice::setPosition(uint32_t samples) {
    std::lock_guard<std::mutex> l(m_);
    position_ = samples;
}

void ScriptedDevice::setPositionFails(bool fails) {
    std::lock_guard<std::mutex> l(m_);
    positionFails_ = fails;
}

ScriptedBackend::ScriptedBackend() { setBackend(this); }
ScriptedBackend::~ScriptedBackend() { setBackend(nullptr); }

std::vector<DeviceInfo> ScriptedBackend::devices(Direction d) {
    std::lock_guard<std::mutex> l(m_);
    std::vector<DeviceInfo> out;
    for (const std::string& n : d == Direction::capture ? captureNames_ : playbackNames_)
        out.push_back({n});
    return out;
}

void ScriptedBackend::setDevices(Direction d, std::vector<std::string> names) {
    std::lock_guard<std::mutex> l(m_);
    (d == Direction::capture ? captureNames_ : playbackNames_) = std::move(names);
}

uint32_t ScriptedBackend::open(Device** device, Direction d, uint32_t number,
                               const PcmWaveFormat& format, DeviceProc proc, uintptr_t instance,
                               uint32_t flags) {
    char line[80];
    std::snprintf(line, sizeof line, "open %s %d %x", d == Direction::capture ? "in" : "out",
                  static_cast<int>(number), flags);
    record(line);
    {
        std::lock_guard<std::mutex> l(m_);
        lastFormat_ = format;
    }
    size_t count = devices(d).size();
    if (number != kMapper && number >= count) return kBadDeviceId;
    uint32_t r = openResult ? openResult(d, number, flags) : kOk;
    if (r != kOk || (flags & kFormatQuery)) return r;
    auto* dev = new ScriptedDevice(*this, d, number, proc, instance);
    {
        std::lock_guard<std::mutex> l(m_);
        last_ = dev;
        lastOpen_ = true;
    }
    *device = dev;
    return kOk;
}

std::vector<std::string> ScriptedBackend::log() {
    std::lock_guard<std::mutex> l(m_);
    return log_;
}

void ScriptedBackend::record(const std::string& line) {
    std::lock_guard<std::mutex> l(m_);
    log_.push_back(line);
}

ScriptedDevice* ScriptedBackend::lastDevice() {
    std::lock_guard<std::mutex> l(m_);
    return last_;
}

bool ScriptedBackend::lastDeviceOpen() {
    std::lock_guard<std::mutex> l(m_);
    return lastOpen_;
}

void ScriptedBackend::forget(ScriptedDevice* device) {
    std::lock_guard<std::mutex> l(m_);
    if (device == last_) lastOpen_ = false;
}

PcmWaveFormat ScriptedBackend::lastFormat() {
    std::lock_guard<std::mutex> l(m_);
    return lastFormat_;
}

}  // namespace zindrok::wave_test
