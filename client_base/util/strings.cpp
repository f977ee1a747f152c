#include "client_base/util/strings.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zindrok::pr {

namespace {

// Parses with the 64-bit functions so that the 32-bit bounds can be checked
// whatever the width of long. False when nothing or not everything converted,
// or on overflow of 64 bits.
bool parse_signed(const std::string& text, long long& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(begin, &end, 0);
    return errno != ERANGE && *end == '\0' && end != begin;
}

}  // namespace

int32_t string_to_int(const std::string& text, int32_t def) {
    if (text.empty()) return 0;
    long long value = 0;
    if (!parse_signed(text, value)) return def;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return def;
    return static_cast<int32_t>(value);
}

uint32_t string_to_uint(const std::string& text, uint32_t def) {
    if (text.empty()) return 0;
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // The magnitude alone, so that a second sign or blank is refused rather
    // than parsed by strtoull.
    if (i >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i]))) return def;
    const char* begin = text.c_str() + i;
    char* end = nullptr;
    errno = 0;
    unsigned long long magnitude = std::strtoull(begin, &end, 0);
    if (errno == ERANGE || *end != '\0' || end == begin) return def;
    if (magnitude > std::numeric_limits<uint32_t>::max()) return def;
    uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

std::string int_to_string(int32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

std::string uint_to_string(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u", value);
    return buffer;
}

std::string format_string(size_t buffer_size, const char* format, ...) {
    if (format == nullptr || *format == '\0' || buffer_size == 0) return {};
    std::string out(buffer_size, '\0');
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out.data(), buffer_size, format, args);
    va_end(args);
    if (n < 0) return {};
    out.resize(std::min(static_cast<size_t>(n), buffer_size - 1));
    return out;
}

std::vector<std::string> split(const std::string& text, const std::string& separator,
                               bool keep_empty) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    if (separator.empty()) {
        parts.push_back(text);
        return parts;
    }
    size_t start = 0;
    for (;;) {
        size_t found = text.find(separator, start);
        size_t stop = found == std::string::npos ? text.size() : found;
        if (keep_empty || stop > start) parts.push_back(text.substr(start, stop - start));
        if (found == std::string::npos) break;
        start = found + separator.size();
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string trimmed(const std::string& text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

namespace {

void append_percent_escape(std::string& out, unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
}

}  // namespace

std::string percent_encode(const std::string& text, std::string_view keep) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved || (c != 0 && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else {
            append_percent_escape(out, c);
        }
    }
    return out;
}

std::string percent_encode_only(const std::string& text, std::string_view encode) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool control = c < 0x20 || c == 0x7f;
        if (control || encode.find(static_cast<char>(c)) != std::string_view::npos) {
            append_percent_escape(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

utf8_char first_utf8_char(std::string_view text) {
    if (text.empty()) return {};
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t length;
    char32_t c;
    if (lead < 0x80) {
        return {lead, 1};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
    } else {
        return {};
    }
    if (text.size() < length) return {};
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80) return {};
        c = (c << 6) | (next & 0x3F);
    }
    static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {};
    return {c, length};
}

}  // namespace zindrok::pr
