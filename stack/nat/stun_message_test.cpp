// The codec against the RFC 5769 test vectors, and malformed messages.
#include "stack/nat/stun_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stack/nat/rfc5769_test_support.h"

namespace stack::nat {
namespace {

using namespace rfc5769;

struct Vector {
    const char* name;
    const std::vector<std::uint8_t>* bytes;
    std::string key;
    bool fingerprint;
};

std::vector<Vector> vectors() {
    return {{"2.1 request", &kRequest, kShortTermPassword, true},
            {"2.2 IPv4 response", &kIpv4Response, kShortTermPassword, true},
            {"2.3 IPv6 response", &kIpv6Response, kShortTermPassword, true},
            {"2.4 long-term request", &kLongTermRequest,
             long_term_key(kLongTermUser, "example.org", "TheMatrIX"), false}};
}

TEST(StunMessageTest, Rfc5769VectorsDecodeWithIntegrityAndFingerprint) {
    for (const Vector& v : vectors()) {
        SCOPED_TRACE(v.name);
        StunMessage m;
        ASSERT_EQ(decode(v.bytes->data(), v.bytes->size(), &m, v.key), StunStatus::kOk);
        EXPECT_TRUE(m.has_magic_cookie());
        EXPECT_TRUE(m.has_integrity);
        EXPECT_EQ(m.has_fingerprint, v.fingerprint);
    }
    StunMessage request;
    ASSERT_EQ(decode(kRequest.data(), kRequest.size(), &request, kShortTermPassword),
              StunStatus::kOk);
    EXPECT_EQ(request.type, kBindingRequest);
    EXPECT_EQ(request.string(attr::kSoftware), "STUN test client");
    EXPECT_EQ(request.string(attr::kUsername), "evtj:h6vY");

    StunMessage v4;
    ASSERT_EQ(decode(kIpv4Response.data(), kIpv4Response.size(), &v4, kShortTermPassword),
              StunStatus::kOk);
    EXPECT_EQ(v4.type, kBindingResponse);
    EXPECT_EQ(v4.string(attr::kSoftware), "test vector");
    ASSERT_TRUE(v4.address(attr::kXorMappedAddress));
    EXPECT_EQ(v4.address(attr::kXorMappedAddress)->to_string(), "192.0.2.1:32853");

    StunMessage v6;
    ASSERT_EQ(decode(kIpv6Response.data(), kIpv6Response.size(), &v6, kShortTermPassword),
              StunStatus::kOk);
    ASSERT_TRUE(v6.address(attr::kXorMappedAddress));
    EXPECT_EQ(v6.address(attr::kXorMappedAddress)->to_string(),
              "[2001:db8:1234:5678:11:2233:4455:6677]:32853");

    StunMessage lt;
    const std::string lt_key = long_term_key(kLongTermUser, "example.org", "TheMatrIX");
    ASSERT_EQ(decode(kLongTermRequest.data(), kLongTermRequest.size(), &lt, lt_key),
              StunStatus::kOk);
    EXPECT_EQ(lt.string(attr::kUsername), kLongTermUser);
    EXPECT_EQ(lt.string(0x0014), "example.org");
    EXPECT_EQ(lt.string(0x0015), "f//499k954d6OL34oL9FSTvy64sA");
}

TEST(StunMessageTest, EveryFlippedBitFailsTheVectors) {
    for (const Vector& v : vectors()) {
        SCOPED_TRACE(v.name);
        for (std::size_t bit = 0; bit < v.bytes->size() * 8; ++bit) {
            std::vector<std::uint8_t> bad = *v.bytes;
            bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            StunMessage m;
            const StunStatus status = decode(bad.data(), bad.size(), &m, v.key);
            // A flip in FINGERPRINT's own type turns it into an ignored
            // attribute: the message then simply carries no fingerprint.
            const bool lost_fingerprint =
                v.fingerprint && status == StunStatus::kOk && !m.has_fingerprint;
            EXPECT_TRUE(status != StunStatus::kOk || lost_fingerprint) << "bit " << bit;
        }
    }
}

TEST(StunMessageTest, VectorsReencodeToMessagesThatVerifyAndDecodeAlike) {
    for (const Vector& v : vectors()) {
        SCOPED_TRACE(v.name);
        StunMessage first;
        ASSERT_EQ(decode(v.bytes->data(), v.bytes->size(), &first, v.key), StunStatus::kOk);
        const std::vector<std::uint8_t> again = encode(first, v.key, v.fingerprint);
        EXPECT_EQ(again.size(), v.bytes->size());
        StunMessage second;
        ASSERT_EQ(decode(again.data(), again.size(), &second, v.key), StunStatus::kOk);
        EXPECT_EQ(second.has_fingerprint, v.fingerprint);
        EXPECT_EQ(second.type, first.type);
        EXPECT_EQ(second.transaction_id, first.transaction_id);
        ASSERT_EQ(second.attributes.size(), first.attributes.size());
        for (std::size_t i = 0; i < first.attributes.size(); ++i) {
            EXPECT_EQ(second.attributes[i].type, first.attributes[i].type);
            EXPECT_EQ(second.attributes[i].value, first.attributes[i].value);
        }
        // The wrong key fails the integrity check.
        EXPECT_EQ(decode(again.data(), again.size(), nullptr, "wrong"), StunStatus::kBadIntegrity);
    }
}

TEST(StunMessageTest, ClassicAttributesRoundTrip) {
    StunMessage m = StunMessage::make(kBindingResponse, false);
    EXPECT_FALSE(m.has_magic_cookie());  // bytes 4-7 random (could match: 1 in 2^32)
    m.add_address(attr::kMappedAddress, StunAddress::ipv4(0xC0000201, 4000));
    m.add_address(attr::kSourceAddress, StunAddress::ipv4(0x7F000001, 3478));
    m.add_address(attr::kChangedAddress, StunAddress::ipv4(0x7F000002, 3479));
    m.add_address(attr::kXorMappedAddress, StunAddress::ipv4(0xC0000201, 4000));
    m.add_change_request(kChangeIp | kChangePort);
    m.add_error_code(420, "Unknown Attribute");
    const std::vector<std::uint8_t> bytes = encode(m);
    StunMessage back;
    ASSERT_EQ(decode(bytes.data(), bytes.size(), &back), StunStatus::kOk);
    EXPECT_EQ(back.address(attr::kMappedAddress)->to_string(), "192.0.2.1:4000");
    EXPECT_EQ(back.address(attr::kSourceAddress)->to_string(), "127.0.0.1:3478");
    EXPECT_EQ(back.address(attr::kChangedAddress)->to_string(), "127.0.0.2:3479");
    EXPECT_EQ(back.address(attr::kXorMappedAddress)->to_string(), "192.0.2.1:4000");
    EXPECT_EQ(back.change_request(), kChangeIp | kChangePort);
    std::string reason;
    EXPECT_EQ(back.error_code(&reason), 420);
    EXPECT_EQ(reason, "Unknown Attribute");
    EXPECT_FALSE(back.address(attr::kOtherAddress));
}

TEST(StunMessageTest, MalformedInputIsRefused) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        StunStatus status;
    };
    const std::vector<Case> cases = {
        {"empty", {}, StunStatus::kTooShort},
        {"19 bytes", std::vector<std::uint8_t>(19, 0), StunStatus::kTooShort},
        {"top bits set", hex("c001 0000 2112a442 000000000000000000000000"), StunStatus::kNotStun},
        {"length past the bytes", hex("0001 0008 2112a442 000000000000000000000000 0001 0008"),
         StunStatus::kTooShort},
        {"length not a multiple of 4", hex("0001 0002 2112a442 000000000000000000000000 0000"),
         StunStatus::kBadLength},
        {"attribute past the end",
         hex("0001 0008 2112a442 000000000000000000000000 0001 0010 00010000"),
         StunStatus::kBadAttribute},
        {"fingerprint not last",
         hex("0001 000c 2112a442 000000000000000000000000 8028 0004 00000000 0001 0000"),
         StunStatus::kBadFingerprint},
        {"short integrity", hex("0001 0008 2112a442 000000000000000000000000 0008 0004 00000000"),
         StunStatus::kBadIntegrity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StunMessage m;
        EXPECT_EQ(decode(c.bytes.data(), c.bytes.size(), &m), c.status);
    }
    // A key asked for but no MESSAGE-INTEGRITY present.
    const auto plain = encode(StunMessage::make(kBindingRequest, true));
    EXPECT_EQ(decode(plain.data(), plain.size(), nullptr, "key"), StunStatus::kNoIntegrity);
}

}  // namespace
}  // namespace stack::nat
