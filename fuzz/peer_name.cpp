// How a caller the address book does not know is shown, from what the
// service vouches for and the name the caller gives itself.
// Properties:
//   - the shown text begins with the no-contact mark and the vouched part:
//     nothing the caller writes comes first or replaces them;
//   - it is UTF-8 and holds no bidi control, no zero-width or other invisible
//     character and no control character, so it reads as it is drawn;
//   - the caller's name beside it is missing or shows something visible,
//     with single blanks and none at its ends, and cleaning it again changes
//     nothing;
//   - a label is not marked twice: labelling it again gives it back.
//
// Input: the vouched part and the caller's name, separated by a 0xFF byte.
#include "client_core/common/peer_name/peer_name.h"

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

using namespace zindrok::peer_name;

std::string Piece(const std::vector<std::string_view>& pieces, size_t at) {
    return at < pieces.size() ? std::string(pieces[at]) : std::string();
}

// The code points of `text`; false when it is no UTF-8. Written apart from
// the code under test, as the simplest decoder.
bool CodePoints(const std::string& text, std::vector<char32_t>* out) {
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int n = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
        if (n == 0 || i + n > text.size()) return false;
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000) ||
            c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        out->push_back(c);
        i += n;
    }
    return true;
}

bool HidesOrTurns(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x061C ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0xE0000 && c <= 0xE0FFF) || c == 0x3164 || c == 0x115F || c == 0x1160;
}

bool Blank(char32_t c) { return c == ' ' || c == 0x3164 || c == 0x2800 || c == 0xA0; }

bool Mark(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE20 && c <= 0xFE2F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string_view> pieces = fuzz::SplitPieces(fuzz::AsText(data, size));
    const std::string vouched = Piece(pieces, 0);
    const std::string chosen = Piece(pieces, 1);

    const std::string shown = stranger(vouched, chosen);
    std::string vouched_shown = visible(vouched, 2048);
    if (vouched_shown.empty()) vouched_shown = "unknown";
    const std::string lead = kNotAContact + vouched_shown;
    FUZZ_CHECK(shown.compare(0, lead.size(), lead) == 0,
               "the mark and the vouched part do not come first: " + shown);
    std::vector<char32_t> points;
    FUZZ_CHECK(CodePoints(shown, &points), "not UTF-8: " + shown);
    for (char32_t c : points) {
        FUZZ_CHECK(!HidesOrTurns(c), "a hiding or turning character shown: " + shown);
    }

    FUZZ_CHECK(stranger(vouched, shown) == shown, "a label marked twice: " + shown);
    // A name that is already a label of this vouched part comes back cleaned.
    const std::string open = lead + " \u201C", close = "\u201D";
    const std::string relabelled = visible(chosen, open.size() + kLongestName + close.size());
    if (relabelled == lead ||
        (relabelled.size() > open.size() + close.size() &&
         relabelled.compare(0, open.size(), open) == 0 &&
         relabelled.compare(relabelled.size() - close.size(), close.size(), close) == 0)) {
        FUZZ_CHECK(shown == relabelled, "a label not given back: " + shown);
        return 0;
    }

    const std::string own = visible(chosen);
    std::vector<char32_t> own_points;
    FUZZ_CHECK(CodePoints(own, &own_points), "a cleaned name is not UTF-8");
    if (!own.empty()) {
        bool seen = false;
        for (char32_t c : own_points) seen = seen || (!Blank(c) && !Mark(c));
        FUZZ_CHECK(seen, "a name of nothing visible kept: " + own);
        FUZZ_CHECK(own.front() != ' ' && own.back() != ' ' && own.find("  ") == std::string::npos,
                   "blanks left at the ends or doubled: " + own);
        FUZZ_CHECK(own.size() <= chosen.size(), "cleaning made the name longer");
        // A name that only repeats the vouched part is not shown twice, and
        // the stand-in name of a pushed call is no name the caller gave.
        if (own != vouched_shown && own != kPushedCallerName) {
            const std::string beside = " \u201C" + own + "\u201D";
            FUZZ_CHECK(shown == lead + beside, "the name beside is not the cleaned one: " + shown);
        }
    } else {
        FUZZ_CHECK(shown == lead, "something beside a missing name: " + shown);
    }
    FUZZ_CHECK(visible(own) == own, "cleaning twice changes the name: " + own);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    return 0;
}
