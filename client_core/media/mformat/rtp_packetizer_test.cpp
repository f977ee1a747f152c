#include "client_core/media/mformat/rtp_packetizer.h"

#include <gtest/gtest.h>

#include <vector>

#include "client_core/media/mformat/rtp_header.h"

namespace zindrok::mformat {
namespace {

std::vector<uint8_t> nalUnit(uint8_t header, size_t length) {
    std::vector<uint8_t> nal(length);
    nal[0] = header;
    for (size_t i = 1; i < length; ++i) nal[i] = static_cast<uint8_t>(i * 7);
    return nal;
}

RTPHeader headerOf(const RTPPacketizer::Packet& packet) {
    return RTPHeader(const_cast<uint8_t*>(packet.rtpHeader));
}

TEST(RTPPacketizerTest, CutsUnitsBySizeAndWritesNri) {
    struct Case {
        const char* what;
        uint8_t header;
        size_t length;
        std::vector<std::vector<uint8_t>> payloadHeaders;  // per packet
        std::vector<size_t> payloadLengths;                // header bytes included
    };
    const Case cases[] = {
        {"largest single packet", 0x41, 1388, {{0x41}}, {1388}},
        {"one byte more: two fragments", 0x41, 1389, {{0x5C, 0x81}, {0x5C, 0x41}}, {1388, 4}},
        {"IDR of 3000 bytes",
         0x65,
         3000,
         {{0x7C, 0x85}, {0x7C, 0x05}, {0x7C, 0x45}},
         {1388, 1388, 229}},
        {"SEI without importance", 0x66, 20, {{0x06}}, {20}},
        {"forbidden bit dropped", 0xE1, 10, {{0x41}}, {10}},
        {"B slice partition", 0x03, 10, {{0x23}}, {10}},
        {"SPS", 0x27, 10, {{0x67}}, {10}},
        {"unit type 9", 0x69, 2, {{0x09}}, {2}},
    };
    for (const Case& c : cases) {
        for (const bool lastOfPicture : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (lastOfPicture ? ", ends its picture" : ""));
            RTPPacketizer packetizer;
            const std::vector<uint8_t> nal = nalUnit(c.header, c.length);
            const RTPPacketizer::Packet* packets = nullptr;
            const int count =
                packetizer.convert(nal.data(), nal.size(), 1000, lastOfPicture, &packets);
            ASSERT_EQ(count, static_cast<int>(c.payloadHeaders.size()));
            size_t offset = 1;  // the unit's bytes after its own header byte
            for (int i = 0; i < count; ++i) {
                const RTPPacketizer::Packet& packet = packets[i];
                EXPECT_EQ(std::vector<uint8_t>(packet.payloadHeader,
                                               packet.payloadHeader + packet.payloadHeaderLength),
                          c.payloadHeaders[i]);
                EXPECT_EQ(packet.payloadHeaderLength + packet.payloadLength, c.payloadLengths[i]);
                EXPECT_LE(packet.size(), 1400u);
                EXPECT_EQ(packet.payload, nal.data() + offset) << "points into the unit";
                offset += packet.payloadLength;
                RTPHeader header = headerOf(packet);
                EXPECT_EQ(packet.rtpHeader[0], 0x80);
                EXPECT_EQ(header.getPayloadType(), 96);
                EXPECT_EQ(header.getMarker(), lastOfPicture && i == count - 1)
                    << "marker only on the picture's last packet";
                EXPECT_EQ(header.getSequenceNumber(), i + 1);
                EXPECT_EQ(header.getTimestamp(), 90000u);
            }
            EXPECT_EQ(offset, c.length) << "every byte sent once";
        }
    }
}

TEST(RTPPacketizerTest, TimestampsFollowTheMillisecondsAndSsrcIsWritten) {
    RTPPacketizer packetizer;
    packetizer.setSsrc(18467);
    const std::vector<uint8_t> nal = nalUnit(0x41, 50);
    const RTPPacketizer::Packet* packets = nullptr;
    const uint32_t base = 1765500000u;  // milliseconds, as the low 32 bits of a 1970 time
    ASSERT_EQ(packetizer.convert(nal.data(), nal.size(), base, true, &packets), 1);
    const uint32_t first = headerOf(packets[0]).getTimestamp();
    EXPECT_EQ(first, static_cast<uint32_t>(base * 90u)) << "90 kHz modulo 2^32";
    EXPECT_EQ(headerOf(packets[0]).getSsrc(), 18467u);
    packetizer.setSsrc(41);
    ASSERT_EQ(packetizer.convert(nal.data(), nal.size(), base + 40, true, &packets), 1);
    EXPECT_EQ(headerOf(packets[0]).getTimestamp() - first, 3600u) << "frames 40 ms apart";
    EXPECT_EQ(headerOf(packets[0]).getSsrc(), 41u);
    EXPECT_EQ(headerOf(packets[0]).getSequenceNumber(), 2);
}

TEST(RTPPacketizerTest, RefusesTooShortAndTooLongUnits) {
    RTPPacketizer packetizer;
    const RTPPacketizer::Packet* packets = nullptr;
    const std::vector<uint8_t> tiny = nalUnit(0x41, 1);
    EXPECT_EQ(packetizer.convert(tiny.data(), tiny.size(), 0, true, &packets), -1);
    const std::vector<uint8_t> largest = nalUnit(0x65, 1 + 100 * 1386);
    EXPECT_EQ(packetizer.convert(largest.data(), largest.size(), 0, true, &packets), 100);
    const std::vector<uint8_t> tooLarge = nalUnit(0x65, 2 + 100 * 1386);
    EXPECT_EQ(packetizer.convert(tooLarge.data(), tooLarge.size(), 0, true, &packets), -1);
    const std::vector<uint8_t> next = nalUnit(0x41, 10);
    ASSERT_EQ(packetizer.convert(next.data(), next.size(), 0, true, &packets), 1);
    EXPECT_EQ(headerOf(packets[0]).getSequenceNumber(), 101)
        << "refused units use no sequence numbers";
}

}  // namespace
}  // namespace zindrok::mformat
