#include "video_codec/decoder/nal.h"

#include <cstdlib>
#include <cstring>

#include "video_codec/decoder/status.h"

namespace vcodec {

namespace {

// New buffers must keep the three spare bytes of the growth rule.
constexpr int32_t kMinBufferSize = 64;

nal_buffer* nal_buffer_create(nal_queue* q) {
    auto* b = static_cast<nal_buffer*>(std::calloc(1, sizeof(nal_buffer)));
    if (b == nullptr) return nullptr;
    b->unit.data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(q->buffer_size)));
    if (b->unit.data == nullptr) {
        std::free(b);
        return nullptr;
    }
    b->capacity = q->buffer_size;
    b->unit.time_a = -1;
    b->unit.time_b = -1;
    b->queue = q;
    return b;
}

// A failed creation leaves `current` null; every put retries it first.
bool ensure_current(nal_queue* q) {
    if (q->current == nullptr) q->current = nal_buffer_create(q);
    return q->current != nullptr;
}

// Links `current` at the tail and starts a fresh one.
void queue_current(nal_queue* q) {
    nal_buffer* b = q->current;
    b->next = nullptr;
    if (q->tail != nullptr)
        q->tail->next = b;
    else
        q->head = b;
    q->tail = b;
    q->current = nal_buffer_create(q);
}

// Removes trailing_zero_8bits (and the leading zero of a four-byte start code
// that follows), then queues the buffer when bytes remain.
void finish_current(nal_queue* q) {
    nal_buffer* b = q->current;
    if (b == nullptr) return;
    while (b->unit.size > 0 && b->unit.data[b->unit.size - 1] == 0) --b->unit.size;
    if (b->unit.size > 0) queue_current(q);
}

// First position p with 00 00 01 at p..p+2, or -1.
int32_t find_start_code(const uint8_t* data, int32_t n) {
    for (int32_t p = 0; p + 2 < n; ++p) {
        if (data[p + 2] > 1) {
            p += 2;  // none of the next two positions can start a code
            continue;
        }
        if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1) return p;
    }
    return -1;
}

}  // namespace

nal_queue* nal_queue_create(int32_t buffer_size) {
    auto* q = static_cast<nal_queue*>(std::calloc(1, sizeof(nal_queue)));
    if (q == nullptr) return nullptr;
    if (buffer_size <= 0) buffer_size = 4096;
    if (buffer_size < kMinBufferSize) buffer_size = kMinBufferSize;
    if (buffer_size > kNalMaxSize) buffer_size = kNalMaxSize;
    q->buffer_size = buffer_size;
    q->fu_time_a = -1;
    q->fu_time_b = -1;
    q->current = nal_buffer_create(q);
    if (q->current == nullptr) {
        std::free(q);
        return nullptr;
    }
    return q;
}

void nal_buffer_release(orvh_nal_unit* unit) {
    if (unit == nullptr) return;
    std::free(unit->data);
    std::free(unit);
}

void nal_queue_free(nal_queue* q) {
    if (q == nullptr) return;
    nal_buffer* b = q->head;
    while (b != nullptr) {
        nal_buffer* next = b->next;
        nal_buffer_release(&b->unit);
        b = next;
    }
    if (q->current != nullptr) nal_buffer_release(&q->current->unit);
    std::free(q);
}

int nal_buffer_append(nal_queue* q, nal_buffer* b, const uint8_t* data, int32_t n, int32_t time_a,
                      int32_t time_b) {
    if (n <= 0) return 0;
    int64_t need = int64_t{b->unit.size} + n + 3 - b->capacity;
    if (need > 0) {
        int64_t capacity = 4096 * ((b->capacity + need + need / 2) / 4096) + 4096;
        if (int64_t{b->unit.size} + n > kNalMaxSize) return DEC_ERR_NO_MEMORY;
        auto* grown =
            static_cast<uint8_t*>(std::realloc(b->unit.data, static_cast<size_t>(capacity)));
        if (grown == nullptr) return DEC_ERR_NO_MEMORY;
        b->unit.data = grown;
        b->capacity = static_cast<int32_t>(capacity);
        if (q->buffer_size < b->capacity) q->buffer_size = b->capacity;
    }
    std::memcpy(b->unit.data + b->unit.size, data, static_cast<size_t>(n));
    if (b->unit.size == 0) {
        b->unit.time_a = time_a;
        b->unit.time_b = time_b;
    }
    b->unit.size += n;
    return 0;
}

