// Test helpers: wire bytes written as hex bytes and quoted text, e.g.
// `0A 05 "alice" 28 02`, and back to hex for messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zindrok::xmpp::testing {

inline std::string wire(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ') {
            ++i;
        } else if (c == '"') {
            const std::size_t end = text.find('"', i + 1);
            if (end == std::string_view::npos) throw std::invalid_argument("unterminated text");
            out.append(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            if (i + 1 >= text.size()) throw std::invalid_argument("odd hex digit");
            out.push_back(
                static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

inline std::string hex(std::string_view bytes) {
    std::string out;
    char buf[4];
    for (const char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(static_cast<uint8_t>(c)));
        if (!out.empty()) out.push_back(' ');
        out.append(buf);
    }
    return out;
}

// A varint entry for field `number` with `value` sign-extended to 64 bits, as
// the wire format writes int32 and enum values.
inline std::string varintEntry(int number, int64_t value) {
    std::string out;
    auto put = [&out](uint64_t v) {
        while (v >= 0x80) {
            out.push_back(static_cast<char>((v & 0x7F) | 0x80));
            v >>= 7;
        }
        out.push_back(static_cast<char>(v));
    };
    put(static_cast<uint64_t>(number) << 3);
    put(static_cast<uint64_t>(value));
    return out;
}

}  // namespace zindrok::xmpp::testing
