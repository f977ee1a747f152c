// parseRecord for every session record type. Property: a record that parses
// encodes to bytes that parse to the same record (the same bytes again).
//
// Input: the first byte picks the record type; the rest is its encoding.
#include <memory>

#include "client_core/session/xmpp/schema/record_codec.h"
#include "client_core/session/xmpp/schema/record_table_test_support.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zindrok::xmpp;
    if (size == 0) return 0;
    const auto& table = testing::kRecords;
    const testing::RecordInfo& info = table[data[0] % std::size(table)];
    std::unique_ptr<google::protobuf::MessageLite> record = info.make();
    // Shallow limits as well, so their checks run.
    ParseLimits limits;
    if (data[0] >= 128) limits.max_depth = 2;
    if (!parseRecord(*record, fuzz::AsText(data + 1, size - 1), limits)) return 0;
    const std::string encoded = serializeRecord(*record);
    std::unique_ptr<google::protobuf::MessageLite> again = info.make();
    FUZZ_CHECK(parseRecord(*again, encoded), std::string(info.name) + ": encoding does not parse");
    FUZZ_CHECK(serializeRecord(*again) == encoded,
               std::string(info.name) + ": encoding parses to another record");
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    return 0;
}
