#include "stack/nat/stun_message.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <stringprep.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>

namespace stack::nat {
namespace {

constexpr std::uint32_t kFingerprintXor = 0x5354554e;  // "STUN", RFC 5389 section 15.5
constexpr std::size_t kIntegritySize = 20;             // HMAC-SHA1

std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v));
}
void set16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

std::array<std::uint8_t, kIntegritySize> hmac_sha1(const std::string& key, const std::uint8_t* data,
                                                   std::size_t size) {
    std::array<std::uint8_t, kIntegritySize> mac{};
    unsigned int mac_size = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data, size, mac.data(), &mac_size);
    return mac;
}

std::uint32_t fingerprint_of(const std::uint8_t* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(0L, data, static_cast<uInt>(size))) ^ kFingerprintXor;
}

void append_attribute(std::vector<std::uint8_t>& out, std::uint16_t type, const std::uint8_t* value,
                      std::size_t size) {
    put16(out, type);
    put16(out, static_cast<std::uint16_t>(size));
    out.insert(out.end(), value, value + size);
    while (out.size() % 4 != 0) out.push_back(0);
}

bool is_xor_address(std::uint16_t type) {
    return type == attr::kXorMappedAddress || type == attr::kXorPeerAddress ||
           type == attr::kXorRelayedAddress;
}

}  // namespace

const char* stun_status_text(StunStatus status) {
    switch (status) {
        case StunStatus::kOk:
            return "ok";
        case StunStatus::kTooShort:
            return "message shorter than its header or length";
        case StunStatus::kNotStun:
            return "not a STUN message";
        case StunStatus::kBadLength:
            return "length not a multiple of 4";
        case StunStatus::kBadAttribute:
            return "attribute runs past the message";
        case StunStatus::kBadFingerprint:
            return "fingerprint does not match";
        case StunStatus::kBadIntegrity:
            return "message integrity does not match";
        case StunStatus::kNoIntegrity:
            return "message integrity missing";
    }
    return "unknown";
}

// ---- addresses ----

StunAddress StunAddress::ipv4(std::uint32_t host_order_ip, std::uint16_t port) {
    StunAddress a;
    a.family = 4;
    a.port = port;
    a.bytes[0] = static_cast<std::uint8_t>(host_order_ip >> 24);
    a.bytes[1] = static_cast<std::uint8_t>(host_order_ip >> 16);
    a.bytes[2] = static_cast<std::uint8_t>(host_order_ip >> 8);
    a.bytes[3] = static_cast<std::uint8_t>(host_order_ip);
    return a;
}

StunAddress StunAddress::from_sockaddr(const sockaddr_in& address) {
    return ipv4(ntohl(address.sin_addr.s_addr), ntohs(address.sin_port));
}

std::uint32_t StunAddress::ipv4_host() const { return family == 4 ? get32(bytes.data()) : 0; }

sockaddr_in StunAddress::to_sockaddr() const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ipv4_host());
    return a;
}

std::string StunAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family == 4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text);
    return family == 4 ? std::string(text) + ":" + std::to_string(port)
                       : "[" + std::string(text) + "]:" + std::to_string(port);
}

bool StunAddress::operator==(const StunAddress& other) const {
    const std::size_t n = family == 4 ? 4 : 16;
    return family == other.family && port == other.port &&
           std::memcmp(bytes.data(), other.bytes.data(), n) == 0;
}

// ---- messages ----

StunMessage StunMessage::make(std::uint16_t type, bool rfc5389) {
    StunMessage m;
    m.type = type;
    for (std::size_t i = 0; i < m.transaction_id.size(); i += 4) {
        const std::uint32_t r = stun_random();
        std::memcpy(m.transaction_id.data() + i, &r, 4);
    }
    if (rfc5389) {
        m.transaction_id[0] = 0x21;
        m.transaction_id[1] = 0x12;
        m.transaction_id[2] = 0xA4;
        m.transaction_id[3] = 0x42;
    }
    return m;
}

bool StunMessage::has_magic_cookie() const { return get32(transaction_id.data()) == kMagicCookie; }

const StunAttribute* StunMessage::find(std::uint16_t t) const {
    for (const StunAttribute& a : attributes) {
        if (a.type == t) return &a;
    }
    return nullptr;
}

void StunMessage::add_raw(std::uint16_t t, std::vector<std::uint8_t> value) {
    attributes.push_back(StunAttribute{t, std::move(value)});
}

