// STUN messages as a server or a peer sends them, classic Binding responses,
// and the peer's ICE candidate description. Properties:
//   - a message that decodes encodes (without its integrity and fingerprint)
//     to bytes that decode to the same type, id and attributes; with a key
//     and a fingerprint it verifies under that key;
//   - a classic Binding response that parses has the response type and gives
//     the id of its bytes 4 to 19;
//   - a candidate description that parses builds a description that parses to
//     the same fragment, password and candidates.
//
// Input: the first byte picks the part (mod 3); the rest is the message, the
// response or the description's text.
#include <string>
#include <vector>

#include "client_core/common/network/ice_candidate_description.h"
#include "fuzz/fuzz_support.h"
#include "stack/nat/classic_binding.h"
#include "stack/nat/stun_message.h"

namespace {

using namespace stack::nat;

bool SameAttributes(const StunMessage& a, const StunMessage& b) {
    if (a.attributes.size() != b.attributes.size()) return false;
    for (size_t i = 0; i < a.attributes.size(); ++i) {
        if (a.attributes[i].type != b.attributes[i].type ||
            a.attributes[i].value != b.attributes[i].value)
            return false;
    }
    return true;
}

void CheckStun(const std::vector<uint8_t>& bytes) {
    StunMessage message;
    if (decode(bytes.data(), bytes.size(), &message) != StunStatus::kOk) return;
    // What every reader of a response looks at.
    for (uint16_t type : {attr::kMappedAddress, attr::kXorMappedAddress, attr::kXorRelayedAddress,
                          attr::kXorPeerAddress, attr::kChangedAddress, attr::kOtherAddress})
        message.address(type);
    message.error_code();
    message.change_request();
    unknown_required_attribute(message);

    StunMessage plain = message;
    std::erase_if(plain.attributes, [](const StunAttribute& a) {
        return a.type == attr::kMessageIntegrity || a.type == attr::kFingerprint;
    });
    const std::vector<uint8_t> encoded = encode(plain);
    StunMessage again;
    FUZZ_CHECK(decode(encoded.data(), encoded.size(), &again) == StunStatus::kOk,
               "an encoded message does not decode");
    FUZZ_CHECK(again.type == plain.type && again.transaction_id == plain.transaction_id &&
                   SameAttributes(again, plain),
               "an encoded message decodes to another");
    const std::string key = "fuzz-key";
    const std::vector<uint8_t> signed_bytes = encode(plain, key, true);
    StunMessage verified;
    FUZZ_CHECK(decode(signed_bytes.data(), signed_bytes.size(), &verified, key) == StunStatus::kOk,
               "a signed message does not verify");
    FUZZ_CHECK(
        verified.has_integrity && verified.has_fingerprint && SameAttributes(verified, plain),
        "a signed message decodes to another");
}

void CheckClassic(const std::vector<uint8_t>& bytes) {
    std::string id;
    uint16_t port = 0;
    uint32_t address = 0;
    if (!zindrok_parse_binding_response(bytes.data(), bytes.size(), &id, &port, &address)) return;
    FUZZ_CHECK(bytes.size() >= 20 && bytes[0] == 0x01 && bytes[1] == 0x01,
               "a response that is no Binding response");
    FUZZ_CHECK(id == std::string(bytes.begin() + 4, bytes.begin() + 20), "another id");
}

bool SameCandidates(const std::vector<IceCandidate>& a, const std::vector<IceCandidate>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const IceCandidate& x = a[i];
        const IceCandidate& y = b[i];
        if (x.type != y.type || x.component_id != y.component_id || x.foundation != y.foundation ||
            x.priority != y.priority || !(x.address == y.address) || !(x.base == y.base) ||
            !(x.related == y.related))
            return false;
    }
    return true;
}

void CheckDescription(const std::string& text) {
    zindrok::network::CandidateDescription description;
    if (!zindrok::network::parse_candidate_description(text, description)) return;
    FUZZ_CHECK(description.candidates.size() <= zindrok::network::kMaxDescriptionCandidates,
               "more candidates than a description carries");
    std::string built;
    FUZZ_CHECK(zindrok::network::build_candidate_description(description.ufrag, description.pwd,
                                                             description.candidates, built),
               "a parsed description does not build");
    zindrok::network::CandidateDescription again;
    FUZZ_CHECK(zindrok::network::parse_candidate_description(built, again),
               "a built description does not parse");
    FUZZ_CHECK(again.ufrag == description.ufrag && again.pwd == description.pwd &&
                   SameCandidates(again.candidates, description.candidates),
               "a built description parses to another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Exactly the input's bytes, so a read beyond them is caught.
    const std::vector<uint8_t> bytes(data + 1, data + size);
    switch (data[0] % 3) {
        case 0:
            CheckStun(bytes);
            break;
        case 1:
            CheckClassic(bytes);
            break;
        default:
            CheckDescription(std::string(bytes.begin(), bytes.end()));
            break;
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    zindrok::network::start_ice_candidates();
    return 0;
}
