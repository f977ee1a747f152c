// What the service's IQ requests share: the stanza id of a request task and
// the account values the requests read from the user-info store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "stack/xml/element.h"

namespace zindrok::xmpp {

// A new process-wide task id ("t<number>"), taken once per request task.
std::string makeTaskId();

// `taskId` "#" the next value of a process-wide counter, then `suffix`.
std::string makeStanzaId(const std::string& taskId, const std::string& suffix);
// The next value of the same counter alone, in decimal.
std::string nextStanzaNumber();

// The version of the token format of the service's own push channel.
const std::string& getDeviceTokenVersion();

// The user-info store's values a request is built from, copied once when the
// task starts so one stanza never mixes two states of the store.
struct StoredAccount {
    std::string countryId;
    std::string phoneNumber;
    std::string email;
    std::string locale;
    std::string isoCountryCode;
    std::string deviceToken;
    int32_t deviceTokenType = -1;  // -1 none, 0 our push channel, other: other services
    std::string signature;
    std::string signatureVersion;
    bool registered = false;
    std::string premiumKey;   // the contact manager's premium key, empty when none
    std::string premiumData;  // and its data

    // Reads the running user-info store (token and type together, under its lock).
    static StoredAccount fromUserInfo();
};

// <iq type=... id=...> in the client namespace, without "to".
std::unique_ptr<stack::xml::Element> makeRequestIq(const std::string& type, const std::string& id);

}  // namespace zindrok::xmpp
