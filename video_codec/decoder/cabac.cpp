// CABAC engine and context initialisation.
#include "video_codec/decoder/cabac.h"

namespace vcodec {

namespace {

// An emulation-prevention byte: 03 after two zero bytes, as stored.
inline bool is_emulation_prevention(const uint8_t* p, const uint8_t* start) {
    return *p == 0x03 && p - start >= 2 && p[-1] == 0 && p[-2] == 0;
}

// The next stream byte, or the filler 0x55 once the payload has ended.
inline uint32_t fetch_byte(cabac_engine* e) {
    if (e->cur < e->end) {
        const uint8_t* p = e->cur++;
        if (!is_emulation_prevention(p, e->start)) return *p;
        if (e->cur < e->end) return *e->cur++;
        // An emulation-prevention byte that ends the payload: nothing follows.
    }
    if (e->overrun < (1 << 24)) ++e->overrun;
    return 0x55;
}

}  // namespace

const cabac_ops cabac_decoder_ops = {
    cabac_decode_init,
    cabac_decode_decision,
    cabac_decode_bypass,
    cabac_decode_terminate,
};

cabac_engine cabac_refilled_bytes(cabac_engine e) {
    for (int i = 0; i < 6; ++i) {
        e.value |= uint64_t{fetch_byte(&e)} << (kCabacOffsetShift - 8 - e.bits);
        e.bits += 8;
    }
    return e;
}

void cabac_decode_init(cabac_engine* e, const uint8_t* payload, const uint8_t* start,
                       const uint8_t* end) {
    e->start = payload;
    e->cur = start;
    e->end = end;
    e->overrun = 0;
    cabac_decode_reinit(e);
}

void cabac_decode_reinit(cabac_engine* e) {
    // Nine bits into codIOffset, the rest of the fetch stays ahead.
    e->value = 0;
    e->bits = -9;
    cabac_refill(e);
    e->range = 510;
}

const uint8_t* cabac_step_back(const uint8_t* p, const uint8_t* start, int n) {
    while (n > 0 && p > start) {
        --p;
        // A byte delivered after an emulation-prevention byte was fetched
        // from where that byte stands.
        if (p > start && is_emulation_prevention(p - 1, start)) --p;
        --n;
    }
    return p;
}

const uint8_t* cabac_aligned_position(const cabac_engine* e, int* past_end) {
    // The bytes fetched but not (even partly) consumed are given back: first
    // the filler beyond the end, then payload bytes.
    int ahead = e->bits >> 3;
    const int from_filler = ahead < e->overrun ? ahead : e->overrun;
    *past_end = e->overrun - from_filler;
    return cabac_step_back(e->cur, e->start, ahead - from_filler);
}

void cabac_decode_restart_at(cabac_engine* e, const uint8_t* p, int past_end) {
    e->cur = p < e->end ? p : e->end;
    e->overrun = past_end;
    cabac_decode_reinit(e);
}

}  // namespace vcodec
