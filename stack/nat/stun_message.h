// STUN messages in their RFC 5389 form (magic cookie, XOR-MAPPED-ADDRESS,
// MESSAGE-INTEGRITY, FINGERPRINT) and their classic RFC 3489 form (16-byte
// transaction id, MAPPED-, SOURCE- and CHANGED-ADDRESS, CHANGE-REQUEST).
//
// Decoding never trusts a length: every read stays inside the bytes given, and
// a message whose lengths do not fit is refused with a status.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stack::nat {

constexpr std::uint32_t kMagicCookie = 0x2112A442;
constexpr std::size_t kHeaderSize = 20;

// Message types used here (method and class combined, RFC 5389 section 6).
constexpr std::uint16_t kBindingRequest = 0x0001;
constexpr std::uint16_t kBindingResponse = 0x0101;
constexpr std::uint16_t kBindingErrorResponse = 0x0111;

// TURN methods (RFC 5766 section 13); a type is method | class.
constexpr std::uint16_t kAllocate = 0x0003;
constexpr std::uint16_t kRefresh = 0x0004;
constexpr std::uint16_t kSend = 0x0006;
constexpr std::uint16_t kData = 0x0007;
constexpr std::uint16_t kCreatePermission = 0x0008;
constexpr std::uint16_t kChannelBind = 0x0009;
constexpr std::uint16_t kClassIndication = 0x0010;
constexpr std::uint16_t kClassSuccess = 0x0100;
constexpr std::uint16_t kClassError = 0x0110;
constexpr std::uint16_t stun_method(std::uint16_t type) { return type & 0x3EEF; }
constexpr std::uint16_t stun_class(std::uint16_t type) { return type & 0x0110; }

// Attribute types (RFC 3489 section 11.2, RFC 5389 section 18.2, RFC 5780).
namespace attr {
constexpr std::uint16_t kMappedAddress = 0x0001;
constexpr std::uint16_t kChangeRequest = 0x0003;
constexpr std::uint16_t kSourceAddress = 0x0004;
constexpr std::uint16_t kChangedAddress = 0x0005;
constexpr std::uint16_t kUsername = 0x0006;
constexpr std::uint16_t kMessageIntegrity = 0x0008;
constexpr std::uint16_t kErrorCode = 0x0009;
constexpr std::uint16_t kChannelNumber = 0x000C;
constexpr std::uint16_t kLifetime = 0x000D;
constexpr std::uint16_t kXorPeerAddress = 0x0012;
constexpr std::uint16_t kData = 0x0013;
constexpr std::uint16_t kRealm = 0x0014;
constexpr std::uint16_t kNonce = 0x0015;
constexpr std::uint16_t kXorRelayedAddress = 0x0016;
constexpr std::uint16_t kRequestedTransport = 0x0019;
constexpr std::uint16_t kXorMappedAddress = 0x0020;
constexpr std::uint16_t kSoftware = 0x8022;
// The service's relay token (a string) in authenticated requests.
constexpr std::uint16_t kVembaAuth = 0x802B;
constexpr std::uint16_t kFingerprint = 0x8028;
constexpr std::uint16_t kOtherAddress = 0x802C;
}  // namespace attr

// CHANGE-REQUEST flags.
constexpr std::uint32_t kChangeIp = 0x04;
constexpr std::uint32_t kChangePort = 0x02;

// Decoding status (0 success).
enum class StunStatus {
    kOk = 0,
    kTooShort,        // fewer than 20 bytes, or the length field runs past them
    kNotStun,         // the two top bits of the type are set
    kBadLength,       // the length field is no multiple of 4 (RFC 5389 form)
    kBadAttribute,    // an attribute runs past the message
    kBadFingerprint,  // FINGERPRINT malformed, not last, or its CRC does not match
    kBadIntegrity,    // MESSAGE-INTEGRITY malformed or its HMAC does not match
    kNoIntegrity,     // a key was given but the message has no MESSAGE-INTEGRITY
};
const char* stun_status_text(StunStatus status);

