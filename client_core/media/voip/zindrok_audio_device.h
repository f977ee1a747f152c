// The system's audio device for the media layer: one device ("Zindrok
// Device") whose streams capture through the recorder driver (type 6) and
// play through the player driver (type 7), with optional capture volume
// normalisation.
//
// Threads: the factory and stream operations run on the audio pipeline's
// thread; the capture and playback callbacks on the recorder's and player's
// threads. The normalisation state is process-wide: one stream captures at a
// time.
#pragma once

#include <cstdint>

#include "stack/media/audio_device.h"

namespace zindrok::voip {

// Makes the factory; the audio subsystem takes it through
// stack::media::audio_subsystem_init(pjmedia_zindrok_factory).
stack::media::AudioDeviceFactory* pjmedia_zindrok_factory();

// Capture normalisation: enabled (non-zero), window N in samples (below 1
// means 4000) and target level F. Takes effect at the next stream start.
void zindrok_set_normalization(int32_t enabled, int32_t window, int32_t factor);
// The normalisation peak P while enabled, else 0.
int32_t zindrok_get_normalization_peak();

}  // namespace zindrok::voip
