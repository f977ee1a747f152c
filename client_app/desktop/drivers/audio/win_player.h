// The desktop's player driver (type 7): opens, starts and stops playback on
// one wave-out component for the VoIP audio device, and lets the audio
// settings page list, show and choose the playback device.
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

#include "client_app/desktop/drivers/audio/wave_out.h"
#include "client_base/pr/mutex.h"
#include "client_core/common/driver/audio.h"

namespace zindrok::audio {

class WinPlayer : public QObject, public Player {
  public:
    // Chooses the stored playback device ("device.audio.out.*") when it is
    // still there under its name, else the system's default.
    WinPlayer();
    ~WinPlayer() override;

    bool init(const PcmFormat* format, AudioDataCallback callback, void* userData) override;
    void uninit() override;
    bool start() override;
    void stop() override;

    bool getDeviceList(QStringList* list);
    bool currentDevice(int* deviceNumber, QString* name);
    bool selectDevice(int index, const QString& name);

    bool isStarted();

  private:
    int currentDevice_ = 0;
    // The full name of the device chosen here; empty while none is.
    QString chosenName_;
    std::atomic<bool> started_{false};
    QMutex stopLock_;
    AudioDataCallback callback_ = nullptr;
    void* userData_ = nullptr;
    std::unique_ptr<WaveOut> waveOut_;
    PcmFormat format_;
    std::unique_ptr<pr::mutex> lock_;
};

}  // namespace zindrok::audio
