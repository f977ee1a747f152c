// Parameter text: reading a file into a list of lines and looking keys up in
// it. One setting a line: key, "=" or blanks, value; "#" and ";" start
// comment lines, one leading "-" is skipped, "//" ends the line, and a value
// is the further tokens joined by single blanks (quotes and "=" vanish). The
// first line that carries a key wins. Lookups change the lines in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vcodec {

constexpr int PARAM_MAX_LINES = 1023;      // lines of a list
constexpr size_t PARAM_LINE_CHARS = 1023;  // characters of a line read from a file
constexpr size_t PARAM_INT_CHARS = 19;     // characters of an integer value
constexpr size_t PARAM_LIST_CHARS = 999;   // characters of a list value

// Reads a regular, readable file into a null-terminated list of lines, each
// "-" + the file's line unless that begins with "-"; longer lines arrive in
// pieces of PARAM_LINE_CHARS. Null when the file cannot be read (missing, not
// a regular file, no permission, read error), holds more than
// PARAM_MAX_LINES lines, or memory runs out. An empty file gives an empty list.
char** param_read_lines(const char* path);
void param_free_lines(char** lines);

// Matches one line against `key`: 1 and the value text in `value` (cut to
// size - 1 characters) when the line carries the key, else 0.
int param_match_line(char* line, const char* key, char* value, size_t size);
// 1 found (value stored), 0 not found (value untouched). "0x" starts a
// hexadecimal value (wrapping to 32 bits), else optional sign and decimal
// digits (0 when there are none; saturated to the 32-bit range).
int param_get_int(char** lines, const char* key, int32_t* value);
int param_get_string(char** lines, const char* key, char* buffer, size_t size);
// Reads `count` numbers separated by commas or blanks, each stored as its low
// 8 bits: 1 all read, -1 fewer in the text (those read are stored), 0 absent.
int param_get_int_list(char** lines, const char* key, uint8_t* values, int count);

// Next run of characters not in `separators`; null when none is left.
const char* param_next_token(const char* text, const char* separators, size_t* length);
// The integer a value text reads as (rules of param_get_int).
int32_t param_parse_int(const char* text);

}  // namespace vcodec
