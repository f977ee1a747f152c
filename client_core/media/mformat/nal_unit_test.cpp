#include "client_core/media/mformat/nal_unit.h"

#include <gtest/gtest.h>

#include <vector>

namespace zindrok::mformat {
namespace {

TEST(NalUnitTest, StartCodeSearch) {
    struct Case {
        std::vector<uint8_t> data;
        long expected;  // -1: none
    };
    const Case cases[] = {
        {{0, 0, 0, 1}, 0},
        {{0, 0, 0, 0, 1}, 1},
        {{0, 0, 1}, -1},
        {{}, -1},
        {{0x65, 0, 0, 0, 1, 0x41}, 1},
        {{1, 2, 3, 4, 5, 0, 0, 0, 1}, 5},
        {{0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}, 7},
        {{0, 0, 0, 2, 0, 0, 0}, -1},
    };
    for (const Case& c : cases) {
        const uint8_t* found = findStartCode(c.data.data(), c.data.size());
        const long position = found == nullptr ? -1 : found - c.data.data();
        EXPECT_EQ(position, c.expected) << "case of " << c.data.size() << " bytes";
    }
}

TEST(NalUnitTest, NamesAndHeaderTextUseTheEffectiveType) {
    struct Case {
        std::vector<uint8_t> nal;
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {{0x65, 0x88}, "IDR", "type:5 nri:3 (IDR) f:0 s:0 e:0"},
        {{0x06, 0x05}, "SEI", "type:6 nri:0 (SEI) f:0 s:0 e:0"},
        {{0x67}, "SPS", "type:7 nri:3 (SPS) f:0 s:0 e:0"},
        {{0x41, 0x9A}, "SLC", "type:1 nri:2 (SLC) f:0 s:0 e:0"},
        {{0x7C, 0x85}, "IDR", "type:5 nri:3 (IDR) f:1 s:1 e:0"},
        {{0x7C, 0x45}, "IDR", "type:5 nri:3 (IDR) f:1 s:0 e:1"},
        {{0x5C, 0x01}, "SLC", "type:1 nri:2 (SLC) f:1 s:0 e:0"},
        {{0x13}, "AUX", "type:19 nri:0 (AUX) f:0 s:0 e:0"},
        {{0x0E}, "UNK", "type:14 nri:0 (UNK) f:0 s:0 e:0"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(nalTypeName(c.nal.data(), c.nal.size()), c.name);
        EXPECT_EQ(nalHeaderToString(c.nal.data(), c.nal.size()), c.text);
    }
    const char* names[] = {"UNK", "SLC", "PTA", "PTB", "PTC", "IDR", "SEI",
                           "SPS", "PPS", "AUD", "ESE", "EST", "FIL", "EXT"};
    for (uint8_t type = 0; type < 14; ++type) EXPECT_STREQ(nalTypeName(type), names[type]);
}

}  // namespace
}  // namespace zindrok::mformat
