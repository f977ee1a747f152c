// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Reports a broken property and aborts, so that the fuzzer keeps the input.
[[noreturn]] void Fail(const char* file, int line, const char* condition, const std::string& what);

// The pieces a stream arrives in: the input split at every 0xFF byte, a byte
// UTF-8 text never holds. Input without one is one piece.
std::vector<std::string_view> SplitPieces(std::string_view data);

// Logs every level of every module to /dev/null: the formatting of log
// lines runs on the fuzzed data too, without filling the terminal.
void QuietLogging();

// Lines logged at warning level or above since QuietLogging: a value refused
// must say so.
size_t WarningsLogged();

inline std::string_view AsText(const uint8_t* data, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz

#define FUZZ_CHECK(condition, what)                                           \
    do {                                                                      \
        if (!(condition)) ::fuzz::Fail(__FILE__, __LINE__, #condition, what); \
    } while (0)
