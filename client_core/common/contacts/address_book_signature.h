// The address-book signature: an order-independent fingerprint of the whole
// book. Each contact's CRC-32 is XORed into one of 64 buckets chosen by its
// top 6 bits; the low 24 bits of the buckets, most significant byte first,
// give 192 bytes, sent as 256 Base64 characters.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zindrok::contacts {

class AddressBookSignature {
  public:
    static constexpr int kBuckets = 64;
    static constexpr int kBytes = kBuckets * 3;

    // Folds one contact in, unless its names are empty or blank, or a name
    // starts with '#' or '*'. Returns whether it was folded.
    bool fold(const std::string& first_name, const std::string& last_name, uint32_t crc);
    // The Base64 text of the buckets (256 characters); clears the buckets.
    std::string finish();
    void clear() { buckets_.fill(0); }

  private:
    std::array<uint32_t, kBuckets> buckets_{};
};

}  // namespace zindrok::contacts
