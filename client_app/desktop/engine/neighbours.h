// The platform drivers of neighbouring subsystems that the engine facade
// creates at start-up: the audio, video, network and device-information
// drivers and the contact store. The recorder, microphone, player,
// buffer-delay, audio-mode, connectivity, device-information and camera
// drivers are the desktop's own (drivers/audio, drivers/network,
// drivers/devinfo, drivers/video/capture) and the contact store comes from its
// own header. Of the others only what the facade uses is declared here
// (construction, driver type, destruction); the subsystems that own these
// classes define them, and until they exist the
// tests link stand-ins.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>

#include "client_app/desktop/drivers/audio/audio_mode_manager_win32.h"
#include "client_app/desktop/drivers/audio/win_buffer_delay.h"
#include "client_app/desktop/drivers/audio/win_microphone.h"
#include "client_app/desktop/drivers/audio/win_player.h"
#include "client_app/desktop/drivers/audio/win_recorder.h"
#include "client_app/desktop/drivers/devinfo/dev_info_desktop.h"
#include "client_app/desktop/drivers/network/win_connectivity.h"
#include "client_app/desktop/drivers/video/capture/win_capturer.h"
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

}  // namespace zindrok::audio

namespace zindrok::video {

// Video rendering (type 3); its driver part is its second base.
class WinRenderer : public QObject, public driver::GenericDriver {
  public:
    WinRenderer();
    ~WinRenderer() override;
    int32_t getType() const override;
};

}  // namespace zindrok::video

