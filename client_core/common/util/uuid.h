// Unique identifiers: SHA-1 of the device id, the time, the thread and a
// random number, as 32 lower-case hexadecimal digits.
#pragma once

#include <string>

namespace zindrok::uuid {

// The first 16 bytes of the SHA-1 digest of `text`, as 32 lower-case
// hexadecimal digits.
std::string sha1_hex(const std::string& text);

class UUIDGenerator {
  public:
    // Device id (of the type 14 driver; empty without one), milliseconds since
    // 1970, OS thread id and a random 32-bit number, all in decimal, without
    // separators.
    static std::string generate_unique_string();
    static std::string generate_uuid();
};

}  // namespace zindrok::uuid
