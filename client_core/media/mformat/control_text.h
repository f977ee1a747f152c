// The in-band control texts of the video pipelines: "%s %u %u" with its zero
// byte, sent three times on the call's channel ("ChannelChange" on type 130
// from the sender, "PacketLoss" on type 131 from the receiver).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zindrok::mformat {

inline constexpr uint8_t kChannelChangePacketType = 130;
inline constexpr uint8_t kPacketLossPacketType = 131;
inline constexpr int kControlTextCopies = 3;
inline constexpr char kChannelChangeKeyword[] = "ChannelChange";
inline constexpr char kPacketLossKeyword[] = "PacketLoss";

// The payload: the text and its terminating zero byte.
std::vector<uint8_t> formatControlText(const char* keyword, uint32_t first, uint32_t second);

// Reads a received payload as text within its length. True when it begins
// with `keyword` (only that many characters are compared, so a longer first
// word still matches) and two numbers follow the first word.
bool parseControlText(const uint8_t* data, size_t length, const char* keyword, uint32_t* first,
                      uint32_t* second);

// The payload as printable text for logs (cut at its zero byte).
std::string controlTextForLog(const uint8_t* data, size_t length);

}  // namespace zindrok::mformat
