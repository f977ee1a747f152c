// The peer's mapped address, as the symmetric-NAT traverser reads it from the
// call's channel. Properties: an address is read exactly when the message has
// at least 6 bytes naming a nonzero port and a nonzero IPv4 address, and it is
// the one those bytes give big-endian; a message refused logs a warning.
//
// Input: the message.
#include <cstdint>
#include <string>

#include "client_core/common/network/buffer.h"
#include "client_core/common/network/symm_nat_traverser.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zindrok::network::symm_nat_traverser;
    static const bool quiet = (fuzz::QuietLogging(), true);
    (void)quiet;
    const size_t warnings_before = fuzz::WarningsLogged();
    const auto mapped = symm_nat_traverser::read_mapped_address(
        zindrok::network::buffer(reinterpret_cast<const char*>(data), size));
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
        FUZZ_CHECK(fuzz::WarningsLogged() > warnings_before, "refused without a warning");
    }
    return 0;
}
