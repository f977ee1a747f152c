// The unzip helper (Base64 text of a zlib stream). Property: output stays
// within the limit, and what it unpacks packs and unpacks to the same text.
#include "client_core/common/util/packed_string.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zindrok::util;
    constexpr size_t kLimit = 1 << 20;
    const std::string packed(fuzz::AsText(data, size));
    std::string text;
    const bool ok = decode_and_unzip(packed, text, kLimit);
    FUZZ_CHECK(text.size() <= kLimit, "output beyond the limit: " + std::to_string(text.size()));
    if (!ok) return 0;
    std::string repacked;
    FUZZ_CHECK(zip_and_encode(text, repacked), "unpacked text does not pack");
    std::string again;
    FUZZ_CHECK(decode_and_unzip(repacked, again, kLimit) && again == text,
               "packed text does not unpack to the same text");
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    return 0;
}
