// H.264 NAL unit helpers. A NAL unit is passed as the address of its header
// byte and its length, without a start code. Everywhere in the media code the
// NAL type is the effective type: for the fragment types 28 (FU-A) and 29
// (FU-B) the type of the fragmented unit, from the second byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zindrok::mformat {

inline constexpr uint8_t kNalTypeIdr = 5;
inline constexpr uint8_t kNalTypeSei = 6;
inline constexpr uint8_t kNalTypeSps = 7;
inline constexpr uint8_t kNalTypePps = 8;
inline constexpr uint8_t kNalTypeFuA = 28;
inline constexpr uint8_t kNalTypeFuB = 29;

inline uint8_t nalForbiddenBit(uint8_t header) { return header >> 7; }
inline uint8_t nalNri(uint8_t header) { return (header >> 5) & 3; }
inline uint8_t nalType(uint8_t header) { return header & 0x1F; }
inline bool nalIsFragment(uint8_t header) {
    return nalType(header) == kNalTypeFuA || nalType(header) == kNalTypeFuB;
}

// The effective type; 0 for an empty unit or a fragment without its FU header.
uint8_t nalEffectiveType(const uint8_t* nal, size_t length);

// Three-letter name of an effective type ("UNK" for the unnamed ones).
const char* nalTypeName(uint8_t effectiveType);
const char* nalTypeName(const uint8_t* nal, size_t length);

// "type:5 nri:3 (IDR) f:0 s:0 e:0"
std::string nalHeaderToString(const uint8_t* nal, size_t length);

// Address of the first 00 00 00 01 in the data, or null.
const uint8_t* findStartCode(const uint8_t* data, size_t length);

}  // namespace zindrok::mformat
