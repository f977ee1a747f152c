// The phone-number formatter over the built-in table. Properties: only the
// digits of the number and the country code count, and a number no pattern
// takes whole comes back as its digits.
//
// Input: the country code, a 0xFF byte, the number (without a 0xFF byte the
// whole input is the number, for country code "1").
#include "client_core/common/phone_formatter/phone_formatter.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string DigitsOf(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zindrok::phone_formatter::formatPhoneNumber;
    std::vector<std::string_view> pieces = fuzz::SplitPieces(fuzz::AsText(data, size));
    const std::string country(pieces.size() > 1 ? pieces[0] : "1");
    const std::string number(pieces.size() > 1 ? pieces[1] : pieces[0]);
    bool full = false;
    const std::string formatted = formatPhoneNumber(number, country, &full);
    bool digits_full = false;
    FUZZ_CHECK(formatPhoneNumber(DigitsOf(number), DigitsOf(country), &digits_full) == formatted &&
                   digits_full == full,
               "characters other than digits change the result for " + number);
    if (!full) FUZZ_CHECK(formatted == DigitsOf(number), "partly formatted: " + formatted);
    return 0;
}
