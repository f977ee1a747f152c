// What the symmetric-NAT traverser reads from the peer, each reader on the
// whole input:
//   - the mapped address of its message on the call's channel: read exactly
//     when the message has at least 6 bytes naming a nonzero port and a
//     nonzero IPv4 address, and the one those bytes give big-endian;
//   - the type of a probe packet: read exactly when its first two bytes are
//     DETECT, DETECT_RESPONSE or data, big-endian.
// Whatever either refuses logs a warning.
//
// Input: the message, which is also the probe packet.
#include <cstdint>
#include <string>

#include "client_core/common/network/buffer.h"
#include "client_core/common/network/symm_nat_traverser.h"
#include "fuzz/fuzz_support.h"

namespace {

using zindrok::network::buffer;
using zindrok::network::symm_nat_traverser;

void CheckMappedAddress(const uint8_t* data, size_t size) {
    const size_t warnings_before = fuzz::WarningsLogged();
    const auto mapped =
        symm_nat_traverser::read_mapped_address(buffer(reinterpret_cast<const char*>(data), size));
    const bool long_enough = size >= symm_nat_traverser::kMappedMessageSize;
    const uint16_t port = long_enough ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
    const uint32_t ip =
        long_enough ? static_cast<uint32_t>(data[2]) << 24 | data[3] << 16 | data[4] << 8 | data[5]
                    : 0;
    const bool usable = long_enough && port != 0 && ip != 0;
    FUZZ_CHECK(mapped.has_value() == usable,
               usable ? "a usable address refused" : "an unusable address read");
    if (mapped) {
        FUZZ_CHECK(mapped->ip == ip && mapped->port == port, "another address than the bytes'");
    } else {
        FUZZ_CHECK(fuzz::WarningsLogged() > warnings_before,
                   "an address refused without a warning");
    }
}

void CheckProbeType(const uint8_t* data, size_t size) {
    const size_t warnings_before = fuzz::WarningsLogged();
    const auto type =
        symm_nat_traverser::read_probe_type(buffer(reinterpret_cast<const char*>(data), size));
    const uint16_t sent = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 0;
    const bool known = size >= 2 && (sent == symm_nat_traverser::kDetect ||
                                     sent == symm_nat_traverser::kDetectResponse ||
                                     sent == symm_nat_traverser::kData);
    FUZZ_CHECK(type.has_value() == known,
               known ? "a known probe type refused" : "an unknown probe type read");
    if (type) {
        FUZZ_CHECK(*type == sent, "another probe type than the bytes'");
    } else {
        FUZZ_CHECK(fuzz::WarningsLogged() > warnings_before, "a probe refused without a warning");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (fuzz::QuietLogging(), true);
    (void)quiet;
    CheckMappedAddress(data, size);
    CheckProbeType(data, size);
    return 0;
}
