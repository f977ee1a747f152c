#include "client_core/common/network/ice_candidate_description.h"

#include <netinet/in.h>

#include <cstring>
#include <mutex>

#include "client_core/common/network/ice_candidates.pb.h"
#include "client_core/common/network/network_log.h"
#include "client_core/common/util/packed_string.h"
#include "client_core/session/xmpp/schema/record_codec.h"

namespace zindrok::network {
namespace {

using log::kError;
using stack::nat::IceCandidate;
using stack::nat::IceCandidateType;
using stack::nat::StunAddress;
using Candidate = ice_candidates_type::ice_sess_cand_type;
using SocketAddress = Candidate::sockaddr_type;

#define DESCRIPTION_FN(name) "zindrok::network::ice_candidates::" name

// The socket address's padding.
constexpr std::size_t kSinZeroSize = 8;

// Both ends read the raw network-order bytes as little-endian integers.
std::int32_t raw_port(std::uint16_t port) {
    return static_cast<std::int32_t>((port % 256) * 256 + port / 256);
}

std::int32_t raw_ipv4(const StunAddress& address) {
    const std::uint32_t value =
        std::uint32_t{address.bytes[0]} | std::uint32_t{address.bytes[1]} << 8 |
        std::uint32_t{address.bytes[2]} << 16 | std::uint32_t{address.bytes[3]} << 24;
    return static_cast<std::int32_t>(value);
}

void fill_address(const StunAddress& address, SocketAddress& out) {
    const int family = address.family == 4 ? AF_INET : AF_INET6;
    out.set_family(family);
    auto* ipv4 = out.mutable_ipv4();
    ipv4->set_sin_family(family);
    ipv4->set_sin_port(raw_port(address.port));
    ipv4->set_sin_addr(raw_ipv4(address));
    ipv4->set_sin_zero(std::string(kSinZeroSize, '\0'));
}

StunAddress read_address(const SocketAddress& in) {
    const auto& ipv4 = in.ipv4();
    sockaddr_in socket_address{};
    socket_address.sin_family = static_cast<sa_family_t>(ipv4.sin_family());
    const auto port = static_cast<std::uint16_t>(ipv4.sin_port());
    const auto addr = static_cast<std::uint32_t>(ipv4.sin_addr());
    const std::uint8_t port_bytes[2] = {static_cast<std::uint8_t>(port),
                                        static_cast<std::uint8_t>(port >> 8)};
    const std::uint8_t addr_bytes[4] = {
        static_cast<std::uint8_t>(addr), static_cast<std::uint8_t>(addr >> 8),
        static_cast<std::uint8_t>(addr >> 16), static_cast<std::uint8_t>(addr >> 24)};
    std::memcpy(&socket_address.sin_port, port_bytes, sizeof port_bytes);
    std::memcpy(&socket_address.sin_addr, addr_bytes, sizeof addr_bytes);
    // A longer padding from the peer is cut to the eight bytes there are.
    std::memcpy(socket_address.sin_zero, ipv4.sin_zero().data(),
                std::min(ipv4.sin_zero().size(), sizeof socket_address.sin_zero));
    StunAddress out = StunAddress::from_sockaddr(socket_address);
    // Only IPv4 addresses are described; another family is kept unusable.
    if (ipv4.sin_family() != AF_INET) out.family = 0;
    return out;
}

}  // namespace

void start_ice_candidates() {
    static std::once_flag once;
    std::call_once(once, [] { GOOGLE_PROTOBUF_VERIFY_VERSION; });
}

bool build_candidate_description(const std::string& ufrag, const std::string& pwd,
                                 const std::vector<IceCandidate>& candidates, std::string& out) {
    start_ice_candidates();
    ice_candidates_type message;
    message.set_ufrag(ufrag);
    message.set_pwd(pwd);
    const std::size_t count = std::min(candidates.size(), kMaxDescriptionCandidates);
    for (std::size_t i = 0; i < count; ++i) {
        const IceCandidate& candidate = candidates[i];
        Candidate* entry = message.add_cands();
        const int type = static_cast<int>(candidate.type);
        if (Candidate::cand_type_IsValid(type)) {
            entry->set_type(static_cast<Candidate::cand_type>(type));
        }
        entry->set_status(candidate.status);
        entry->set_comp_id(candidate.component_id);
        entry->set_transport_id(candidate.transport_id);
        entry->set_local_pref(candidate.local_pref);
        entry->set_foundation(candidate.foundation);
        entry->set_prio(static_cast<std::int32_t>(candidate.priority));
        fill_address(candidate.address, *entry->mutable_addr());
        fill_address(candidate.base, *entry->mutable_base_addr());
        fill_address(candidate.related, *entry->mutable_rel_addr());
    }
    const std::string bytes = message.SerializePartialAsString();
    if (!util::zip_and_encode(bytes, out)) {
        ZK_NET_LOG(kError, DESCRIPTION_FN("build"), "cannot compress the candidate description");
        return false;
    }
    return true;
}

bool parse_candidate_description(const std::string& text, CandidateDescription& out) {
    start_ice_candidates();
    out = CandidateDescription{};
    if (text.size() > kMaxDescriptionText) {
        ZK_NET_LOG(kError, DESCRIPTION_FN("parse"),
                   "candidate description of %zu characters is longer than %zu", text.size(),
                   kMaxDescriptionText);
        return false;
    }
    std::string bytes;
    if (!util::decode_and_unzip(text, bytes, kMaxDescriptionBytes)) {
        ZK_NET_LOG(kError, DESCRIPTION_FN("parse"),
                   "candidate description is not Base64 of a zlib stream within %zu bytes",
                   kMaxDescriptionBytes);
        return false;
    }
    ice_candidates_type message;
    if (!xmpp::parseRecord(message, bytes, {.max_bytes = kMaxDescriptionBytes, .max_depth = 8})) {
        ZK_NET_LOG(kError, DESCRIPTION_FN("parse"), "candidate description does not parse");
        return false;
    }
    CandidateDescription parsed;
    parsed.ufrag = message.ufrag();
    parsed.pwd = message.pwd();
    const std::size_t count =
        std::min(static_cast<std::size_t>(message.cands_size()), kMaxDescriptionCandidates);
    for (std::size_t i = 0; i < count; ++i) {
        const Candidate& entry = message.cands(static_cast<int>(i));
        IceCandidate candidate;
        candidate.type = static_cast<IceCandidateType>(entry.type());
        candidate.status = entry.status();
        candidate.component_id = static_cast<std::uint8_t>(entry.comp_id());
        candidate.transport_id = static_cast<std::uint8_t>(entry.transport_id());
        candidate.local_pref = static_cast<std::uint16_t>(entry.local_pref());
        candidate.foundation = entry.foundation();
        candidate.priority = static_cast<std::uint32_t>(entry.prio());
        candidate.address = read_address(entry.addr());
        candidate.base = read_address(entry.base_addr());
        candidate.related = read_address(entry.rel_addr());
        parsed.candidates.push_back(std::move(candidate));
    }
    out = std::move(parsed);
    return true;
}

}  // namespace zindrok::network
