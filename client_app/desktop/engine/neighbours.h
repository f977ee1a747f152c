// The platform drivers of neighbouring subsystems that the engine facade
// creates at start-up: the audio, video, network and device-information
// drivers (the contact store comes from its own header). Only what the
// facade uses is declared here (construction, driver type, destruction); the
// subsystems that own these classes define them, and until they exist the
// tests link stand-ins.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>

#include "client_core/common/config/config.h"
#include "client_core/common/contacts/contact_store.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"

namespace zindrok::audio {

// Sound effects (type 9).
class SoundEffPlayerWindows : public driver::GenericDriver {
  public:
    SoundEffPlayerWindows();
    ~SoundEffPlayerWindows() override;
    int32_t getType() const override;
};

// Audio capture (type 6); its driver part is its second base.
class WinRecorder : public QObject, public driver::GenericDriver {
  public:
    WinRecorder();
    ~WinRecorder() override;
    int32_t getType() const override;
};

// The microphone (type 17).
class WinMicrophone : public driver::GenericDriver {
  public:
    WinMicrophone();
    ~WinMicrophone() override;
    int32_t getType() const override;
};

// Audio playback (type 7); its driver part is its second base.
class WinPlayer : public QObject, public driver::GenericDriver {
  public:
    WinPlayer();
    ~WinPlayer() override;
    int32_t getType() const override;
};

// Speaker and mute (type 8).
class AudioModeManagerWin32 : public driver::GenericDriver {
  public:
    AudioModeManagerWin32();
    ~AudioModeManagerWin32() override;
    int32_t getType() const override;
};

// The sound device's buffer delay (type 18).
class WinBufferDelay : public driver::GenericDriver {
  public:
    WinBufferDelay();
    ~WinBufferDelay() override;
    int32_t getType() const override;
};

}  // namespace zindrok::audio

namespace zindrok::network {

// Network connectivity (type 10).
class WinConnectivity : public driver::GenericDriver {
  public:
    WinConnectivity();
    ~WinConnectivity() override;
    int32_t getType() const override;
};

}  // namespace zindrok::network

namespace zindrok::video {

// Camera capture (type 1); `use_callback` selects the frame-callback path.
// Its driver part is its second base.
class WinCapturer : public QObject, public driver::GenericDriver {
  public:
    explicit WinCapturer(bool use_callback);
    ~WinCapturer() override;
    int32_t getType() const override;
};

// Video rendering (type 3); its driver part is its second base.
class WinRenderer : public QObject, public driver::GenericDriver {
  public:
    WinRenderer();
    ~WinRenderer() override;
    int32_t getType() const override;
};

}  // namespace zindrok::video

namespace zindrok::vemba_pc {

// Device information (type 14); keeps its own reference to `config`.
class DevInfoWin32 : public init::DevInfo {
  public:
    explicit DevInfoWin32(std::shared_ptr<config::Config> config);
    ~DevInfoWin32() override;
    std::string get_device_id() const override;
};

}  // namespace zindrok::vemba_pc
