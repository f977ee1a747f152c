// The user's stored call log ("call_log.dat": Base64 of the entry list) and
// address book ("contacts.dat": the serialised book). Properties: what
// decodes encodes to data that decodes to the same records (the same bytes
// again), and a damaged book still yields what came before the damage.
//
// Input: the first byte picks the store (even: call log text, odd: contact
// book bytes); the rest is the file's content.
#include <string>
#include <vector>

#include "client_core/common/contacts/contact.h"
#include "client_core/common/contacts/contact_store.h"
#include "client_core/session/call_store/call_store.h"
#include "fuzz/fuzz_support.h"

namespace {

using zindrok::callstore::CallRecord;

std::string Describe(const std::vector<CallRecord>& records) {
    std::string text;
    for (const CallRecord& r : records) {
        text += r.callId + "|" + r.peerId + "|" + r.accountId + "|" + r.displayName + "|" +
                r.firstName + "|" + r.lastName + "|" + std::to_string(r.callType) + "|" +
                std::to_string(r.startTime) + "|" + std::to_string(r.duration) + "\n";
    }
    return text;
}

void CheckCallLog(const std::string& text) {
    std::vector<CallRecord> records;
    if (!zindrok::callstore::decodeCallLog(text, &records)) {
        FUZZ_CHECK(records.empty(), "records from an unreadable log");
        return;
    }
    std::string encoded;
    // A call type outside 0-3 is not encoded: the store never keeps one.
    for (const CallRecord& r : records)
        if (r.callType < 0 || r.callType > 3) return;
    FUZZ_CHECK(zindrok::callstore::encodeCallLog(records, &encoded),
               "decoded records do not encode");
    std::vector<CallRecord> again;
    FUZZ_CHECK(zindrok::callstore::decodeCallLog(encoded, &again),
               "an encoded log does not decode");
    FUZZ_CHECK(Describe(again) == Describe(records), "an encoded log decodes to other records");
    std::string encoded_again;
    FUZZ_CHECK(zindrok::callstore::encodeCallLog(again, &encoded_again) && encoded_again == encoded,
               "encoding is not stable");
}

void CheckBook(const std::string& bytes) {
    zindrok::contacts::ContactMap contacts;
    zindrok::contacts::decodeContactBook(bytes, contacts);
    std::string encoded;
    FUZZ_CHECK(zindrok::contacts::encodeContactBook(contacts, encoded), "a book does not encode");
    zindrok::contacts::ContactMap again;
    FUZZ_CHECK(zindrok::contacts::decodeContactBook(encoded, again), "an encoded book is damaged");
    FUZZ_CHECK(again.size() == contacts.size(), "an encoded book holds another number of contacts");
    std::string encoded_again;
    FUZZ_CHECK(
        zindrok::contacts::encodeContactBook(again, encoded_again) && encoded_again == encoded,
        "an encoded book decodes to another book");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        CheckCallLog(rest);
    } else {
        CheckBook(rest);
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    zindrok::contacts::Contact::initialize();
    return 0;
}
