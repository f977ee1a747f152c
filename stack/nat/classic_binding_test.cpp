#include "stack/nat/classic_binding.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "client_base/pr/random.h"
#include "stack/nat/rfc5769_test_support.h"
#include "stack/net/status.h"

namespace stack::nat {
namespace {

const std::string kId = "0123456789abcdef";

std::vector<std::uint8_t> response(std::uint16_t type, std::uint16_t length,
                                   const std::vector<std::uint8_t>& attributes) {
    std::vector<std::uint8_t> out(20 + attributes.size());
    out[0] = static_cast<std::uint8_t>(type >> 8);
    out[1] = static_cast<std::uint8_t>(type);
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    std::copy(kId.begin(), kId.end(), out.begin() + 4);
    std::copy(attributes.begin(), attributes.end(), out.begin() + 20);
    return out;
}

// MAPPED-ADDRESS 192.0.2.7:4660
const std::vector<std::uint8_t> kMapped = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01,
                                           0x12, 0x34, 0xC0, 0x00, 0x02, 0x07};
// SOURCE-ADDRESS 10.0.0.1:3478
const std::vector<std::uint8_t> kSource = {0x00, 0x04, 0x00, 0x08, 0x00, 0x01,
                                           0x0D, 0x96, 0x0A, 0x00, 0x00, 0x01};

std::vector<std::uint8_t> join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ClassicBindingTest, RequestIsTypeLengthAndId) {
    std::uint8_t out[kClassicRequestSize];
    ASSERT_EQ(zindrok_build_binding_request(out, kId + "ignored"), 20);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x01);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3], 0x00);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 4), 16), kId);
}

TEST(ClassicBindingTest, ParserTable) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> packet;
        bool accepted;
    };
    const auto two = join(kSource, kMapped);
    const auto whole = response(0x0101, 0, {});
    const auto claimed = response(0x0101, 200, kMapped);
    const std::vector<Case> cases = {
        {"19 bytes", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 19), false},
        {"header only", response(0x0101, 0, {}), false},
        {"error response 0x0111", response(0x0111, 12, kMapped), false},
        {"request type", response(0x0001, 12, kMapped), false},
        {"MAPPED-ADDRESS alone, length 12", response(0x0101, 12, kMapped), true},
        {"SOURCE-ADDRESS first", response(0x0101, 24, two), true},
        {"no MAPPED-ADDRESS", response(0x0101, 12, kSource), false},
        // The length field claims more than arrived: only the bytes present count.
        {"length beyond the packet, attribute whole", response(0x0101, 200, kMapped), true},
        {"length beyond the packet, attribute cut",
         std::vector<std::uint8_t>(claimed.begin(), claimed.end() - 1), false},
        // The length field bounds the search even when more bytes arrived.
        {"length field shorter than the attribute", response(0x0101, 8, kMapped), false},
        {"attribute length too small",
         response(0x0101, 12, {0x00, 0x01, 0x00, 0x04, 0x00, 0x01, 0x12, 0x34, 0xC0, 0, 2, 7}),
         false},
        {"walk past the end", response(0x0101, 8, {0x00, 0x04, 0xFF, 0xF0, 0, 0, 0, 0}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = "unchanged";
        std::uint16_t port = 1;
        std::uint32_t address = 2;
        // Copy into an exactly sized heap block so that ASan sees any read past it.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.packet.size() + 1]);
        std::copy(c.packet.begin(), c.packet.end(), exact.get());
        const bool ok =
            zindrok_parse_binding_response(exact.get(), c.packet.size(), &id, &port, &address);
        EXPECT_EQ(ok, c.accepted);
        if (ok) {
            EXPECT_EQ(id, kId);
            EXPECT_EQ(port, 0x1234);
            EXPECT_EQ(address, 0xC0000207u);
        } else {
            EXPECT_EQ(id, "unchanged");
            EXPECT_EQ(port, 1);
            EXPECT_EQ(address, 2u);
        }
    }
}

// RFC 5769's responses carry XOR-MAPPED-ADDRESS only: not a classic answer.
TEST(ClassicBindingTest, XorOnlyResponsesAreRefused) {
    for (const auto* vector : {&rfc5769::kIpv4Response, &rfc5769::kIpv6Response}) {
        std::string id;
        std::uint16_t port = 0;
        std::uint32_t address = 0;
        EXPECT_FALSE(
            zindrok_parse_binding_response(vector->data(), vector->size(), &id, &port, &address));
    }
}

TEST(ClassicBindingTest, HostAddressNeedsOneDistinctAddress) {
    EXPECT_EQ(host_ipv4_of({}), 0u);
    EXPECT_EQ(host_ipv4_of({0x0A000001}), 0x0A000001u);
    EXPECT_EQ(host_ipv4_of({0x0A000001, 0x0A000001}), 0x0A000001u);
    EXPECT_EQ(host_ipv4_of({0x0A000001, 0x0A000002}), 0u);
    // Only the first 8 are looked at.
    std::vector<std::uint32_t> nine(8, 0x0A000001);
    nine.push_back(0x0A000009);
    EXPECT_EQ(host_ipv4_of(nine), 0x0A000001u);
}

TEST(ClassicBindingTest, BindInRangeDrawsPortsInTheRange) {
    for (int i = 0; i < 20; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(zindrok_bind_in_range(fd, any, 42000, 42010), 0);
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size), 0);
        EXPECT_GE(ntohs(bound.sin_port), 42000);
        EXPECT_LT(ntohs(bound.sin_port), 42010);
        close(fd);
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    EXPECT_NE(zindrok_bind_in_range(fd, any, 5, 5), 0);  // empty range
    close(fd);
}

// The port comes from the thread's runtime generator: the first draw after
// seed 1 is 41 << 16 | 18467. A port that stays taken fails all 20 draws with
// the bind's own error.
TEST(ClassicBindingTest, BindInRangeUsesTheRuntimeDrawAndReportsTheLastError) {
    zindrok::pr::srand(1);
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(zindrok_bind_in_range(fd, loopback, 42000, 65000), 0);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size), 0);
    const std::uint16_t port = ntohs(bound.sin_port);
    EXPECT_EQ(port, 42000 + ((41u << 16) | 18467u) % 23000);

    const int second = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(zindrok_bind_in_range(second, loopback, port, port + 1),
              net::status_from_errno(EADDRINUSE));
    close(second);
    close(fd);
}

}  // namespace
}  // namespace stack::nat