void StunMessage::add_string(std::uint16_t t, const std::string& text) {
    add_raw(t, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void StunMessage::add_address(std::uint16_t t, const StunAddress& address) {
    const std::size_t n = address.family == 4 ? 4 : 16;
    std::vector<std::uint8_t> v;
    v.push_back(0);
    v.push_back(address.family == 4 ? 1 : 2);
    std::uint16_t port = address.port;
    std::array<std::uint8_t, 16> bytes = address.bytes;
    if (is_xor_address(t)) {
        port ^= get16(transaction_id.data());
        for (std::size_t i = 0; i < n; ++i) bytes[i] ^= transaction_id[i];
    }
    put16(v, port);
    v.insert(v.end(), bytes.begin(), bytes.begin() + n);
    add_raw(t, std::move(v));
}

void StunMessage::add_change_request(std::uint32_t flags) {
    std::vector<std::uint8_t> v;
    put32(v, flags);
    add_raw(attr::kChangeRequest, std::move(v));
}

void StunMessage::add_error_code(int code, const std::string& reason) {
    std::vector<std::uint8_t> v = {0, 0, static_cast<std::uint8_t>((code / 100) & 0x07),
                                   static_cast<std::uint8_t>(code % 100)};
    v.insert(v.end(), reason.begin(), reason.end());
    add_raw(attr::kErrorCode, std::move(v));
}

std::optional<StunAddress> StunMessage::address(std::uint16_t t) const {
    const StunAttribute* a = find(t);
    if (a == nullptr || a->value.size() < 4) return std::nullopt;
    const std::uint8_t family = a->value[1];
    const std::size_t n = family == 1 ? 4 : family == 2 ? 16 : 0;
    if (n == 0 || a->value.size() != 4 + n) return std::nullopt;
    StunAddress out;
    out.family = family == 1 ? 4 : 6;
    out.port = get16(a->value.data() + 2);
    std::memcpy(out.bytes.data(), a->value.data() + 4, n);
    if (is_xor_address(t)) {
        out.port ^= get16(transaction_id.data());
        for (std::size_t i = 0; i < n; ++i) out.bytes[i] ^= transaction_id[i];
    }
    return out;
}

std::optional<std::uint32_t> StunMessage::change_request() const {
    const StunAttribute* a = find(attr::kChangeRequest);
    if (a == nullptr || a->value.size() != 4) return std::nullopt;
    return get32(a->value.data());
}

std::optional<int> StunMessage::error_code(std::string* reason) const {
    const StunAttribute* a = find(attr::kErrorCode);
    if (a == nullptr || a->value.size() < 4) return std::nullopt;
    if (reason != nullptr) reason->assign(a->value.begin() + 4, a->value.end());
    return (a->value[2] & 0x07) * 100 + a->value[3];
}

std::optional<std::string> StunMessage::string(std::uint16_t t) const {
    const StunAttribute* a = find(t);
    if (a == nullptr) return std::nullopt;
    return std::string(a->value.begin(), a->value.end());
}

// ---- wire form ----

std::vector<std::uint8_t> encode(const StunMessage& message, const std::string& integrity_key,
                                 bool fingerprint) {
    std::vector<std::uint8_t> out;
    put16(out, message.type);
    put16(out, 0);
    out.insert(out.end(), message.transaction_id.begin(), message.transaction_id.end());
    for (const StunAttribute& a : message.attributes) {
        append_attribute(out, a.type, a.value.data(), a.value.size());
    }
    if (!integrity_key.empty()) {
        // The length covers the MESSAGE-INTEGRITY attribute itself (RFC 5389 15.4).
        set16(out, 2, static_cast<std::uint16_t>(out.size() + 4 + kIntegritySize - kHeaderSize));
        const auto mac = hmac_sha1(integrity_key, out.data(), out.size());
        append_attribute(out, attr::kMessageIntegrity, mac.data(), mac.size());
    }
    if (fingerprint) {
        set16(out, 2, static_cast<std::uint16_t>(out.size() + 8 - kHeaderSize));
        std::vector<std::uint8_t> crc;
        put32(crc, fingerprint_of(out.data(), out.size()));
        append_attribute(out, attr::kFingerprint, crc.data(), crc.size());
    }
    set16(out, 2, static_cast<std::uint16_t>(out.size() - kHeaderSize));
    return out;
}

StunStatus decode(const std::uint8_t* data, std::size_t size, StunMessage* out,
                  const std::string& integrity_key) {
    if (data == nullptr || size < kHeaderSize) return StunStatus::kTooShort;
    if ((data[0] & 0xC0) != 0) return StunStatus::kNotStun;
    const std::size_t length = get16(data + 2);
    if (kHeaderSize + length > size) return StunStatus::kTooShort;
    const bool cookie = get32(data + 4) == kMagicCookie;
    if (cookie && length % 4 != 0) return StunStatus::kBadLength;
    const std::size_t end = kHeaderSize + length;

    StunMessage m;
    m.type = get16(data);
    std::memcpy(m.transaction_id.data(), data + 4, m.transaction_id.size());
    std::size_t integrity_at = 0;  // offset of MESSAGE-INTEGRITY, 0 when none
    std::size_t offset = kHeaderSize;
    while (offset < end) {
        if (end - offset < 4) return StunStatus::kBadAttribute;
        const std::uint16_t type = get16(data + offset);
        const std::size_t len = get16(data + offset + 2);
        if (len > end - offset - 4) return StunStatus::kBadAttribute;
        const std::uint8_t* value = data + offset + 4;
        // Classic messages may leave a last value unpadded.
        const std::size_t next = std::min(end, offset + 4 + ((len + 3) & ~std::size_t{3}));
        if (type == attr::kFingerprint) {
            if (len != 4 || offset + 8 != end) return StunStatus::kBadFingerprint;
            if (fingerprint_of(data, offset) != get32(value)) return StunStatus::kBadFingerprint;
            m.has_fingerprint = true;
        } else if (type == attr::kMessageIntegrity) {
            if (len != kIntegritySize) return StunStatus::kBadIntegrity;
            if (integrity_at == 0) integrity_at = offset;
            m.has_integrity = true;
        } else if (integrity_at == 0) {
            m.attributes.push_back(
                StunAttribute{type, std::vector<std::uint8_t>(value, value + len)});
        }
        offset = next;
    }

    if (!integrity_key.empty()) {
        if (integrity_at == 0) return StunStatus::kNoIntegrity;
        std::vector<std::uint8_t> signed_part(data, data + integrity_at);
        set16(signed_part, 2,
              static_cast<std::uint16_t>(integrity_at + 4 + kIntegritySize - kHeaderSize));
        const auto mac = hmac_sha1(integrity_key, signed_part.data(), signed_part.size());
        if (std::memcmp(mac.data(), data + integrity_at + 4, mac.size()) != 0) {
            return StunStatus::kBadIntegrity;
        }
    }
    if (out != nullptr) *out = std::move(m);
    return StunStatus::kOk;
}

std::optional<std::string> saslprep(const std::string& text) {
    // A password longer than this is no credential a server handed out, and
    // stringprep's time grows with the square of the length.
    constexpr std::size_t kMaxBytes = 4096;
    if (text.size() > kMaxBytes || text.find('\0') != std::string::npos) return std::nullopt;
    char* out = nullptr;
    if (stringprep_profile(text.c_str(), &out, "SASLprep", STRINGPREP_NO_UNASSIGNED) !=
        STRINGPREP_OK) {
        std::free(out);
        return std::nullopt;
    }
    std::string prepared(out);
    std::free(out);
    return prepared;
}

std::optional<std::uint16_t> unknown_required_attribute(const StunMessage& message) {
    // Comprehension-required types of RFC 3489, 5389, 5766, 5780, 8489 and
    // 8656 that this stack reads or may meet in an answer to its requests.
    static constexpr std::uint16_t kKnown[] = {attr::kMappedAddress,
                                               0x0002 /* RESPONSE-ADDRESS */,
                                               attr::kChangeRequest,
                                               attr::kSourceAddress,
                                               attr::kChangedAddress,
                                               attr::kUsername,
                                               0x0007 /* PASSWORD */,
                                               attr::kMessageIntegrity,
                                               attr::kErrorCode,
                                               0x000A /* UNKNOWN-ATTRIBUTES */,
                                               0x000B /* REFLECTED-FROM */,
                                               attr::kChannelNumber,
                                               attr::kLifetime,
                                               attr::kXorPeerAddress,
                                               attr::kData,
                                               attr::kRealm,
                                               attr::kNonce,
                                               attr::kXorRelayedAddress,
                                               0x0017 /* REQUESTED-ADDRESS-FAMILY */,
                                               0x0018 /* EVEN-PORT */,
                                               attr::kRequestedTransport,
                                               0x001A /* DONT-FRAGMENT */,
                                               attr::kXorMappedAddress,
                                               0x0022 /* RESERVATION-TOKEN */,
                                               0x0024 /* PRIORITY */,
                                               0x0025 /* USE-CANDIDATE */,
                                               0x0026 /* PADDING */,
                                               0x0027 /* RESPONSE-PORT */};
    for (const StunAttribute& a : message.attributes) {
        if (a.type >= 0x8000) continue;
        if (std::find(std::begin(kKnown), std::end(kKnown), a.type) == std::end(kKnown)) {
            return a.type;
        }
    }
    return std::nullopt;
}

std::string long_term_key(const std::string& username, const std::string& realm,
                          const std::string& password) {
    const std::optional<std::string> prepared = saslprep(password);
    if (!prepared) return {};
    const std::string text = username + ":" + realm + ":" + *prepared;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_Digest(text.data(), text.size(), digest, &digest_size, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), digest_size);
}

void stun_random_bytes(void* out, std::size_t size) {
    if (RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) == 1) return;
    // OpenSSL's generator is unusable only when the system's is; ask it directly.
    std::random_device device;
    auto* bytes = static_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(device());
}

std::uint32_t stun_random() {
    std::uint32_t value = 0;
    stun_random_bytes(&value, sizeof value);
    return value;
}

}  // namespace stack::nat
