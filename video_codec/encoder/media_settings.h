// The settings the media pipeline's encoder wrapper opens the encoder with:
// defaults, then its own call settings (single-threaded, error resilience
// with motion-adaptive refresh, variable bit rate over a short window, one
// slice per picture).
#pragma once

#include "video_codec/encoder/encoder.h"

orvh_enc_params enc_media_pipeline_params(int width, int height, int period_ms, int bits_per_second,
                                          int idr_period);
