#include "client_app/desktop/drivers/audio/win_recorder.h"

#include <vector>

#include "client_app/desktop/drivers/audio/device_choice.h"
#include "client_app/desktop/engine/desktop_config.h"

namespace zindrok::audio {

namespace {
constexpr const char* kLockName = "zindrok_win_audio_recorder";
}  // namespace

WinRecorder::WinRecorder()
    : waveIn_(std::make_unique<WaveIn>()), lock_(std::make_unique<pr::mutex>(kLockName, true)) {
    auto& settings = vemba_pc::DesktopConfig::instance();
    int stored = settings.get_device_id(vemba_pc::DesktopConfig::kAudioInput, -1);
    QString storedName = settings.get_device_name(vemba_pc::DesktopConfig::kAudioInput, QString());
    std::vector<WaveDeviceEntry> entries;
    waveIn_->GetDeviceList(&entries);
    if (entries.empty()) return;
    if (stored == -1) {
        // No choice stored: device 0, by its name.
        char first[32] = {};
        waveIn_->GetFirstDevice(&stored, first);
        storedName = QString::fromUtf8(first);
    }
    for (const WaveDeviceEntry& e : entries) {
        if (e.deviceNumber == stored &&
            deviceNamesMatch(QString::fromUtf8(e.name.c_str()), storedName)) {
            waveIn_->SelectDevice(e.deviceNumber);
            currentDevice_ = e.deviceNumber;
            chosenName_ = QString::fromUtf8(e.name.c_str());
        }
    }
}

WinRecorder::~WinRecorder() {
    waveIn_.reset();
    lock_.reset();
}

bool WinRecorder::init(const PcmFormat* format, AudioDataCallback callback, void* userData) {
    pr::scoped_lock l(*lock_);
    if (format != nullptr) format_ = *format;
    callback_ = callback;
    userData_ = userData;
    return true;
}

void WinRecorder::uninit() { stop(); }

bool WinRecorder::start() {
    pr::scoped_lock l(*lock_);
    if (started_ || callback_ == nullptr) return false;
    // A device that does not open is logged by the wave-in component; the
    // call goes on without captured audio and the next start tries again.
    if (waveIn_->Start(&format_, callback_, userData_)) started_ = true;
    return true;
}

void WinRecorder::stop() {
    if (!started_) return;
    if (waveIn_->isOpen()) waveIn_->Stop();
    started_ = false;
}

bool WinRecorder::isStarted() { return started_; }

bool WinRecorder::getDeviceList(QStringList* list) {
    std::vector<WaveDeviceEntry> entries;
    waveIn_->GetDeviceList(&entries);
    return listDeviceNames(entries, list);
}

bool WinRecorder::currentDevice(int* deviceNumber, QString* name) {
    std::vector<WaveDeviceEntry> entries;
    waveIn_->GetDeviceList(&entries);
    return reportCurrentDevice(entries, currentDevice_, chosenName_, deviceNumber, name);
}

bool WinRecorder::selectDevice(int index, const QString& name) {
    std::vector<WaveDeviceEntry> entries;
    waveIn_->GetDeviceList(&entries);
    const int number = deviceAtIndex(entries, index, name);
    if (number < 0) return false;
    waveIn_->SelectDevice(number);
    currentDevice_ = number;
    chosenName_ = QString::fromUtf8(entries[static_cast<size_t>(index)].name.c_str());
    return true;
}

}  // namespace zindrok::audio
