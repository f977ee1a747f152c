#include "stack/media/rtp.h"

#include <gtest/gtest.h>

#include <vector>

#include "stack/media/status.h"

namespace stack::media {
namespace {

TEST(Rtp, HeaderRoundTrip) {
    RtpHeader h;
    h.marker = true;
    h.payload_type = 98;
    h.sequence = 0xFFFE;
    h.timestamp = 0xDEADBEEF;
    h.ssrc = 0x01020304;
    std::vector<uint8_t> packet(12 + 3, 7);
    write_rtp_header(h, packet.data());
    // RFC 3550 5.1: version 2, no padding, extension or CSRC.
    EXPECT_EQ(packet[0], 0x80);
    EXPECT_EQ(packet[1], 0x80 | 98);
    RtpHeader back;
    const uint8_t* payload;
    size_t size;
    ASSERT_EQ(parse_rtp(packet.data(), packet.size(), &back, &payload, &size), kOk);
    EXPECT_EQ(back.sequence, h.sequence);
    EXPECT_EQ(back.timestamp, h.timestamp);
    EXPECT_EQ(back.ssrc, h.ssrc);
    EXPECT_TRUE(back.marker);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(payload, packet.data() + 12);
}

TEST(Rtp, ParsingIsBounded) {
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        int status;
        size_t payload_offset, payload_size;
    } cases[] = {
        {"short", {0x80, 97, 0, 1, 0, 0, 0, 1, 0, 0, 0}, kBadPacket, 0, 0},
        {"version 1", {0x40, 97, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 9}, kBadPacket, 0, 0},
        {"two CSRCs",
         {0x82, 97, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 9},
         kOk,
         20,
         1},
        {"CSRCs past the end",
         {0x8F, 97, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 9, 9, 9},
         kBadPacket,
         0,
         0},
        {"extension",
         {0x90, 97, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xBE, 0xDE, 0, 1, 5, 5, 5, 5, 9},
         kOk,
         20,
         1},
        {"extension past the end",
         {0x90, 97, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0xBE, 0xDE, 0, 2, 5, 5, 5, 5},
         kBadPacket,
         0,
         0},
        {"padding", {0xA0, 97, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 9, 0, 2}, kOk, 12, 2},
        {"padding of 0", {0xA0, 97, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 0}, kBadPacket, 0, 0},
        {"padding past the header",
         {0xA0, 97, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 9, 9},
         kBadPacket,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpHeader h;
        const uint8_t* payload = nullptr;
        size_t size = 0;
        EXPECT_EQ(parse_rtp(c.packet.data(), c.packet.size(), &h, &payload, &size), c.status);
        if (c.status == kOk) {
            EXPECT_EQ(payload - c.packet.data(), static_cast<ptrdiff_t>(c.payload_offset));
            EXPECT_EQ(size, c.payload_size);
        }
    }
}

TEST(Rtp, SenderReport) {
    uint8_t sr[kRtcpSenderReportSize];
    write_rtcp_sender_report(0x11223344, 1600, 250, 9000, 1000, sr);
    EXPECT_EQ(sr[0], 0x80);
    EXPECT_EQ(sr[1], 200);
    EXPECT_EQ(sr[3], 6);  // length in words minus one
    // 1970-01-01 00:00:01 is NTP second 2208988801.
    EXPECT_EQ((uint32_t{sr[8]} << 24 | uint32_t{sr[9]} << 16 | uint32_t{sr[10]} << 8 | sr[11]),
              2208988801u);
}

}  // namespace
}  // namespace stack::media
