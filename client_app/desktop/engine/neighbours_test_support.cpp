// Stand-ins of the drivers that neighbours.h declares, for the tests until
// the device drivers and the contact store exist. Each only reports its type.
#include "client_app/desktop/engine/neighbours.h"

#define VEMBA_STANDIN_DRIVER(ns, name, type)               \
    namespace zindrok::ns {                                \
    name::name() = default;                                \
    name::~name() = default;                               \
    int32_t name::getType() const { return driver::type; } \
    }
VEMBA_STANDIN_DRIVER(audio, SoundEffPlayerWindows, kSoundEffPlayer)
VEMBA_STANDIN_DRIVER(video, WinRenderer, kRenderer)
#undef VEMBA_STANDIN_DRIVER
