#include "client_app/desktop/drivers/audio/wave_out.h"

#include <cstdio>
#include <cstring>

#include "client_app/desktop/drivers/audio/win_buffer_delay.h"
#include "client_base/log/vemba_log.h"
#include "client_core/common/driver/driver_registry.h"

namespace zindrok::audio {

namespace {
constexpr const char* kStart = "zindrok::audio::WaveOut::Start";
constexpr const char* kStop = "zindrok::audio::WaveOut::Stop";
constexpr const char* kInit = "zindrok::audio::WaveOut::InitializeAudioPlayback";
constexpr const char* kPrepare = "zindrok::audio::WaveOut::PrepareOutputHeaders";
constexpr const char* kQueue = "zindrok::audio::WaveOut::QueueBuffer";
constexpr const char* kStopPlayback = "zindrok::audio::WaveOut::StopAudioPlayback";
constexpr const char* kMonitor = "zindrok::audio::WaveOut::monitor_queue";
constexpr int kSpeakerphoneRoute = 2;
}  // namespace

WaveOut::WaveOut() = default;

WaveOut::~WaveOut() { Stop(); }

bool WaveOut::isOpen() {
    pr::scoped_lock l(lock_);
    return device_ != nullptr;
}

bool WaveOut::Start(const PcmFormat* format, int route, AudioDataCallback callback,
                    void* userData) {
    if (isOpen()) {
        ZK_LOG_INFO(win_phone, "%s already started", kStart);
        return true;
    }
    if (callback == nullptr || format == nullptr) {
        ZK_LOG_ERROR(win_phone, "%s No audio callback", kStart);
        return false;
    }
    {
        pr::scoped_lock l(lock_);
        callback_ = callback;
        userData_ = userData;
        format_ = *format;
        chunkSize_ = frameBytes(format_);
    }
    uint32_t result = InitializeAudioPlayback(route);
    if (result != wave::kOk) {
        ZK_LOG_ERROR(win_phone, "%s Failed to start, error = %d", kStart, static_cast<int>(result));
        return false;
    }
    ZK_LOG_TRACE(win_phone, "%s Started successfully", kStart);
    if (!monitor_) {
        monitor_ = std::make_unique<pr::thread>([this] { monitor_queue(); }, nullptr);
        if (!monitor_->is_valid()) {
            ZK_LOG_ERROR(win_phone, "%s Failed to create thread", kStart);
            monitor_.reset();
            // Nothing would refill the buffers the device hands back.
            Stop();
            return false;
        }
        monitor_->set_priority(pr::thread::high);
    }
    return true;
}

uint32_t WaveOut::InitializeAudioPlayback(int route) {
    wave::Device* old;
    {
        pr::scoped_lock l(lock_);
        old = device_;
    }
    if (old != nullptr) {
        uint32_t r = wave::close(old);
        if (r != wave::kOk)
            ZK_LOG_ERROR(win_phone, "waveOutClose() failed (err=%d)", static_cast<int>(r));
        pr::scoped_lock l(lock_);
        device_ = nullptr;
    }
    const wave::PcmWaveFormat wf = wave::pcmFormat(static_cast<uint32_t>(format_.sampleRate),
                                                   format_.bitsPerSample, format_.channels);
    if (route < 1 || route > 4) {
        ZK_LOG_WARN(win_phone,
                    "%s invalid audio route %d, changed path to WAVEOUT_EPIDX_SPEAKERPHONE(%d)",
                    kInit, route, kSpeakerphoneRoute);
        route = kSpeakerphoneRoute;
    }
    ZK_LOG_TRACE(win_phone, "%s Test waveOutOpen path = %d", kInit, route);
    const auto instance = reinterpret_cast<uintptr_t>(this);
    wave::Device* device = nullptr;
    uint32_t r;
    uint32_t number = wave::kMapper;
    if (deviceSelected_) {
        number = wave::findDevice(wave::Direction::playback, static_cast<uint32_t>(deviceNumber_),
                                  deviceName_);
        if (number == wave::kMapper)
            ZK_LOG_WARN(win_phone,
                        "%s the chosen playback device \"%s\" is gone: using the default", kInit,
                        deviceName_.c_str());
    }
    if (number != wave::kMapper) {
        r = wave::open(nullptr, wave::Direction::playback, number, wf, nullptr, 0,
                       wave::kFormatQuery);
        if (r != wave::kOk) {
            ZK_LOG_ERROR(win_phone, "%s waveOutOpen failed, error = %d", kInit,
                         static_cast<int>(r));
            return r;
        }
        r = wave::open(&device, wave::Direction::playback, number, wf, &WaveOutProc, instance,
                       wave::kCallbackFunction);
    } else {
        uint32_t flags = wave::kCallbackFunction;
        if (wave::open(nullptr, wave::Direction::playback, wave::kMapper, wf, nullptr, 0,
                       wave::kFormatQuery | wave::kPreferCommunication) == wave::kOk) {
            flags |= wave::kPreferCommunication;
        } else {
            r = wave::open(nullptr, wave::Direction::playback, wave::kMapper, wf, nullptr, 0,
                           wave::kFormatQuery);
            if (r != wave::kOk) {
                ZK_LOG_ERROR(win_phone, "%s waveOutOpen format query failed, error = %d", kInit,
                             static_cast<int>(r));
                return r;
            }
        }
        r = wave::open(&device, wave::Direction::playback, wave::kMapper, wf, &WaveOutProc,
                       instance, flags);
    }
    if (r != wave::kOk) {
        ZK_LOG_ERROR(win_phone, "%s waveOutOpen failed, error = %d", kInit, static_cast<int>(r));
        return r;
    }
    {
        pr::scoped_lock l(lock_);
        device_ = device;
    }
    callbackThreadRegistered_ = false;
    r = PrepareOutputHeaders();
    if (r != wave::kOk) {
        ZK_LOG_ERROR(win_phone, "%s PrepareOutputHeaders failed, error = %d", kInit,
                     static_cast<int>(r));
        Stop();
        return r;
    }
    {
        pr::scoped_lock l(lock_);
        bufferDelay_ = dynamic_cast<WinBufferDelay*>(driver::getDriver(driver::kBufferDelay));
        if (bufferDelay_ != nullptr)
            bufferDelay_->attachPlayback(device, format_.sampleRate, format_.bitsPerSample,
                                         kWaveBufferCount, headerTable_);
    }
    for (int i = 0; i < kWaveBufferCount; ++i) {
        r = QueueBuffer(headers_[i].get());
        if (r != wave::kOk) {
            ZK_LOG_ERROR(win_phone, "%s QueueBuffer failed, error = %d", kInit,
                         static_cast<int>(r));
            Stop();
            return r;
        }
    }
    ZK_LOG_TRACE(win_phone, "%s wave out started", kInit);
    return wave::kOk;
}

uint32_t WaveOut::PrepareOutputHeaders() {
    bufferLength_ = frameBytes(format_);
    ZK_LOG_TRACE(win_phone, "%s buffer count = %d, size = %d", kPrepare, kWaveBufferCount,
                 bufferLength_);
    for (int i = 0; i < kWaveBufferCount; ++i) {
        headerTable_[i] = nullptr;
        data_[i] =
            std::make_unique<char[]>(static_cast<size_t>(bufferLength_ > 0 ? bufferLength_ : 0));
        headers_[i] = std::make_unique<wave::WaveHeader>();
        wave::WaveHeader& h = *headers_[i];
        h.data = data_[i].get();
        h.bufferLength = static_cast<uint32_t>(bufferLength_);
        h.user = static_cast<uintptr_t>(i);
        headerTable_[i] = &h;
        uint32_t r = wave::prepare(device_, &h);
        if (r != wave::kOk) {
            ZK_LOG_ERROR(win_phone, "%s waveOutPrepareHeader failed, error = %d", kPrepare,
                         static_cast<int>(r));
            return r;
        }
    }
    return wave::kOk;
}

uint32_t WaveOut::QueueBuffer(wave::WaveHeader* header) {
    pr::scoped_lock l(lock_);
    if (header == nullptr) return wave::kInvalidParam;
    if (device_ == nullptr) return wave::kNotEnabled;
    uint32_t r = wave::add(device_, header);
    if (r != wave::kOk)
        ZK_LOG_INFO(win_phone, "%s waveOutWrite failed, error = %d", kQueue, static_cast<int>(r));
    const int bitsTimesChannels = format_.channels * format_.bitsPerSample;
    if (bufferDelay_ != nullptr && bitsTimesChannels > 0)
        bufferDelay_->addPlayedSamples(static_cast<int>(header->bufferLength / bitsTimesChannels) *
                                       8);
    return r;
}

void WaveOut::WaveOutProc(wave::Device*, uint32_t message, uintptr_t instance, uintptr_t param1,
                          uintptr_t) {
    if (message != wave::kPlaybackDone || instance == 0 || param1 == 0) return;
    auto* self = reinterpret_cast<WaveOut*>(instance);
    if (!self->callbackThreadRegistered_.exchange(true))
        pr::thread::register_current_thread(nullptr);
    self->free_.push(static_cast<int32_t>(reinterpret_cast<wave::WaveHeader*>(param1)->user));
}

void WaveOut::monitor_queue() {
    ZK_LOG_TRACE(win_phone, "%s thread started", kMonitor);
    for (;;) {
        const int32_t index = free_.pop();
        if (index < 0 || index >= kWaveBufferCount) break;
        wave::WaveHeader* header;
        {
            pr::scoped_lock l(lock_);
            header = headers_[index].get();
            if (header == nullptr || callback_ == nullptr) {
                ZK_LOG_WARN(win_phone, "%s buffer or callback missed.", kMonitor);
                continue;
            }
            const int length = static_cast<int>(header->bufferLength);
            int offset = 0;
            while (offset < length && chunkSize_ > 0) {
                if (callback_(header->data + offset, static_cast<uint32_t>(chunkSize_),
                              userData_) == 0) {
                    offset += chunkSize_;
                    continue;
                }
                ZK_LOG_INFO(win_phone, "%s source data is not available.", kMonitor);
                // What the source could not give is played as silence.
                std::memset(header->data + offset, 0, static_cast<size_t>(length - offset));
                break;
            }
        }
        QueueBuffer(header);
    }
    ZK_LOG_INFO(win_phone, "%s exit flag found, quit the thread now.", kMonitor);
    ZK_LOG_TRACE(win_phone, "%s thread stopped", kMonitor);
}

void WaveOut::Stop() {
    if (!isOpen()) {
        ZK_LOG_INFO(win_phone, "%s already stopped", kStop);
        return;
    }
    {
        pr::scoped_lock l(lock_);
        if (bufferDelay_ != nullptr) {
            bufferDelay_->detachPlayback();
            bufferDelay_ = nullptr;
        }
    }
    if (monitor_) {
        free_.clear();
        ZK_LOG_TRACE(win_phone, "%s set and enqueue exit_flag", kStop);
        free_.push(kExitFlag);
        monitor_->join();
        monitor_.reset();
    }
    ZK_LOG_TRACE(win_phone, "%s StopAudioPlayback", kStop);
    uint32_t r = StopAudioPlayback();
    // The reset handed every queued buffer back: none may be written twice
    // by the next start's monitor.
    free_.clear();
    if (r != wave::kOk)
        ZK_LOG_ERROR(win_phone, "%s Stopped failed, error = %d", kStop, static_cast<int>(r));
    else
        ZK_LOG_TRACE(win_phone, "%s Stopped successfully", kStop);
}

uint32_t WaveOut::StopAudioPlayback() {
    pr::scoped_lock l(lock_);
    callback_ = nullptr;
    uint32_t r = wave::reset(device_);
    if (r != wave::kOk)
        ZK_LOG_ERROR(win_phone, "%s waveOutReset failed, error = %d", kStopPlayback,
                     static_cast<int>(r));
    r = UnprepareOutputHeaders();
    if (r != wave::kOk)
        ZK_LOG_ERROR(win_phone, "%s UnprepareOutputHeaders failed, error = %d", kStopPlayback,
                     static_cast<int>(r));
    r = wave::close(device_);
    if (r != wave::kOk)
        ZK_LOG_ERROR(win_phone, "%s waveOutClose failed, error = %d", kStopPlayback,
                     static_cast<int>(r));
    callbackThreadRegistered_ = false;
    device_ = nullptr;
    return r;
}

uint32_t WaveOut::UnprepareOutputHeaders() {
    uint32_t result = wave::kOk;
    for (int i = 0; i < kWaveBufferCount; ++i) {
        if (headers_[i] && (wave::loadFlags(*headers_[i]) & wave::kHeaderPrepared))
            result = wave::unprepare(device_, headers_[i].get());
        headerTable_[i] = nullptr;
        headers_[i].reset();
        data_[i].reset();
    }
    return result;
}

int WaveOut::SelectDevice(int deviceNumber) {
    const auto count = static_cast<int>(wave::deviceCount(wave::Direction::playback));
    if (deviceNumber < 0 || deviceNumber >= count) return -1;
    deviceNumber_ = deviceNumber;
    deviceName_.clear();
    wave::deviceName(wave::Direction::playback, static_cast<uint32_t>(deviceNumber), &deviceName_);
    deviceSelected_ = true;
    return 0;
}

void WaveOut::GetDeviceList(std::vector<WaveDeviceEntry>* list) {
    list->clear();
    const uint32_t count = wave::deviceCount(wave::Direction::playback);
    for (uint32_t n = 0; n < count; ++n) {
        std::string name;
        uint32_t r = wave::deviceName(wave::Direction::playback, n, &name);
        if (r != wave::kOk) {
            std::printf("waveOutGetDevCaps() failed err=%u\n", r);
            continue;
        }
        list->push_back({name, static_cast<int32_t>(n)});
    }
}

}  // namespace zindrok::audio
