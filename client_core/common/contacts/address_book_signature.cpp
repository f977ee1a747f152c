#include "client_core/common/contacts/address_book_signature.h"

#include <algorithm>

#include "client_base/log/vemba_log.h"
#include "client_core/common/util/base64.h"

namespace zindrok::contacts {

namespace {

std::string withoutBlanks(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

}  // namespace

bool AddressBookSignature::fold(const std::string& first_name, const std::string& last_name,
                                uint32_t crc) {
    if (first_name.empty() && last_name.empty()) {
        ZK_LOG_TRACE(contacts, "Name is empty. Skipping CRC check.");
        return false;
    }
    char first = first_name.empty() ? ' ' : first_name.front();
    char last = last_name.empty() ? ' ' : last_name.front();
    if (first == '#' || first == '*' || last == '#' || last == '*') {
        ZK_LOG_TRACE(contacts, "Name starts with '%c' or '%c' (%s_%s). Skipping CRC check.", first,
                     last, first_name.c_str(), last_name.c_str());
        return false;
    }
    if (withoutBlanks(first_name).empty() && withoutBlanks(last_name).empty()) {
        ZK_LOG_TRACE(contacts, "Name is empty after removing blanks. Skipping CRC check.");
        return false;
    }
    int index = static_cast<int>(crc >> 26);
    ZK_LOG_TRACE(contacts, "Computing CRC for %s_%s bin is %d CRC is %u", first_name.c_str(),
                 last_name.c_str(), index, crc);
    buckets_[index] ^= crc;
    ZK_LOG_TRACE(contacts, "New value is %u", buckets_[index]);
    return true;
}

std::string AddressBookSignature::finish() {
    ZK_LOG_TRACE(contacts, "Contact store has native address book.");
    std::string bytes;
    bytes.reserve(kBytes);
    for (uint32_t bucket : buckets_) {
        bytes.push_back(static_cast<char>((bucket >> 16) & 0xff));
        bytes.push_back(static_cast<char>((bucket >> 8) & 0xff));
        bytes.push_back(static_cast<char>(bucket & 0xff));
    }
    // Raw bytes would cut the line at the first zero; hex shows all of them.
    ZK_LOG_TRACE(contacts, "CRC String to be encoded is %s size %d", hex(bytes).c_str(),
                 static_cast<int>(bytes.size()));
    std::string text = util::base64_encode(bytes);
    ZK_LOG_TRACE(contacts, "Encode string length is %d - %d", static_cast<int>(text.size()),
                 static_cast<int>(text.size()));
    ZK_LOG_TRACE(contacts, "BBase64 Encoded SIGNATURE is %s", text.c_str());
    clear();
    return text;
}

}  // namespace zindrok::contacts
