// Steps of the media start-up and shut-down that belong to the media
// pipelines, not built yet. Each function stands for the call named beside
// it; the product links none of them yet, the sequence tests link stand-ins
// (tests/init_standins). The issue that builds the pipelines replaces these
// calls in media_init.cpp with the real ones, deletes the declarations here
// and deletes the stand-ins.
#pragma once

namespace zindrok::init::pending {

// The one pipeline::CameraMgr (camera 0 of 0, not initialised, its own lock):
// made, and deleted together with its lock.
void cameraMgrCreate();
void cameraMgrDelete();
// The one pipeline::VideoRateController, and the one pipeline::VideoRateGauge.
void videoRateControllerCreate();
void videoRateControllerDelete();
void videoRateGaugeCreate();
void videoRateGaugeDelete();

}  // namespace zindrok::init::pending
