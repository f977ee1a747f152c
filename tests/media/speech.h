// Test speech and measures for the media tests: espeak-ng speaks a sentence,
// sox turns it into raw 16-bit mono at the wanted rate; levels, delays and
// correlation are measured here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace media_test {

// Runs a shell command; the test fails loudly (ADD_FAILURE) when it fails.
bool run(const std::string& command);
// A fresh folder under the test's working directory.
std::string scratch_dir(const std::string& name);

// espeak-ng speech at `rate` Hz, 16-bit mono, padded with `silence_ms` of
// silence at the end.
std::vector<int16_t> speech(uint32_t rate, int silence_ms = 200);

std::vector<int16_t> read_raw(const std::string& path);
void write_raw(const std::string& path, const std::vector<int16_t>& samples);

double rms(const int16_t* samples, size_t count);
inline double rms(const std::vector<int16_t>& s) { return rms(s.data(), s.size()); }

// The lag (samples, min_lag..max_lag) at which `received` best matches
// `sent`, and the normalised correlation there.
struct Alignment {
    size_t lag = 0;
    double correlation = 0;
};
Alignment align(const std::vector<int16_t>& sent, const std::vector<int16_t>& received,
                size_t max_lag, size_t min_lag = 0);
// The index of the first sample of magnitude above `threshold`, or the size.
size_t first_loud(const std::vector<int16_t>& samples, int threshold);

}  // namespace media_test
