// Test helper: writes H.264 syntax elements and wraps them as NAL units
// (with emulation prevention), so tests can build exact headers by hand.
#pragma once

#include <cstdint>
#include <vector>

namespace vcodec {

class TestBitWriter {
  public:
    TestBitWriter& u(int n, uint32_t v) {
        for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
        return *this;
    }
    TestBitWriter& ue(uint32_t v) {
        const uint64_t x = uint64_t{v} + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        u(len, 0);
        for (int i = len; i >= 0; --i) bit(static_cast<int>((x >> i) & 1));
        return *this;
    }
    TestBitWriter& se(int32_t v) {
        return ue(v > 0 ? 2 * static_cast<uint32_t>(v) - 1 : 2 * static_cast<uint32_t>(-v));
    }
    // Zero bits up to the next byte boundary (pcm_alignment_zero_bit).
    TestBitWriter& align_zero() {
        while (bits_ % 8) bit(0);
        return *this;
    }
    TestBitWriter& trailing() {
        bit(1);
        while (bits_ % 8) bit(0);
        return *this;
    }
    // The NAL unit: header byte, then the RBSP with emulation prevention.
    std::vector<uint8_t> nal(int nal_ref_idc, int type) const {
        std::vector<uint8_t> out = {static_cast<uint8_t>((nal_ref_idc << 5) | type)};
        int zeros = 0;
        for (uint8_t b : bytes_) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }
    const std::vector<uint8_t>& rbsp() const { return bytes_; }

  private:
    void bit(int b) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
        ++bits_;
    }
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

}  // namespace vcodec