int nal_queue_put_single(nal_queue* q, const uint8_t* data, int32_t size, int32_t time_a,
                         int32_t time_b) {
    if (!ensure_current(q)) return DEC_ERR_NO_MEMORY;
    // A NAL unit left pending by Annex B input, or a fragmented one received in
    // part, ends here.
    q->fu_pending = 0;
    if (q->current->unit.size > 0) {
        finish_current(q);
        if (!ensure_current(q)) return DEC_ERR_NO_MEMORY;
    }
    if (size <= 0 || size > kNalMaxSize) return 0;
    nal_buffer* b = q->current;
    if (size > b->capacity) {
        auto* grown = static_cast<uint8_t*>(std::realloc(b->unit.data, static_cast<size_t>(size)));
        if (grown == nullptr) return 0;  // the unit is dropped
        b->unit.data = grown;
        b->capacity = size;
    }
    std::memcpy(b->unit.data, data, static_cast<size_t>(size));
    b->unit.size = size;
    b->unit.time_a = time_a;
    b->unit.time_b = time_b;
    queue_current(q);
    return 0;
}

int nal_queue_put_stap_a(nal_queue* q, const uint8_t* data, int32_t size, int32_t time_a,
                         int32_t time_b) {
    if (size <= 3) return 0;
    int32_t p = 3;
    while (p < size) {
        int32_t unit_size = (data[p - 2] << 8) | data[p - 1];
        if (unit_size > size - p) unit_size = size - p;  // cut to what remains
        if (unit_size > 0) {
            int rc = nal_queue_put_single(q, data + p, unit_size, time_a, time_b);
            if (rc != 0) return rc;
        }
        p += unit_size + 2;
    }
    return 0;
}

int nal_queue_put_fu_a(nal_queue* q, const uint8_t* data, int32_t size, int32_t time_a,
                       int32_t time_b) {
    if (!ensure_current(q)) return DEC_ERR_NO_MEMORY;
    if (size < 2) return 0;  // no FU header: nothing to reassemble
    const uint8_t indicator = data[0];
    const uint8_t header = data[1];
    const bool start = (header & 0x80) != 0;
    const bool end = (header & 0x40) != 0;
    nal_buffer* b = q->current;
    if (start) {
        if (q->fu_pending) {
            b->unit.size = 0;  // the earlier fragmented unit never ended
        } else if (b->unit.size > 0) {
            queue_current(q);  // a unit left pending by Annex B input, as it stands
            if (!ensure_current(q)) return DEC_ERR_NO_MEMORY;
            b = q->current;
        }
        q->fu_pending = 1;
        q->fu_time_a = time_a;
        q->fu_time_b = time_b;
        const uint8_t nal_header = static_cast<uint8_t>((indicator & 0xE0) | (header & 0x1F));
        nal_buffer_append(q, b, &nal_header, 1, time_a, time_b);
        nal_buffer_append(q, b, data + 2, size - 2, time_a, time_b);
    } else if (!q->fu_pending) {
        b->unit.size = 0;  // a continuation without its start: dropped
        return 0;
    } else if (time_a != q->fu_time_a || time_b != q->fu_time_b) {
        b->unit.size = 0;  // belongs to another NAL unit: the partial one is lost
        q->fu_pending = 0;
        return 0;
    } else {
        nal_buffer_append(q, b, data + 2, size - 2, time_a, time_b);
    }
    if (end) {
        q->fu_pending = 0;
        if (b->unit.size > 0) queue_current(q);
    }
    return 0;
}

int nal_queue_put_rtp(nal_queue* q, const uint8_t* data, int32_t size, int32_t time_a,
                      int32_t time_b) {
    if (data == nullptr || size <= 0) return ensure_current(q) ? 0 : DEC_ERR_NO_MEMORY;
    switch (data[0] & 0x1F) {
        case 24:
            return nal_queue_put_stap_a(q, data, size, time_a, time_b);
        case 28:
            return nal_queue_put_fu_a(q, data, size, time_a, time_b);
        default:
            return nal_queue_put_single(q, data, size, time_a, time_b);
    }
}

