// One call-log entry: how the call session reports an ended call, how the
// server's log arrives, how the store keeps its log and how a delete request
// names the entries to delete.
#pragma once

#include <cstdint>
#include <string>

namespace zindrok::callstore {

struct CallRecord {
    // Call types.
    static constexpr int32_t kIncoming = 0;
    static constexpr int32_t kMissed = 1;
    static constexpr int32_t kOutgoing = 2;
    static constexpr int32_t kUnanswered = 3;

    std::string callId;
    std::string peerId;  // the peer as the server knows it; names entries to delete
    std::string accountId;
    std::string displayName;
    std::string phoneNumber;  // the peer's first subscriber number
    std::string lastName;
    std::string firstName;
    std::string email;       // the peer's first e-mail address
    int32_t callType = -1;   // 0..3 as the call session reports it
    uint64_t startTime = 0;  // seconds since 1970-01-01 UTC
    uint32_t duration = 0;   // seconds
    int32_t contactId = -1;  // address-book contact id, -1 when unknown
};

}  // namespace zindrok::callstore
