// Packed strings: a zlib stream (RFC 1950, default level) of the bytes, as
// Base64 text without line breaks.
#pragma once

#include <cstddef>
#include <string>

namespace zindrok::util {

// Largest text that decode_and_unzip produces unless told otherwise.
inline constexpr size_t kMaxUnzippedSize = 16 * 1024 * 1024;

// False when compression fails; `out` is then unchanged.
bool zip_and_encode(const std::string& text, std::string& out);

// True only when the whole stream inflated within `max_size` bytes. On
// failure `out` holds what was produced before the error (it is unchanged
// when the text is not Base64). A stream that asks for a preset
// dictionary is a failure.
bool decode_and_unzip(const std::string& packed, std::string& out,
                      size_t max_size = kMaxUnzippedSize);

}  // namespace zindrok::util
