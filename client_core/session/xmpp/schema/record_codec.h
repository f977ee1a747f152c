// Encoding and parsing of session records. Parsing is the one way records are
// read from bytes that come from files or the network: bounded in size and
// nesting, and cleaned of every entry the record does not declare.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace google::protobuf {
class MessageLite;
}

namespace zindrok::xmpp {

// The protocol-buffer runtime's own limits of the wire format: 64 MiB of
// input and 64 levels of nested records.
inline constexpr std::size_t kMaxRecordBytes = std::size_t{64} << 20;
inline constexpr int kMaxRecordDepth = 64;

struct ParseLimits {
    std::size_t max_bytes = kMaxRecordBytes;  // capped at kMaxRecordBytes
    int max_depth = kMaxRecordDepth;          // nested records below the top one
};

// Replaces `out` with the record's encoding and returns true, whether or not
// the record's required fields are present: producers on the bus post records
// with required fields unset, and the runtime's own SerializeToString refuses
// those.
bool serializeRecord(const google::protobuf::MessageLite& record, std::string* out);
std::string serializeRecord(const google::protobuf::MessageLite& record);

// Replaces the record's content with the decoded `bytes`. True only when the
// input is well formed, within the limits, ends exactly at its end (a zero or
// end-group tag inside it fails) and leaves every required field present.
// Entries the record does not declare, and enum values outside an enum's
// valid set, are dropped after the parse (failed or not), so encoding the
// record again leaves them out. Every failure is logged; the record then holds
// whatever was read and is not to be used.
bool parseRecord(google::protobuf::MessageLite& record, std::string_view bytes,
                 const ParseLimits& limits = {});

// Drops the entries kept as unknown in the record and in all its sub-records
// and list elements. False (and nothing done) for a record that is not of the
// session schema.
bool discardUnknownFields(google::protobuf::MessageLite& record);

}  // namespace zindrok::xmpp
