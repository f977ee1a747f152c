// The user interface's facade to the core: the platform drivers, and the
// account, call and contacts parts that post the pages' requests and hand the
// core's events to the pages. GUI thread only.
#pragma once

#include "client_app/desktop/engine/engine_messages.h"
#include "client_app/desktop/engine/vemba_engine_call.h"
#include "client_app/desktop/engine/vemba_engine_contacts.h"
#include "client_app/desktop/engine/vemba_engine_user.h"

namespace zindrok::audio {
class SoundEffPlayerWindows;
class WinRecorder;
class WinMicrophone;
class WinPlayer;
class AudioModeManagerWin32;
class WinBufferDelay;
}  // namespace zindrok::audio
namespace zindrok::video {
class WinCapturer;
class WinRenderer;
class ScreenManagerCommon;
}  // namespace zindrok::video
namespace zindrok::network {
class WinConnectivity;
}
namespace zindrok::countrycodes {
class CountryCodesWin32;
}
namespace zindrok::contacts {
class ContactStoreGeneric;
}

namespace zindrok::vemba_pc {

class DevInfoWin32;

class VembaEngine {
  public:
    VembaEngine() = default;
    // Leaves the drivers alone: destroy_drivers must have run.
    virtual ~VembaEngine() = default;

    VembaEngine(const VembaEngine&) = delete;
    VembaEngine& operator=(const VembaEngine&) = delete;

    // Offers the event to the user, call and contacts parts, in that order,
    // every one of them. Returns 0.
    int handle_message(MsgPtr event);

    // Start and stop the core's threads.
    void start();
    void stop();

    // Creates the 13 platform drivers and registers them with the driver
    // registry; on the GUI thread, with the application built, before the
    // core's threads start.
    void create_drivers();
    // Unregisters and deletes them; after the core's threads have stopped.
    // The renderer is deleted here alone: the call page that lays it out
    // takes it back out of its layout (unparents it) before this runs.
    void destroy_drivers();

    // The user interface's side of clearing the account: the parts' state
    // and the desktop settings start over.
    void reset();

    audio::SoundEffPlayerWindows* sound_effect_player = nullptr;
    video::WinCapturer* capturer = nullptr;
    video::WinRenderer* renderer = nullptr;
    audio::WinRecorder* recorder = nullptr;
    audio::WinMicrophone* microphone = nullptr;
    audio::WinPlayer* player = nullptr;
    audio::AudioModeManagerWin32* audio_mode_manager = nullptr;
    audio::WinBufferDelay* buffer_delay = nullptr;
    network::WinConnectivity* connectivity = nullptr;
    countrycodes::CountryCodesWin32* country_codes = nullptr;
    video::ScreenManagerCommon* screen_manager = nullptr;
    contacts::ContactStoreGeneric* contact_store = nullptr;
    DevInfoWin32* device_info = nullptr;

    VembaEngineUser user;
    VembaEngineCall call;
    VembaEngineContacts contacts;
};

}  // namespace zindrok::vemba_pc
