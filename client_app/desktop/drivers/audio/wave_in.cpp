#include "client_app/desktop/drivers/audio/wave_in.h"

#include <cstdio>
#include <cstring>

#include "client_app/desktop/drivers/audio/win_buffer_delay.h"
#include "client_app/desktop/drivers/audio/win_microphone.h"
#include "client_base/log/vemba_log.h"
#include "client_core/common/driver/driver_registry.h"

namespace zindrok::audio {

namespace {
constexpr const char* kStart = "zindrok::audio::WaveIn::Start";
constexpr const char* kStop = "zindrok::audio::WaveIn::Stop";
constexpr const char* kInit = "zindrok::audio::WaveIn::InitializeAudioCapture";
constexpr const char* kPrepare = "zindrok::audio::WaveIn::PrepareInputHeaders";
constexpr const char* kQueue = "zindrok::audio::WaveIn::QueueBuffer";
constexpr const char* kStopCapture = "zindrok::audio::WaveIn::StopAudioCapture";
constexpr const char* kMonitor = "zindrok::audio::WaveIn::monitor_queue";
}  // namespace

WaveIn::WaveIn() = default;

WaveIn::~WaveIn() { Stop(); }

bool WaveIn::isOpen() {
    pr::scoped_lock l(lock_);
    return device_ != nullptr;
}

bool WaveIn::Start(const PcmFormat* format, AudioDataCallback callback, void* userData) {
    if (isOpen()) {
        ZK_LOG_INFO(win_phone, "%s already started", kStart);
        return true;
    }
    if (callback == nullptr || format == nullptr) {
        ZK_LOG_ERROR(win_phone, "%s No audio data source", kStart);
        return false;
    }
    {
        pr::scoped_lock l(lock_);
        callback_ = callback;
        userData_ = userData;
        format_ = *format;
    }
    uint32_t result = InitializeAudioCapture();
    if (result != wave::kOk) {
        ZK_LOG_ERROR(win_phone, "%s Failed to start, error = %d", kStart, static_cast<int>(result));
        return false;
    }
    ZK_LOG_TRACE(win_phone, "%s Started successfully", kStart);
    if (monitor_) return true;
    monitor_ = std::make_unique<pr::thread>([this] { monitor_queue(); }, nullptr);
    if (!monitor_->is_valid()) {
        ZK_LOG_ERROR(win_phone, "%s Failed to create thread", kStart);
        monitor_.reset();
        // A device without its monitor would never hand a buffer on.
        Stop();
        return false;
    }
    monitor_->set_priority(pr::thread::high);
    pr::thread::register_current_thread(nullptr);
    return true;
}

uint32_t WaveIn::InitializeAudioCapture() {
    if (device_ != nullptr) {
        uint32_t r = wave::close(device_);
        if (r != wave::kOk)
            ZK_LOG_ERROR(win_phone, "%s waveInClose() failed (err=%d)", kInit, static_cast<int>(r));
        pr::scoped_lock l(lock_);
        device_ = nullptr;
    }
    const wave::PcmWaveFormat wf = wave::pcmFormat(static_cast<uint32_t>(format_.sampleRate),
                                                   format_.bitsPerSample, format_.channels);
    ZK_LOG_TRACE(win_phone, "%s sampleRateInHz = %d, bitsPerSample = %d, channelCount = %d", kInit,
                 format_.sampleRate, format_.bitsPerSample, format_.channels);
    const auto instance = reinterpret_cast<uintptr_t>(this);
    wave::Device* device = nullptr;
    uint32_t r;
    uint32_t number = wave::kMapper;
    if (deviceSelected_) {
        number = wave::findDevice(wave::Direction::capture, static_cast<uint32_t>(deviceNumber_),
                                  deviceName_);
        if (number == wave::kMapper)
            ZK_LOG_WARN(win_phone, "%s the chosen capture device \"%s\" is gone: using the default",
                        kInit, deviceName_.c_str());
    }
    if (number != wave::kMapper) {
        r = wave::open(nullptr, wave::Direction::capture, number, wf, nullptr, 0,
                       wave::kFormatQuery);
        if (r != wave::kOk) {
            ZK_LOG_ERROR(win_phone, "%s waveInOpen failed, error = %d", kInit, static_cast<int>(r));
            return r;
        }
        r = wave::open(&device, wave::Direction::capture, number, wf, &WaveInProc, instance,
                       wave::kCallbackFunction);
        if (r != wave::kOk) {
            ZK_LOG_ERROR(win_phone, "unable to open input device corresponding to device ID %u",
                         number);
            ZK_LOG_ERROR(win_phone, "%s waveInOpen failed, error = %d", kInit, static_cast<int>(r));
            return r;
        }
    } else {
        uint32_t flags = wave::kCallbackFunction;
        if (wave::open(nullptr, wave::Direction::capture, wave::kMapper, wf, nullptr, 0,
                       wave::kFormatQuery | wave::kPreferCommunication) == wave::kOk) {
            flags |= wave::kPreferCommunication;
        } else {
            r = wave::open(nullptr, wave::Direction::capture, wave::kMapper, wf, nullptr, 0,
                           wave::kFormatQuery);
            if (r != wave::kOk) {
                ZK_LOG_ERROR(win_phone, "%s waveInOpen format query failed, error = %d", kInit,
                             static_cast<int>(r));
                return r;
            }
        }
        r = wave::open(&device, wave::Direction::capture, wave::kMapper, wf, &WaveInProc, instance,
                       flags);
        if (r != wave::kOk) {
            ZK_LOG_ERROR(win_phone, "%s waveInOpen failed, error = %d", kInit, static_cast<int>(r));
            return r;
        }
    }
    {
        pr::scoped_lock l(lock_);
        device_ = device;
    }
    // The microphone's level is the mixer's of the device just opened.
    if (auto* microphone = dynamic_cast<WinMicrophone*>(driver::getDriver(driver::kMicrophone)))
        microphone->bindToWaveIn(device);
    {
        pr::scoped_lock l(lock_);
        bufferDelay_ = dynamic_cast<WinBufferDelay*>(driver::getDriver(driver::kBufferDelay));
        if (bufferDelay_ != nullptr)
            bufferDelay_->attachCapture(device, format_.sampleRate, format_.bitsPerSample);
    }

    r = PrepareInputHeaders();
    if (r != wave::kOk) {
        ZK_LOG_ERROR(win_phone, "%s PrepareInputHeaders failed, error = %d", kInit,
                     static_cast<int>(r));
        Stop();
        return r;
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
    r = wave::start(device);
    if (r != wave::kOk) {
        ZK_LOG_ERROR(win_phone, "%s waveInStart failed, error = %d", kInit, static_cast<int>(r));
        Stop();
        return r;
    }
    ZK_LOG_TRACE(win_phone, "%s wave in started", kInit);
    return wave::kOk;
}

uint32_t WaveIn::PrepareInputHeaders() {
    bufferLength_ = frameBytes(format_);
    ZK_LOG_TRACE(win_phone, "%s buffer count = %d, size = %d", kPrepare, kWaveBufferCount,
                 bufferLength_);
    for (int i = 0; i < kWaveBufferCount; ++i) {
        data_[i] =
            std::make_unique<char[]>(static_cast<size_t>(bufferLength_ > 0 ? bufferLength_ : 0));
        headers_[i] = std::make_unique<wave::WaveHeader>();
        wave::WaveHeader& h = *headers_[i];
        h.data = data_[i].get();
        h.bufferLength = static_cast<uint32_t>(bufferLength_);
        h.user = static_cast<uintptr_t>(i);
        uint32_t r = wave::prepare(device_, &h);
        if (r != wave::kOk) {
            ZK_LOG_ERROR(win_phone, "%s waveInPrepareHeader failed, error = %d", kPrepare,
                         static_cast<int>(r));
            return r;
        }
    }
    return wave::kOk;
}

uint32_t WaveIn::QueueBuffer(wave::WaveHeader* header) {
    pr::scoped_lock l(lock_);
    if (header == nullptr) return wave::kInvalidParam;
    if (device_ == nullptr) return wave::kNotEnabled;
    uint32_t r = wave::add(device_, header);
    if (r != wave::kOk)
        ZK_LOG_INFO(win_phone, "%s waveInWrite failed, error = %d", kQueue, static_cast<int>(r));
    return r;
}

void WaveIn::WaveInProc(wave::Device*, uint32_t message, uintptr_t instance, uintptr_t param1,
                        uintptr_t) {
    if (message != wave::kCaptureData || instance == 0 || param1 == 0) return;
    auto* self = reinterpret_cast<WaveIn*>(instance);
    self->filled_.push(static_cast<int32_t>(reinterpret_cast<wave::WaveHeader*>(param1)->user));
}

void WaveIn::monitor_queue() {
    ZK_LOG_TRACE(win_phone, "%s thread started", kMonitor);
    for (;;) {
        const size_t size = filled_.size();
        const int32_t index = filled_.pop();
        if (size >= static_cast<size_t>(kWaveBufferCount))
            ZK_LOG_WARN(win_phone, "WaveIN queue full at size = %u", static_cast<unsigned>(size));
        if (index < 0 || index >= kWaveBufferCount) break;
        wave::WaveHeader* header;
        {
            pr::scoped_lock l(lock_);
            header = headers_[index].get();
            if (header == nullptr || callback_ == nullptr) {
                ZK_LOG_WARN(win_phone, "%s buffer or target missed.", kMonitor);
                continue;
            }
            const int bitsTimesChannels = format_.bitsPerSample * format_.channels;
            if (bufferDelay_ != nullptr && bitsTimesChannels > 0) {
                bufferDelay_->addCapturedSamples(
                    static_cast<int>(header->bytesRecorded / bitsTimesChannels) * 8);
                uint32_t playbackPosition = 0, capturePosition = 0;
                bufferDelay_->updatePlayback(&playbackPosition);
                bufferDelay_->updateCapture(&capturePosition);
                bufferDelay_->recordPositions(playbackPosition, capturePosition);
            }
            // The callback always gets a whole frame; what the device did not
            // fill is silence, not the previous round's samples.
            if (header->bytesRecorded < header->bufferLength)
                std::memset(header->data + header->bytesRecorded, 0,
                            header->bufferLength - header->bytesRecorded);
            callback_(header->data, header->bufferLength, userData_);
        }
        QueueBuffer(header);
    }
    ZK_LOG_INFO(win_phone, "%s exit flag found, quit the thread now.", kMonitor);
    ZK_LOG_TRACE(win_phone, "%s thread stopped", kMonitor);
}

void WaveIn::Stop() {
    if (!isOpen()) {
        ZK_LOG_INFO(win_phone, "%s already stopped", kStop);
        pr::scoped_lock l(lock_);
        callback_ = nullptr;
        return;
    }
    {
        pr::scoped_lock l(lock_);
        if (bufferDelay_ != nullptr) {
            bufferDelay_->detachCapture();
            bufferDelay_ = nullptr;
        }
        callback_ = nullptr;
    }
    if (monitor_) {
        filled_.clear();
        ZK_LOG_TRACE(win_phone, "%s set and enqueue exit_flag", kStop);
        filled_.push(kExitFlag);
        monitor_->join();
        monitor_.reset();
    }
    ZK_LOG_TRACE(win_phone, "%s StopAudioCapture", kStop);
    uint32_t r = StopAudioCapture();
    // The reset handed every queued buffer back; none of them may be queued
    // again by the next start's monitor.
    filled_.clear();
    if (r != wave::kOk) return;
    ZK_LOG_TRACE(win_phone, "%s Stopped successfully", kStop);
}

uint32_t WaveIn::StopAudioCapture() {
    wave::Device* device;
    {
        pr::scoped_lock l(lock_);
        device = device_;
    }
    uint32_t r = wave::stop(device);
    if (r != wave::kOk)
        ZK_LOG_ERROR(win_phone, "%s waveInStop failed, error = %d", kStopCapture,
                     static_cast<int>(r));
    r = wave::reset(device);
    if (r != wave::kOk)
        ZK_LOG_ERROR(win_phone, "%s waveInReset failed, error = %d", kStopCapture,
                     static_cast<int>(r));
    r = UnprepareInputHeaders();
    if (r != wave::kOk)
        ZK_LOG_ERROR(win_phone, "%s UnprepareInputHeaders failed, error = %d", kStopCapture,
                     static_cast<int>(r));
    r = wave::close(device);
    if (r != wave::kOk)
        ZK_LOG_ERROR(win_phone, "%s waveInClose failed, error = %d", kStopCapture,
                     static_cast<int>(r));
    pr::scoped_lock l(lock_);
    device_ = nullptr;
    return r;
}

uint32_t WaveIn::UnprepareInputHeaders() {
    uint32_t result = wave::kOk;
    for (int i = 0; i < kWaveBufferCount; ++i) {
        if (headers_[i] && (wave::loadFlags(*headers_[i]) & wave::kHeaderPrepared))
            result = wave::unprepare(device_, headers_[i].get());
        headers_[i].reset();
        data_[i].reset();
    }
    return result;
}

int WaveIn::SelectDevice(int deviceNumber) {
    const auto count = static_cast<int>(wave::deviceCount(wave::Direction::capture));
    if (deviceNumber < 0 || deviceNumber >= count) return -1;
    deviceNumber_ = deviceNumber;
    deviceName_.clear();
    wave::deviceName(wave::Direction::capture, static_cast<uint32_t>(deviceNumber), &deviceName_);
    deviceSelected_ = true;
    return 0;
}

void WaveIn::GetFirstDevice(int* deviceNumber, char name[32]) {
    *deviceNumber = 0;
    std::string found;
    if (wave::deviceName(wave::Direction::capture, 0, &found) != wave::kOk) return;
    found = wave::cutUtf8(found, 31);
    std::memcpy(name, found.c_str(), found.size() + 1);
}

void WaveIn::GetDeviceList(std::vector<WaveDeviceEntry>* list) {
    list->clear();
    const uint32_t count = wave::deviceCount(wave::Direction::capture);
    for (uint32_t n = 0; n < count; ++n) {
        std::string name;
        uint32_t r = wave::deviceName(wave::Direction::capture, n, &name);
        if (r != wave::kOk) {
            std::printf("waveInGetDevCaps() failed err=%u\n", r);
            continue;
        }
        list->push_back({name, static_cast<int32_t>(n)});
    }
}

}  // namespace zindrok::audio
