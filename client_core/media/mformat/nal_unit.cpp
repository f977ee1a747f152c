#include "client_core/media/mformat/nal_unit.h"

namespace zindrok::mformat {

uint8_t nalEffectiveType(const uint8_t* nal, size_t length) {
    if (nal == nullptr || length == 0) return 0;
    if (!nalIsFragment(nal[0])) return nalType(nal[0]);
    return length >= 2 ? nalType(nal[1]) : 0;
}

const char* nalTypeName(uint8_t effectiveType) {
    switch (effectiveType) {
        case 1:
            return "SLC";
        case 2:
            return "PTA";
        case 3:
            return "PTB";
        case 4:
            return "PTC";
        case 5:
            return "IDR";
        case 6:
            return "SEI";
        case 7:
            return "SPS";
        case 8:
            return "PPS";
        case 9:
            return "AUD";
        case 10:
            return "ESE";
        case 11:
            return "EST";
        case 12:
            return "FIL";
        case 13:
            return "EXT";
        case 19:
            return "AUX";
        default:
            return "UNK";
    }
}

const char* nalTypeName(const uint8_t* nal, size_t length) {
    return nalTypeName(nalEffectiveType(nal, length));
}

std::string nalHeaderToString(const uint8_t* nal, size_t length) {
    if (nal == nullptr || length == 0) return "type:0 nri:0 (UNK) f:0 s:0 e:0";
    const uint8_t type = nalEffectiveType(nal, length);
    const bool fragment = nalIsFragment(nal[0]);
    const int start = fragment && length >= 2 ? (nal[1] >> 7) & 1 : 0;
    const int end = fragment && length >= 2 ? (nal[1] >> 6) & 1 : 0;
    return "type:" + std::to_string(type) + " nri:" + std::to_string(nalNri(nal[0])) + " (" +
           nalTypeName(type) + ")" + " f:" + std::to_string(fragment ? 1 : 0) +
           " s:" + std::to_string(start) + " e:" + std::to_string(end);
}

const uint8_t* findStartCode(const uint8_t* data, size_t length) {
    if (data == nullptr || length < 4) return nullptr;
    size_t p = 0;
    while (p <= length - 4) {
        if (data[p + 3] == 1 && data[p + 2] == 0 && data[p + 1] == 0 && data[p] == 0)
            return data + p;
        // A non-zero fourth byte cannot be part of a start code that begins
        // before it.
        p += data[p + 3] != 0 ? 4 : 1;
    }
    return nullptr;
}

}  // namespace zindrok::mformat
