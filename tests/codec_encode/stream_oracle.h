// Encoded streams checked against the two decoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class forced_encoder;

// Expects ffmpeg and our decoder to decode the Annex B `stream` to `recon`
// (I420 pictures in display order); `name` labels the failures.
void expect_decoders_show(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& recon,
                          const std::string& name);

// The same for the test coder's stream and reconstruction.
void expect_decoders_show(const forced_encoder& enc, const std::string& name);
