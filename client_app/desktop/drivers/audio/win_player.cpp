#include "client_app/desktop/drivers/audio/win_player.h"

#include <vector>

#include "client_app/desktop/drivers/audio/device_choice.h"
#include "client_app/desktop/engine/desktop_config.h"

namespace zindrok::audio {

namespace {
// The player shares the recorder's lock name.
constexpr const char* kLockName = "zindrok_win_audio_recorder";
// The route every start asks for; the wave-out component takes it as its
// speakerphone route.
constexpr int kRoute = 0;
}  // namespace

WinPlayer::WinPlayer()
    : waveOut_(std::make_unique<WaveOut>()), lock_(std::make_unique<pr::mutex>(kLockName, true)) {
    auto& settings = vemba_pc::DesktopConfig::instance();
    const int stored = settings.get_device_id(vemba_pc::DesktopConfig::kAudioOutput, -1);
    const QString storedName =
        settings.get_device_name(vemba_pc::DesktopConfig::kAudioOutput, QString());
    std::vector<WaveDeviceEntry> entries;
    waveOut_->GetDeviceList(&entries);
    // No fallback to device 0: without a stored match the default device plays.
    for (const WaveDeviceEntry& e : entries) {
        if (e.deviceNumber == stored &&
            deviceNamesMatch(QString::fromUtf8(e.name.c_str()), storedName)) {
            waveOut_->SelectDevice(e.deviceNumber);
            currentDevice_ = e.deviceNumber;
            chosenName_ = QString::fromUtf8(e.name.c_str());
        }
    }
}

WinPlayer::~WinPlayer() {
    waveOut_.reset();
    lock_.reset();
}

bool WinPlayer::init(const PcmFormat* format, AudioDataCallback callback, void* userData) {
    pr::scoped_lock l(*lock_);
    if (callback == nullptr) return false;
    if (format != nullptr) format_ = *format;
    callback_ = callback;
    userData_ = userData;
    return true;
}

void WinPlayer::uninit() { stop(); }

bool WinPlayer::start() {
    pr::scoped_lock l(*lock_);
    if (started_ || callback_ == nullptr) return false;
    // A device that does not open is logged by the wave-out component; the
    // call goes on without sound and the next start tries again.
    if (waveOut_->Start(&format_, kRoute, callback_, userData_)) started_ = true;
    return true;
}

void WinPlayer::stop() {
    QMutexLocker l(&stopLock_);
    if (!started_) return;
    if (waveOut_->isOpen()) waveOut_->Stop();
    started_ = false;
}

bool WinPlayer::isStarted() { return started_; }

bool WinPlayer::getDeviceList(QStringList* list) {
    std::vector<WaveDeviceEntry> entries;
    waveOut_->GetDeviceList(&entries);
    return listDeviceNames(entries, list);
}

bool WinPlayer::currentDevice(int* deviceNumber, QString* name) {
    std::vector<WaveDeviceEntry> entries;
    waveOut_->GetDeviceList(&entries);
    return reportCurrentDevice(entries, currentDevice_, chosenName_, deviceNumber, name);
}

bool WinPlayer::selectDevice(int index, const QString& name) {
    std::vector<WaveDeviceEntry> entries;
    waveOut_->GetDeviceList(&entries);
    const int number = deviceAtIndex(entries, index, name);
    if (number < 0) return false;
    waveOut_->SelectDevice(number);
    currentDevice_ = number;
    chosenName_ = QString::fromUtf8(entries[static_cast<size_t>(index)].name.c_str());
    return true;
}

}  // namespace zindrok::audio
