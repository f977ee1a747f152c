// Text and number conversions with defaults, printf-style formatting into a
// string, splitting and joining of strings, and reading UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zindrok::pr {

// The whole text as a number in C notation (decimal, "0x" hexadecimal, leading
// "0" octal; leading blanks allowed). `def` when the number does not fit in 32
// bits or characters remain after it; 0 for an empty text.
int32_t string_to_int(const std::string& text, int32_t def);
// As string_to_int, unsigned; a leading "-" negates modulo 2^32. The magnitude
// must fit in 32 bits.
uint32_t string_to_uint(const std::string& text, uint32_t def);

std::string int_to_string(int32_t value);
std::string uint_to_string(uint32_t value);

// printf-style formatting into a buffer of `buffer_size` bytes: the result is
// cut to buffer_size - 1 characters. Empty for a null or empty format.
std::string format_string(size_t buffer_size, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The text cut at every occurrence of `separator`. With `keep_empty`, empty
// pieces (at the start, between two separators, at the end) stay in the list.
// An empty text gives an empty list; an empty separator gives the text whole.
std::vector<std::string> split(const std::string& text, const std::string& separator,
                               bool keep_empty);

std::string join(const std::vector<std::string>& parts, const std::string& separator);

// The text without the blanks (std::isspace) at either end.
std::string trimmed(const std::string& text);

// The text as a part of a URL or a query value: the unreserved characters of
// RFC 3986 (letters, digits, "-._~") and those in `keep` as they are, every
// other byte as "%XX" (upper-case hexadecimal).
std::string percent_encode(const std::string& text, std::string_view keep = {});

// The text with every control byte (below 0x20, and 0x7F) and every byte in
// `encode` as "%XX" (upper-case hexadecimal); all other bytes as they are.
std::string percent_encode_only(const std::string& text, std::string_view encode);

// One character of UTF-8 text: its code point and the bytes it takes.
struct utf8_char {
    char32_t code_point = 0;
    size_t length = 0;  // 0: no well-formed character
};

// The character at the start of `text`. Length 0 when the text is empty or
// starts with no well-formed UTF-8: a stray or missing continuation byte, an
// overlong form, a surrogate or a code point beyond U+10FFFF.
utf8_char first_utf8_char(std::string_view text);

}  // namespace zindrok::pr
