#include "client_base/util/strings.h"

#include <gtest/gtest.h>

#include <climits>

namespace zindrok::pr {
namespace {

TEST(StringToInt, ConversionTable) {
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"12", 12},
        {"0x10", 16},
        {"010", 8},
        {"12a", 5},
        {"", 0},
        {"99999999999", 5},
        {"  42", 42},
        {"-7", -7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", 5},
        {"-2147483649", 5},
        {"0xFFFFFFFF", 5},
        {"12 ", 5},
        {"-", 5},
        {" ", 5},
        {"0x", 5},
        {"99999999999999999999999", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(string_to_int(c.text, 5), c.expected) << c.text;
}

TEST(StringToUint, ConversionTable) {
    struct Case {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"12", 12u},
        {"0x10", 16u},
        {"010", 8u},
        {"", 0u},
        {"12a", 5u},
        {"4294967295", 4294967295u},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"4294967296", 5u},
        {"99999999999", 5u},
        {"-1", 4294967295u},
        {"-4294967295", 1u},
        {"-4294967296", 5u},
        {" +3", 3u},
        {"--3", 5u},
        {"- 3", 5u},
    };
    for (const auto& c : cases) EXPECT_EQ(string_to_uint(c.text, 5), c.expected) << c.text;
}

TEST(NumberToString, Extremes) {
    EXPECT_EQ(int_to_string(INT32_MIN), "-2147483648");
    EXPECT_EQ(int_to_string(0), "0");
    EXPECT_EQ(uint_to_string(UINT32_MAX), "4294967295");
}

TEST(FormatString, CutsToBufferAndRefusesEmptyFormat) {
    EXPECT_EQ(format_string(64, "%s-%d", "ab", 7), "ab-7");
    EXPECT_EQ(format_string(4, "%s", "abcdef"), "abc");
    EXPECT_EQ(format_string(1, "%s", "abc"), "");
    EXPECT_EQ(format_string(16, nullptr), "");
    EXPECT_EQ(format_string(16, "%s", ""), "");
}

TEST(Split, KeepsOrDropsEmptyPieces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split("a,,b,", ",", true), (V{"a", "", "b", ""}));
    EXPECT_EQ(split("a,,b,", ",", false), (V{"a", "b"}));
    EXPECT_EQ(split(",a", ",", true), (V{"", "a"}));
    EXPECT_EQ(split("", ",", true), V{});
    EXPECT_EQ(split("", ",", false), V{});
    EXPECT_EQ(split("a::b:::c", "::", true), (V{"a", "b", ":c"}));
    EXPECT_EQ(split("abc", "", true), V{"abc"});
}

TEST(Join, PutsSeparatorBetweenNeighbours) {
    EXPECT_EQ(join({"a", "", "b"}, ", "), "a, , b");
    EXPECT_EQ(join({"a"}, ","), "a");
    EXPECT_EQ(join({}, ","), "");
    EXPECT_EQ(join(split("a,,b,", ",", true), ","), "a,,b,");
}

TEST(Trimmed, DropsBlanksAtBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  Ann ", "Ann"},
        {"Ann Lee", "Ann Lee"},
        {"\tAnn  Lee\n", "Ann  Lee"},
        {"\xc3\xa9 ", "\xc3\xa9"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(trimmed(text), expected) << text;
}

TEST(PercentEncode, KeepsUnreservedAndAskedCharactersOnly) {
    struct Case {
        std::string text;
        std::string keep;
        std::string expected;
    };
    const Case cases[] = {
        {"", "", ""},
        {"Az09-._~", "", "Az09-._~"},
        {"a&b=c%d+e#f g", "", "a%26b%3Dc%25d%2Be%23f%20g"},
        {"line\r\nnext", "", "line%0D%0Anext"},
        {std::string("nul\0x", 5), "", "nul%00x"},
        {"\xc3\xa9\xff", "", "%C3%A9%FF"},
        {"u@h.net/r:1", "@:/", "u@h.net/r:1"},
        {"a&b=c", "@:/", "a%26b%3Dc"},
        {std::string("z\0", 2), std::string("\0", 1), "z%00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percent_encode(c.text, c.keep), c.expected) << c.text;
    }
}

TEST(PercentEncodeOnly, EscapesControlsAndAskedCharactersOnly) {
    struct Case {
        std::string text;
        std::string encode;
        std::string expected;
    };
    const Case cases[] = {
        {"", "&=%", ""},
        {"First Last +1650 a@b.org \xc3\xa9", "&=%", "First Last +1650 a@b.org \xc3\xa9"},
        {"a&b=c%d", "&=%", "a%26b%3Dc%25d"},
        {std::string("\r\n\t\x7f\0x", 6), "&=%", "%0D%0A%09%7F%00x"},
        {"a&b", "", "a&b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percent_encode_only(c.text, c.encode), c.expected) << c.text;
    }
}

TEST(FirstUtf8Char, TakesOneWellFormedCharacterOrNone) {
    struct Case {
        std::string text;
        char32_t code_point;
        size_t length;  // 0: none
    };
    const Case cases[] = {
        {"", 0, 0},
        {"Ab", U'A', 1},
        {std::string("\0x", 2), 0, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xEF\xBF\xBF", 0xFFFF, 3},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xC3\xA9z", 0xE9, 2},
        // Overlong forms.
        {"\xC0\xBC", 0, 0},
        {"\xC1\xBF", 0, 0},
        {"\xE0\x9F\xBF", 0, 0},
        {"\xF0\x8F\xBF\xBF", 0, 0},
        // Surrogates and beyond Unicode.
        {"\xED\xA0\x80", 0, 0},
        {"\xED\xBF\xBF", 0, 0},
        {"\xF4\x90\x80\x80", 0, 0},
        {"\xF5\x80\x80\x80", 0, 0},
        // A stray continuation, a cut sequence, a missing continuation.
        {"\x80", 0, 0},
        {"\xE2\x82", 0, 0},
        {"\xE2(\xAC", 0, 0},
        {"\xFF", 0, 0},
    };
    for (const Case& c : cases) {
        const utf8_char got = first_utf8_char(c.text);
        EXPECT_EQ(got.length, c.length) << c.text;
        if (c.length != 0) {
            EXPECT_EQ(static_cast<uint32_t>(got.code_point), static_cast<uint32_t>(c.code_point))
                << c.text;
        }
    }
}

}  // namespace
}  // namespace zindrok::pr
