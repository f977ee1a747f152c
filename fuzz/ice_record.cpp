// The peer's ICE candidate record itself: the input is the record's bytes,
// packed here the way the peer packs them, so that the fuzzer works on the
// record and not on the checksum around it. Properties:
//   - the reader takes a record exactly when the record parses with every
//     required field; a record refused leaves nothing behind and says so in
//     a logged line;
//   - a record taken gives at most 8 candidates, each with the record's
//     values: type 0 to 3, component and transport cut to 8 bits, local
//     preference to 16, the foundation and priority as they are, and every
//     address IPv4 with the record's port and address bytes (another family
//     kept unusable).
//
// Input: the record's bytes (at most 8 KiB, so that the packed text stays
// within the reader's bound).
#include <google/protobuf/io/coded_stream.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "client_core/common/network/ice_candidate_description.h"
#include "client_core/common/network/ice_candidates.pb.h"
#include "client_core/common/util/packed_string.h"
#include "fuzz/fuzz_support.h"

namespace {

using zindrok::network::CandidateDescription;
using Record = ice_candidates_type;
using RecordAddress = Record::ice_sess_cand_type::sockaddr_type;

constexpr size_t kMaxRecord = 8 * 1024;

void CheckAddress(const RecordAddress& in, const stack::nat::StunAddress& out, const char* which) {
    const auto& ipv4 = in.ipv4();
    if (ipv4.sin_family() != AF_INET) {
        FUZZ_CHECK(out.family == 0, std::string(which) + ": another family is usable");
        return;
    }
    FUZZ_CHECK(out.family == 4, std::string(which) + ": an IPv4 address is not IPv4");
    // The record holds the network-order bytes read as little-endian integers.
    const auto port = static_cast<uint16_t>(ipv4.sin_port());
    FUZZ_CHECK(out.port == static_cast<uint16_t>((port & 0xFF) << 8 | port >> 8),
               std::string(which) + ": another port");
    const auto addr = static_cast<uint32_t>(ipv4.sin_addr());
    for (int i = 0; i < 4; ++i)
        FUZZ_CHECK(out.bytes[static_cast<size_t>(i)] == static_cast<uint8_t>(addr >> (8 * i)),
                   std::string(which) + ": another address");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxRecord) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string text;
    FUZZ_CHECK(zindrok::util::zip_and_encode(bytes, text), "the record does not pack");

    // The runtime's own reader. Its flat form reserves no more for a string
    // than the input holds; the stream form, with the reader's nesting limit,
    // only settles a refusal.
    Record record;
    bool parses =
        record.ParsePartialFromArray(data, static_cast<int>(size)) && record.IsInitialized();
    CandidateDescription description;
    description.ufrag = "left over";
    description.candidates.resize(1);
    const size_t warnings = fuzz::WarningsLogged();
    const bool taken = zindrok::network::parse_candidate_description(text, description);
    if (parses && !taken) {
        google::protobuf::io::CodedInputStream input(data, static_cast<int>(size));
        input.SetRecursionLimit(8);
        parses = record.ParsePartialFromCodedStream(&input) && input.ConsumedEntireMessage() &&
                 record.IsInitialized();
    }
    FUZZ_CHECK(taken == parses, taken ? "a broken record taken" : "a sound record refused");
    if (!taken) {
        FUZZ_CHECK(
            description.ufrag.empty() && description.pwd.empty() && description.candidates.empty(),
            "a refused record left values behind");
        FUZZ_CHECK(fuzz::WarningsLogged() > warnings, "a record refused without a logged line");
        return 0;
    }
    FUZZ_CHECK(description.ufrag == record.ufrag() && description.pwd == record.pwd(),
               "another fragment or password");
    const size_t count = std::min<size_t>(static_cast<size_t>(record.cands_size()),
                                          zindrok::network::kMaxDescriptionCandidates);
    FUZZ_CHECK(description.candidates.size() == count,
               std::to_string(description.candidates.size()) + " candidates of " +
                   std::to_string(record.cands_size()));
    for (size_t i = 0; i < count; ++i) {
        const auto& entry = record.cands(static_cast<int>(i));
        const stack::nat::IceCandidate& candidate = description.candidates[i];
        const int type = static_cast<int>(candidate.type);
        FUZZ_CHECK(type >= 0 && type <= 3 && type == entry.type(),
                   "candidate type " + std::to_string(type));
        FUZZ_CHECK(candidate.status == entry.status(), "another status");
        FUZZ_CHECK(candidate.component_id == (entry.comp_id() & 0xFF), "another component");
        FUZZ_CHECK(candidate.transport_id == (entry.transport_id() & 0xFF), "another transport");
        FUZZ_CHECK(candidate.local_pref == (entry.local_pref() & 0xFFFF), "another preference");
        FUZZ_CHECK(candidate.foundation == entry.foundation(), "another foundation");
        FUZZ_CHECK(candidate.priority == static_cast<uint32_t>(entry.prio()), "another priority");
        CheckAddress(entry.addr(), candidate.address, "address");
        CheckAddress(entry.base_addr(), candidate.base, "base");
        CheckAddress(entry.rel_addr(), candidate.related, "related");
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    zindrok::network::start_ice_candidates();
    return 0;
}
