// Services of neighbouring subsystems that the call session manager and the
// call sessions call: the per-call network manager, the media pipelines with
// their factory, the camera manager, the video delay calculator and the sound
// effects. The tests make recording network managers in place of the real
// ones (tests/standins/call_standins.*).
#pragma once

#include "client_core/common/network/network_manager.h"
#include "client_core/media/pipeline/VideoDelayCalc.h"
#include "client_core/media/pipeline/audio_media_pipeline.h"
#include "client_core/media/pipeline/camera_mgr.h"
#include "client_core/media/pipeline/media_pipeline.h"
#include "client_core/media/pipeline/media_pipeline_factory.h"
#include "client_core/media/pipeline/video_capture_media_pipeline.h"
#include "client_core/media/pipeline/video_render_media_pipeline.h"
#include "client_core/session/sound_eff/sound_eff_manager.h"