// An address attribute's value: IPv4 (4 bytes) or IPv6 (16 bytes).
struct StunAddress {
    int family = 4;  // 4 or 6
    std::array<std::uint8_t, 16> bytes{};
    std::uint16_t port = 0;

    static StunAddress ipv4(std::uint32_t host_order_ip, std::uint16_t port);
    static StunAddress from_sockaddr(const sockaddr_in& address);
    // Host-order IPv4 address (0 for IPv6).
    std::uint32_t ipv4_host() const;
    sockaddr_in to_sockaddr() const;
    std::string to_string() const;  // "a.b.c.d:port" or "[v6]:port"
    bool operator==(const StunAddress& other) const;
};

struct StunAttribute {
    std::uint16_t type = 0;
    std::vector<std::uint8_t> value;  // without padding
};

class StunMessage {
  public:
    std::uint16_t type = kBindingRequest;
    // Bytes 4-19: the magic cookie and a 96-bit id (RFC 5389 form), or a
    // 128-bit id (classic form).
    std::array<std::uint8_t, 16> transaction_id{};
    std::vector<StunAttribute> attributes;
    // Set by decode: the message carried MESSAGE-INTEGRITY, and a FINGERPRINT
    // that matched. encode takes its own arguments for both.
    bool has_integrity = false;
    bool has_fingerprint = false;

    // A message with a fresh random id: with the magic cookie when `rfc5389`.
    static StunMessage make(std::uint16_t type, bool rfc5389);

    bool has_magic_cookie() const;
    const StunAttribute* find(std::uint16_t type) const;

    void add_raw(std::uint16_t type, std::vector<std::uint8_t> value);
    void add_string(std::uint16_t type, const std::string& text);
    // MAPPED-, SOURCE-, CHANGED-, OTHER-ADDRESS as given; XOR-MAPPED-ADDRESS
    // xored with the cookie and id.
    void add_address(std::uint16_t type, const StunAddress& address);
    void add_change_request(std::uint32_t flags);
    void add_error_code(int code, const std::string& reason);

    // Read back; empty when absent or malformed.
    std::optional<StunAddress> address(std::uint16_t type) const;
    std::optional<std::uint32_t> change_request() const;
    std::optional<int> error_code(std::string* reason = nullptr) const;
    std::optional<std::string> string(std::uint16_t type) const;
};

// Encodes the message; with a non-empty `integrity_key` adds
// MESSAGE-INTEGRITY (HMAC-SHA1), then with `fingerprint` adds FINGERPRINT.
// Values are padded to 4 bytes with zeros.
std::vector<std::uint8_t> encode(const StunMessage& message, const std::string& integrity_key = "",
                                 bool fingerprint = false);

// Decodes `size` bytes into `*out`. Attributes after MESSAGE-INTEGRITY other
// than FINGERPRINT are dropped (RFC 5389 section 15.4). A FINGERPRINT present
// is always checked; MESSAGE-INTEGRITY is checked when `integrity_key` is not
// empty (and then required).
StunStatus decode(const std::uint8_t* data, std::size_t size, StunMessage* out,
                  const std::string& integrity_key = "");

// The long-term credential key: MD5(username ":" realm ":" password), the
// password prepared with SASLprep first (RFC 5389 section 15.4; it is the
// OpaqueString profile of RFC 8489 for the passwords servers hand out). A
// password SASLprep refuses gives an empty key.
std::string long_term_key(const std::string& username, const std::string& realm,
                          const std::string& password);

// SASLprep (RFC 4013) for a stored string: unassigned code points, controls
// and the other prohibited characters are refused (empty result).
std::optional<std::string> saslprep(const std::string& text);

// The first attribute of `message` that a reader must understand (type below
// 0x8000, RFC 5389 section 15) and this stack does not know; none when every
// one is known.
std::optional<std::uint16_t> unknown_required_attribute(const StunMessage& message);

// Unguessable random bytes and values (OpenSSL's generator): transaction ids,
// ICE credentials and tie-breakers.
void stun_random_bytes(void* out, std::size_t size);
std::uint32_t stun_random();

}  // namespace stack::nat
