// Checks of the parameter record at open, the presets and the level limits.
// Bad values are repaired in place, not refused; only a picture size out of
// range fails.
#pragma once

#include "video_codec/encoder/encoder.h"

namespace vcodec {

// Runs every check in order: 0, 3 (ENC_LEVEL_EXCEEDED: the record is still
// usable) or -7 (ENC_ERR_PICTURE_SIZE: nothing else corrected).
int enc_param_check(orvh_enc_params* params);

// "auto_config" 1: settings from the picture rate, "codec.quality" and the
// "input." and "output." keys.
void enc_auto_config(orvh_enc_params* params);
// The broadcast preset ("auto_config" 2, "arib_flag" 2): Baseline level 1.2
// at 15000/1001 or 12000/1001 pictures per second (or integer divisions).
void enc_preset_arib(orvh_enc_params* params);
// Defaults plus the preset; 1.
int enc_preset_baseline(orvh_enc_params* params);
int enc_preset_main(orvh_enc_params* params);

// Processors in this process's affinity mask (at most 32); 0 when unknown.
int enc_cpu_count();

// 0, or 3 when the settings exceed the limits of "level_idc" (only with
// "level_limits_flag"); an unknown level becomes 32 and "me.max_refs" may be
// lowered to what the level's picture buffer holds.
int enc_level_check(orvh_enc_params* params);
// Reference frames the sequence needs (num_ref_frames of the SPS).
int enc_ref_frames_needed(const orvh_enc_params* params);
// The rate-control step: timing and frame_rate_x10000, bit rate, buffer
// delays, QP bounds, "rc.mb_update". Also run when the rate control is
// reconfigured.
int enc_check_rate_control(orvh_enc_params* params);

}  // namespace vcodec
