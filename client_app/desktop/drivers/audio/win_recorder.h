// The desktop's recorder driver (type 6): opens, starts and stops capture on
// one wave-in component for the VoIP audio device, and lets the audio
// settings page list, show and choose the capture device.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

#include "client_app/desktop/drivers/audio/wave_in.h"
#include "client_base/pr/mutex.h"
#include "client_core/common/driver/audio.h"

namespace zindrok::audio {

class WinRecorder : public QObject, public Recorder {
  public:
    // Chooses the stored capture device ("device.audio.in.*"), device 0 when
    // none is stored, or the system's default.
    WinRecorder();
    ~WinRecorder() override;

    bool init(const PcmFormat* format, AudioDataCallback callback, void* userData) override;
    void uninit() override;
    bool start() override;
    void stop() override;

    bool getDeviceList(QStringList* list);
    bool currentDevice(int* deviceNumber, QString* name);
    bool selectDevice(int index, const QString& name);

    // Whether capture runs (the last start opened the device).
    bool isStarted();

  private:
    int currentDevice_ = 0;
    // The full name of the device chosen here; empty while none is.
    QString chosenName_;
    AudioDataCallback callback_ = nullptr;
    void* userData_ = nullptr;
    std::atomic<bool> started_{false};
    std::unique_ptr<WaveIn> waveIn_;
    PcmFormat format_;
    std::unique_ptr<pr::mutex> lock_;
};

}  // namespace zindrok::audio
