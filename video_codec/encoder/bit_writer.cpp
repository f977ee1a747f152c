#include "video_codec/encoder/bit_writer.h"

namespace vcodec {

namespace {

uint32_t se_code(int32_t v) {
    return v > 0 ? 2 * static_cast<uint32_t>(v) - 1 : 2 * (0u - static_cast<uint32_t>(v));
}

void emit_byte(enc_bit_writer* bw, uint8_t b) {
    if (bw->zero_count >= 2 && b <= 3) {
        if (bw->cur < bw->end)
            *bw->cur++ = 3;
        else
            bw->overflow = 1;
        bw->zero_count = 0;
    }
    bw->zero_count = b == 0 ? bw->zero_count + 1 : 0;
    if (bw->cur < bw->end)
        *bw->cur++ = b;
    else
        bw->overflow = 1;
}

void flush_full_bytes(enc_bit_writer* bw) {
    while (bw->free_bits <= 24) {
        emit_byte(bw, static_cast<uint8_t>(bw->acc >> 24));
        bw->acc <<= 8;
        bw->free_bits += 8;
    }
}

}  // namespace

void bw_init(enc_bit_writer* bw, uint8_t* buffer, int32_t capacity) {
    bw->start = buffer;
    bw->cur = buffer;
    bw->end = buffer + (capacity > 0 ? capacity : 0);
    bw->acc = 0;
    bw->free_bits = 32;
    bw->zero_count = 0;
    bw->overflow = 0;
}

void bw_put(enc_bit_writer* bw, int n, uint32_t v) {
    if (n <= 0) return;
    if (n > 24) return bw_put_long(bw, n, v);
    bw->free_bits -= n;
    bw->acc |= (v & ((1u << n) - 1)) << bw->free_bits;
    flush_full_bytes(bw);
}

void bw_put_long(enc_bit_writer* bw, int n, uint32_t v) {
    if (n > 32) n = 32;
    while (n > 24) {
        const int high = n - 24;  // the top part first, then 24 bits
        bw_put(bw, high, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 24));
        n = 24;
    }
    bw_put(bw, n, v);
}

void bw_put32(enc_bit_writer* bw, uint32_t v) {
    bw_put(bw, 16, v >> 16);
    bw_put(bw, 16, v & 0xFFFF);
}

int bw_ue_length(uint32_t v) {
    const uint64_t x = uint64_t{v} + 1;
    int bits = 0;
    while ((x >> bits) > 1) ++bits;
    return 2 * bits + 1;
}

int bw_se_length(int32_t v) { return bw_ue_length(se_code(v)); }

void bw_ue(enc_bit_writer* bw, uint32_t v) {
    const uint64_t x = uint64_t{v} + 1;
    int bits = 0;
    while ((x >> bits) > 1) ++bits;
    for (int zeros = bits; zeros > 0; zeros -= 24) bw_put(bw, zeros > 24 ? 24 : zeros, 0);
    // The binary number x in bits + 1 bits, high part first.
    int n = bits + 1;
    while (n > 24) {
        const int part = n - 24 > 24 ? 24 : n - 24;
        bw_put(bw, part, static_cast<uint32_t>(x >> (n - part)));
        n -= part;
    }
    bw_put(bw, n, static_cast<uint32_t>(x));
}

void bw_se(enc_bit_writer* bw, int32_t v) { bw_ue(bw, se_code(v)); }

void bw_put_run(enc_bit_writer* bw, uint32_t n, int bit) {
    while (n > 0) {
        const int part = n > 24 ? 24 : static_cast<int>(n);
        bw->free_bits -= part;
        if (bit) {
            // Only the bits inside the accumulator: the free count may start at 33.
            const int inside = bw->free_bits + part > 32 ? 32 - bw->free_bits : part;
            if (inside > 0) bw->acc |= ((1u << inside) - 1) << bw->free_bits;
        }
        flush_full_bytes(bw);
        n -= static_cast<uint32_t>(part);
    }
}

void bw_align_ones(enc_bit_writer* bw) {
    const int r = bw->free_bits & 7;
    if (r != 0) bw_put(bw, r, (1u << r) - 1);
}

void bw_trailing(enc_bit_writer* bw) {
    bw_put(bw, 1, 1);
    if (bw->free_bits < 32) {
        emit_byte(bw, static_cast<uint8_t>(bw->acc >> 24));
        bw->acc = 0;
        bw->free_bits = 32;
    }
}

int32_t bw_bytes(const enc_bit_writer* bw) { return static_cast<int32_t>(bw->cur - bw->start); }

int64_t bw_bits_written(const enc_bit_writer* bw) {
    return int64_t{bw_bytes(bw)} * 8 + (32 - bw->free_bits);
}

}  // namespace vcodec
