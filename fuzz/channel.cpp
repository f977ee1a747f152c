// The call channel's packets as the peer sends them: plain typed packets and
// the envelopes of redundant sends. Properties: a packet that opens closes
// again to the same bytes (type byte, or envelope head, then the payload);
// an envelope id is delivered once within the next 100 distinct ids, and an
// id not seen for 200 distinct ids is delivered again.
//
// Input: packets separated by 0xFF 0xFE pairs (an envelope starts with 0xFF).
#include "client_core/common/network/channel.h"

#include <deque>
#include <string>

#include "fuzz/fuzz_support.h"

namespace {

using zindrok::network::buffer;
using zindrok::network::channel;

std::vector<std::string_view> Packets(std::string_view data) {
    std::vector<std::string_view> packets;
    for (;;) {
        const size_t cut = data.find("\xFF\xFE");
        packets.push_back(data.substr(0, cut));
        if (cut == std::string_view::npos) return packets;
        data.remove_prefix(cut + 2);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zindrok::network::envelope_filter filter;
    // The distinct ids delivered, newest last.
    std::deque<uint16_t> delivered;
    for (std::string_view bytes : Packets(fuzz::AsText(data, size))) {
        const buffer packet(bytes.data(), bytes.size());
        zindrok::network::opened_packet opened;
        if (!zindrok::network::open_packet(packet, &opened)) {
            FUZZ_CHECK(
                bytes.empty() || (uint8_t(bytes[0]) == channel::kEnvelopeType && bytes.size() < 4),
                "a packet refused");
            continue;
        }
        std::string closed;
        if (opened.envelope_id) {
            closed = {char(channel::kEnvelopeType), char(opened.type),
                      char(*opened.envelope_id >> 8), char(*opened.envelope_id & 0xFF)};
        } else {
            closed = {char(opened.type)};
        }
        closed.append(opened.payload.data() == nullptr ? "" : opened.payload.data(),
                      opened.payload.size());
        FUZZ_CHECK(closed == bytes, "the packet closes to other bytes");
        if (!opened.envelope_id) continue;
        const uint16_t id = *opened.envelope_id;
        size_t age = 0;  // distinct ids delivered since this one, or more than all
        bool seen = false;
        for (auto it = delivered.rbegin(); it != delivered.rend(); ++it, ++age) {
            if (*it == id) {
                seen = true;
                break;
            }
        }
        const bool first = filter.first_time(id);
        if (seen && age < channel::kDuplicateGeneration)
            FUZZ_CHECK(!first, "a copy delivered again " + std::to_string(age) + " ids later");
        if (!seen || age >= 2 * channel::kDuplicateGeneration)
            FUZZ_CHECK(first, "a fresh id refused");
        if (first) {
            delivered.push_back(id);
            if (delivered.size() > 4 * channel::kDuplicateGeneration) delivered.pop_front();
        }
    }
    return 0;
}
