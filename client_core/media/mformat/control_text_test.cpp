#include "client_core/media/mformat/control_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zindrok::mformat {
namespace {

std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(ControlTextTest, FormatsTextWithItsZeroByte) {
    const std::vector<uint8_t> packetLoss = formatControlText(kPacketLossKeyword, 1, 3000);
    EXPECT_EQ(packetLoss.size(), 18u);
    EXPECT_EQ(std::string(packetLoss.begin(), packetLoss.end() - 1), "PacketLoss 1 3000");
    EXPECT_EQ(packetLoss.back(), 0);
    const std::vector<uint8_t> change = formatControlText(kChannelChangeKeyword, 41, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(change.data())), "ChannelChange 41 1");
}

TEST(ControlTextTest, ParsesWithinTheLength) {
    struct Case {
        std::vector<uint8_t> payload;
        const char* keyword;
        bool accepted;
        uint32_t first, second;
    };
    std::vector<uint8_t> unterminated = bytes("PacketLoss 7 90000");
    std::vector<uint8_t> cut = bytes("PacketLoss 7 90000");
    cut.resize(12);  // "PacketLoss 7"
    const Case cases[] = {
        {formatControlText(kPacketLossKeyword, 7, 90000), kPacketLossKeyword, true, 7, 90000},
        {unterminated, kPacketLossKeyword, true, 7, 90000},
        {cut, kPacketLossKeyword, false, 0, 0},
        {bytes("PacketLossXYZ 4 5"), kPacketLossKeyword, true, 4, 5},
        {bytes("ChannelChanged 41 2"), kChannelChangeKeyword, true, 41, 2},
        {bytes("PacketLoss"), kPacketLossKeyword, false, 0, 0},
        {bytes("PacketLoss x 5"), kPacketLossKeyword, false, 0, 0},
        {bytes("PacketLoss 99999999999 5"), kPacketLossKeyword, false, 0, 0},
        {bytes("Packet 1 2"), kPacketLossKeyword, false, 0, 0},
        {bytes("ChannelChange 41 1"), kPacketLossKeyword, false, 0, 0},
        {{}, kPacketLossKeyword, false, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t first = 0, second = 0;
        EXPECT_EQ(parseControlText(c.payload.data(), c.payload.size(), c.keyword, &first, &second),
                  c.accepted)
            << controlTextForLog(c.payload.data(), c.payload.size());
        if (c.accepted) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(second, c.second);
        }
    }
}

TEST(ControlTextTest, LongFirstWordIsSkippedWhateverItsLength) {
    std::string text = "PacketLoss" + std::string(5000, 'A') + " 3 4";
    uint32_t first = 0, second = 0;
    EXPECT_TRUE(parseControlText(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                 kPacketLossKeyword, &first, &second));
    EXPECT_EQ(first, 3u);
    EXPECT_EQ(second, 4u);
}

}  // namespace
}  // namespace zindrok::mformat
