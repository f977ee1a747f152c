// Base64 of RFC 4648 section 4: standard alphabet, "=" padding, no line
// breaks.
#pragma once

#include <string>

namespace zindrok::util {

std::string base64_encode(const std::string& bytes);
// False for a text that is not Base64 (a character outside the alphabet, a
// length not a multiple of 4, misplaced padding); `out` is then unchanged.
bool base64_decode(const std::string& text, std::string& out);

}  // namespace zindrok::util
