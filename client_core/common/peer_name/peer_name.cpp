#include "client_core/common/peer_name/peer_name.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "client_base/util/strings.h"

namespace zindrok::peer_name {

namespace {

// Longest vouched part: an address of the longest user and domain parts.
constexpr size_t kLongestVouched = 2048;

struct Range {
    char32_t first, last;
};

bool in(const Range* ranges, size_t count, char32_t c) {
    for (size_t i = 0; i < count; ++i)
        if (c >= ranges[i].first && c <= ranges[i].last) return true;
    return false;
}

// Drawn as nothing, or changing how the text around them is laid out: bidi
// controls and marks, zero-width characters, fillers that show blank,
// variation selectors, tags, noncharacters.
bool invisible(char32_t c) {
    static const Range kInvisible[] = {
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C}, {0x115F, 0x1160},
        {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F}, {0x202A, 0x202E},
        {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFDD0, 0xFDEF}, {0xFE00, 0xFE0F},
        {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
        {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    return (c & 0xFFFE) == 0xFFFE || in(kInvisible, std::size(kInvisible), c);
}

// Blanks of every width, shown as one plain space.
bool blank(char32_t c) {
    static const Range kBlank[] = {
        {0x0009, 0x0009}, {0x0020, 0x0020}, {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A},
        {0x202F, 0x202F}, {0x205F, 0x205F}, {0x2800, 0x2800}, {0x3000, 0x3000},
    };
    return in(kBlank, std::size(kBlank), c);
}

// Line breaks and the other control characters.
bool control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Marks that draw on the character before them.
bool combining(char32_t c) {
    static const Range kCombining[] = {
        {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F},
    };
    return in(kCombining, std::size(kCombining), c);
}

// The code points of well-formed UTF-8, none when it is not.
std::optional<std::vector<char32_t>> decode(const std::string& text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::string_view rest = text; !rest.empty();) {
        const pr::utf8_char c = pr::first_utf8_char(rest);
        if (c.length == 0) return std::nullopt;
        out.push_back(c.code_point);
        rest.remove_prefix(c.length);
    }
    return out;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string visible(const std::string& text, size_t longest) {
    if (text.size() > longest) return {};
    const std::optional<std::vector<char32_t>> decoded = decode(text);
    if (!decoded) return {};
    std::string out;
    bool seen = false;        // something one can see
    bool after_base = false;  // a mark would draw on a character one sees
    bool space_due = false;
    for (char32_t c : *decoded) {
        if (invisible(c)) continue;
        if (blank(c)) {
            space_due = seen;
            after_base = false;
            continue;
        }
        if (control(c)) return {};
        if (combining(c)) {
            // Alone, it would draw on a blank, a quote or nothing.
            if (after_base) append(out, c);
            continue;
        }
        if (space_due) out += ' ';
        space_due = false;
        append(out, c);
        seen = after_base = true;
    }
    return out;
}

std::string stranger(const std::string& vouched, const std::string& chosen) {
    std::string shown = visible(vouched, kLongestVouched);
    if (shown.empty()) shown = "unknown";
    std::string out = kNotAContact + shown;
    // A label made before for the same vouched part (the ringing call's,
    // kept in the call log) stays as it is: it says nothing the caller
    // could not say with the name inside it.
    const std::string open = out + " \u201C", close = "\u201D";
    const std::string again = visible(chosen, open.size() + kLongestName + close.size());
    if (again == out || (again.size() > open.size() + close.size() && again.starts_with(open) &&
                         again.ends_with(close))) {
        return again;
    }
    const std::string own = visible(chosen);
    if (!own.empty() && own != shown && own != kPushedCallerName) {
        out += " \u201C" + own + "\u201D";
    }
    return out;
}

}  // namespace zindrok::peer_name
