// The values of the user-info file ("userinfo.xml") as its parts read them.
// Properties:
//   - a number (the address book's sync type, the last log report's time)
//     is the whole decimal number its text says, in range, else the default;
//   - a flag is true for "true" or "1", false for "false" or "0", else the
//     default;
//   - the device token type is -1 to 3: absent or empty text reads as -1,
//     a whole decimal number in that range as itself, anything else as -1
//     with a logged warning.
//
// Input: the file's text.
#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "client_core/common/storage/local_registry.h"
#include "client_core/session/account/user_info_parts.h"
#include "fuzz/fuzz_support.h"

namespace {

using boost::property_tree::ptree;
using namespace zindrok::xmpp;

// The first value stored under `key`, as the parts look it up.
std::optional<std::string> Stored(const ptree& tree, const std::string& key) {
    auto it = tree.find(key);
    if (it == tree.not_found()) return std::nullopt;
    return it->second.data();
}

// The number a text says: white space, an optional sign, then only digits.
std::optional<int64_t> WholeNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    size_t at = 0;
    while (at < text->size() && std::isspace(static_cast<unsigned char>((*text)[at]))) ++at;
    std::string digits;
    if (at < text->size() && ((*text)[at] == '+' || (*text)[at] == '-')) {
        if ((*text)[at] == '-') digits = "-";
        ++at;
    }
    if (at == text->size()) return std::nullopt;
    for (size_t i = at; i < text->size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>((*text)[i]))) return std::nullopt;
    }
    digits += text->substr(at);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

void CheckFlag(const ptree& tree, const char* key, bool read, bool def) {
    const std::optional<std::string> text = Stored(tree, key);
    const bool expected = text && (*text == "true" || *text == "1")    ? true
                          : text && (*text == "false" || *text == "0") ? false
                                                                       : def;
    FUZZ_CHECK(read == expected, std::string(key) + " read as another truth value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zindrok::local_storage::local_registry;
    static const bool quiet = (fuzz::QuietLogging(), true);
    (void)quiet;
    ptree tree;
    std::string error;
    if (!local_registry::parse_text(std::string(fuzz::AsText(data, size)), local_registry::kXml,
                                    tree, error))
        return 0;
    const UserInfoKeys keys(&tree);

    UserAddressBookSettings address_book;
    address_book.load(keys);
    const std::optional<int64_t> sync_type = WholeNumber(Stored(tree, "AddressBookSyncType"));
    const bool sync_type_fits = sync_type && *sync_type >= INT32_MIN && *sync_type <= INT32_MAX;
    FUZZ_CHECK(address_book.syncType() == (sync_type_fits ? *sync_type : 1),
               "sync type " + std::to_string(address_book.syncType()));
    CheckFlag(tree, "addressbookaccess", address_book.accessAllowed(), false);
    CheckFlag(tree, "addressbookstore", address_book.cloudStorageAllowed(), true);

    UserRegistration registration;
    registration.load(keys);
    CheckFlag(tree, "registered", registration.registered(), false);
    CheckFlag(tree, "submitregistration", registration.submitted(), false);

    const std::optional<int64_t> report_time = WholeNumber(Stored(tree, "log_report_time"));
    FUZZ_CHECK(UserLogReport::time(keys) == report_time.value_or(0),
               "log report time " + std::to_string(UserLogReport::time(keys)));

    const size_t warnings_before = fuzz::WarningsLogged();
    UserDeviceToken token;
    token.load(keys);
    const std::optional<std::string> type_text = Stored(tree, "devicetokentype");
    const std::optional<int64_t> type = WholeNumber(type_text);
    const bool type_known =
        type && *type >= UserDeviceToken::kNone && *type <= UserDeviceToken::kLastType;
    FUZZ_CHECK(token.type() == (type_known ? *type : UserDeviceToken::kNone),
               "device token type " + std::to_string(token.type()));
    if (type_text && !type_text->empty() && !type_known) {
        FUZZ_CHECK(fuzz::WarningsLogged() > warnings_before,
                   "a device token type refused without a warning");
    }
    return 0;
}