int nal_queue_put_annexb(nal_queue* q, const uint8_t* data, int32_t size, int32_t time_a,
                         int32_t time_b) {
    if (!ensure_current(q)) return DEC_ERR_NO_MEMORY;
    if (data == nullptr || size <= 0) {
        finish_current(q);
        return ensure_current(q) ? 0 : DEC_ERR_NO_MEMORY;
    }
    int32_t pos = 0;
    const int32_t s = q->current->unit.size;
    if (s > 0) {
        // A start code may be split between the pending bytes and this chunk:
        // search the last two pending bytes with the first three new ones.
        const int32_t old_n = s < 2 ? s : 2;
        const int32_t new_n = size < 3 ? size : 3;
        uint8_t window[5];
        std::memcpy(window, q->current->unit.data + s - old_n, static_cast<size_t>(old_n));
        std::memcpy(window + old_n, data, static_cast<size_t>(new_n));
        int32_t j = find_start_code(window, old_n + new_n);
        if (j >= 0) {
            const int32_t at = s - old_n + j;  // never beyond s: the code must fit the window
            q->current->unit.size = at;
            finish_current(q);
            if (!ensure_current(q)) return DEC_ERR_NO_MEMORY;
            pos = at - s + 3;
        }
    }
    while (pos < size) {
        const int32_t at = find_start_code(data + pos, size - pos);
        if (at < 0) {
            nal_buffer_append(q, q->current, data + pos, size - pos, time_a, time_b);
            break;
        }
        nal_buffer_append(q, q->current, data + pos, at, time_a, time_b);
        finish_current(q);
        if (!ensure_current(q)) return DEC_ERR_NO_MEMORY;
        pos += at + 3;
    }
    return 0;
}

int nal_queue_end_nal(nal_queue* q) { return nal_queue_put_annexb(q, nullptr, 0, -1, -1); }

nal_buffer* nal_queue_pop(nal_queue* q) {
    nal_buffer* b = q->head;
    if (b == nullptr) return nullptr;
    q->head = b->next;
    if (q->head == nullptr) q->tail = nullptr;
    b->next = nullptr;
    return b;
}

void nal_queue_push_front(nal_queue* q, nal_buffer* b) {
    b->next = q->head;
    q->head = b;
    if (q->tail == nullptr) q->tail = b;
}

namespace {

constexpr uint32_t kRingInitialSlots = 64;
constexpr uint32_t kRingMaxSlots = 1u << 16;

bool ring_full(const nal_ring* r) { return ((r->write + 1) & r->mask) == r->read; }

bool ring_grow(nal_ring* r) {
    const uint32_t slots = r->mask + 1;
    if (slots >= kRingMaxSlots) return false;
    auto* grown = static_cast<orvh_nal_unit**>(std::calloc(slots * 2, sizeof(orvh_nal_unit*)));
    if (grown == nullptr) return false;
    uint32_t n = 0;
    for (uint32_t i = r->read; i != r->write; i = (i + 1) & r->mask) grown[n++] = r->slots[i];
    std::free(r->slots);
    r->slots = grown;
    r->mask = slots * 2 - 1;
    r->read = 0;
    r->write = n;
    return true;
}

}  // namespace

bool nal_ring_init(nal_ring* r) {
    r->slots = static_cast<orvh_nal_unit**>(std::calloc(kRingInitialSlots, sizeof(orvh_nal_unit*)));
    r->mask = r->slots != nullptr ? kRingInitialSlots - 1 : 0;
    r->read = 0;
    r->write = 0;
    return r->slots != nullptr;
}

bool nal_ring_push(nal_ring* r, orvh_nal_unit* unit) {
    if (r->slots == nullptr) return false;
    if (ring_full(r) && !ring_grow(r)) return false;
    r->slots[r->write] = unit;
    r->write = (r->write + 1) & r->mask;
    return true;
}

bool nal_ring_push_front(nal_ring* r, orvh_nal_unit* unit) {
    if (r->slots == nullptr) return false;
    if (ring_full(r) && !ring_grow(r)) return false;
    r->read = (r->read + r->mask) & r->mask;
    r->slots[r->read] = unit;
    return true;
}

orvh_nal_unit* nal_ring_pop(nal_ring* r) {
    if (r->slots == nullptr || r->read == r->write) return nullptr;
    orvh_nal_unit* unit = r->slots[r->read];
    r->read = (r->read + 1) & r->mask;
    return unit;
}

void nal_ring_clear(nal_ring* r, void (*release)(orvh_nal_unit*)) {
    if (r->slots != nullptr && release != nullptr) {
        for (uint32_t i = r->read; i != r->write; i = (i + 1) & r->mask) release(r->slots[i]);
    }
    std::free(r->slots);
    r->slots = nullptr;
    r->mask = 0;
    r->read = 0;
    r->write = 0;
}

}  // namespace vcodec
