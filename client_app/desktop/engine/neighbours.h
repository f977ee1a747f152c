// The platform drivers that the engine facade creates at start-up: the
// desktop's audio, call-sound, video, network and device-information drivers
// (client_app/desktop/drivers) and the contact store.
#pragma once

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
#include "client_core/common/config/config.h"
#include "client_core/common/contacts/contact_store.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"
