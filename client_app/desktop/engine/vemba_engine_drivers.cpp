// Kept apart from the rest of the facade: a program that only hands events to
// the parts does not pull in the drivers.
#include "client_app/desktop/drivers/audio/audio_mode_manager_win32.h"
#include "client_app/desktop/drivers/audio/win_buffer_delay.h"
#include "client_app/desktop/drivers/audio/win_microphone.h"
#include "client_app/desktop/drivers/audio/win_player.h"
#include "client_app/desktop/drivers/audio/win_recorder.h"
#include "client_app/desktop/drivers/devinfo/dev_info_desktop.h"
#include "client_app/desktop/drivers/network/win_connectivity.h"
#include "client_app/desktop/drivers/sounds/sound_eff_player_windows.h"
#include "client_app/desktop/drivers/video/capture/win_capturer.h"
#include "client_app/desktop/drivers/video/render/win_renderer.h"
#include "client_app/desktop/engine/country_codes_win32.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/generic/drivers/video/screen/screen_manager_common.h"
#include "client_base/pr/thread.h"
#include "client_core/common/config/config.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/contacts/contact_store.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"

namespace zindrok::vemba_pc {

namespace {

// Builds the driver, registers its driver part and keeps the whole object.
template <class Driver, class... Args>
void create_driver(Driver*& member, Args&&... args) {
    member = new Driver(std::forward<Args>(args)...);
    driver::registerDriver(member);
}

template <class Driver>
void destroy_driver(Driver*& member) {
    if (member == nullptr) return;
    driver::unregisterDriver(member);
    delete member;
    member = nullptr;
}

}  // namespace

void VembaEngine::create_drivers() {
    create_driver(recorder);
    create_driver(microphone);
    create_driver(player);
    create_driver(buffer_delay);
    create_driver(connectivity);
    create_driver(sound_effect_player);
    create_driver(audio_mode_manager);
    create_driver(capturer, true);
    create_driver(renderer);
    create_driver(country_codes);
    create_driver(screen_manager);
    create_driver(contact_store);
    create_driver(device_info, std::make_shared<config::PTreeConfig>());
    pr::thread::register_current_thread(nullptr);
}

void VembaEngine::destroy_drivers() {
    destroy_driver(sound_effect_player);
    destroy_driver(capturer);
    destroy_driver(renderer);
    destroy_driver(recorder);
    destroy_driver(microphone);
    destroy_driver(player);
    destroy_driver(buffer_delay);
    destroy_driver(connectivity);
    destroy_driver(audio_mode_manager);
    destroy_driver(country_codes);
    destroy_driver(screen_manager);
    destroy_driver(contact_store);
    destroy_driver(device_info);
}

}  // namespace zindrok::vemba_pc
