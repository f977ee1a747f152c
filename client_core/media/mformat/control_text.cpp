#include "client_core/media/mformat/control_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zindrok::mformat {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A decimal unsigned 32-bit number at `text[*at]` after blanks, as "%u" reads
// it; false when no digit follows or the value does not fit.
bool readNumber(const std::string& text, size_t* at, uint32_t* value) {
    size_t i = *at;
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint64_t number = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        number = number * 10 + static_cast<uint64_t>(text[i] - '0');
        if (number > 0xFFFFFFFFull) return false;
        ++i;
    }
    *value = static_cast<uint32_t>(number);
    *at = i;
    return true;
}

}  // namespace

std::vector<uint8_t> formatControlText(const char* keyword, uint32_t first, uint32_t second) {
    char text[96];
    const int length = std::snprintf(text, sizeof(text), "%s %u %u", keyword, first, second);
    if (length < 0) return {};
    const size_t kept = std::min(static_cast<size_t>(length), sizeof(text) - 1);
    return std::vector<uint8_t>(text, text + kept + 1);
}

std::string controlTextForLog(const uint8_t* data, size_t length) {
    if (data == nullptr) return {};
    const char* chars = reinterpret_cast<const char*>(data);
    return std::string(chars, strnlen(chars, length));
}

bool parseControlText(const uint8_t* data, size_t length, const char* keyword, uint32_t* first,
                      uint32_t* second) {
    const std::string text = controlTextForLog(data, length);
    const size_t keywordLength = std::strlen(keyword);
    if (text.compare(0, keywordLength, keyword) != 0) return false;
    size_t at = keywordLength;
    while (at < text.size() && !isBlank(text[at])) ++at;  // the rest of the first word
    uint32_t a = 0;
    uint32_t b = 0;
    if (!readNumber(text, &at, &a) || !readNumber(text, &at, &b)) return false;
    *first = a;
    *second = b;
    return true;
}

}  // namespace zindrok::mformat
