// NAL unit input: RTP payloads (single NAL unit, STAP-A, FU-A; RFC 6184) and
// Annex B byte-stream data are turned into whole NAL units without start codes.
// Queue mode copies all input into owned, growable buffers at feed time;
// caller-owned mode queues the caller's records in a ring.
#pragma once

#include <cstdint>

// A NAL unit as the caller and the decode loop see it: header byte included,
// no start code. time_a/time_b are caller timestamps, -1 meaning none.
struct orvh_nal_unit {
    int32_t size;
    uint8_t* data;
    int32_t time_a;
    int32_t time_b;
};

namespace vcodec {

struct nal_queue;

// One owned NAL unit; begins with the public record so the decode loop can
// treat it as one.
struct nal_buffer {
    orvh_nal_unit unit;
    int32_t capacity;  // bytes allocated for unit.data
    nal_buffer* next;
    nal_queue* queue;
};

struct nal_queue {
    int32_t buffer_size;  // capacity of each new buffer; only grows
    nal_buffer* current;  // the buffer being filled (null after an allocation failure)
    nal_buffer* head;
    nal_buffer* tail;
    int32_t fu_pending;  // 1 while a fragmented NAL unit is reassembled in `current`
    int32_t fu_time_a;
    int32_t fu_time_b;
};

// Largest NAL unit the queue assembles; bytes beyond it are dropped.
constexpr int32_t kNalMaxSize = 32 * 1024 * 1024;

nal_queue* nal_queue_create(int32_t buffer_size);
void nal_queue_free(nal_queue* q);
// The put operations return 0, or -2 when no buffer could be created for the
// input (retried on the next call).
int nal_queue_put_rtp(nal_queue* q, const uint8_t* data, int32_t size, int32_t time_a,
                      int32_t time_b);
int nal_queue_put_single(nal_queue* q, const uint8_t* data, int32_t size, int32_t time_a,
                         int32_t time_b);
int nal_queue_put_stap_a(nal_queue* q, const uint8_t* data, int32_t size, int32_t time_a,
                         int32_t time_b);
int nal_queue_put_fu_a(nal_queue* q, const uint8_t* data, int32_t size, int32_t time_a,
                       int32_t time_b);
// size 0 completes the NAL unit pending in `current`.
int nal_queue_put_annexb(nal_queue* q, const uint8_t* data, int32_t size, int32_t time_a,
                         int32_t time_b);
int nal_queue_end_nal(nal_queue* q);
nal_buffer* nal_queue_pop(nal_queue* q);
void nal_queue_push_front(nal_queue* q, nal_buffer* b);
// Default release of a NAL unit taken off the queue: frees its data and the record.
void nal_buffer_release(orvh_nal_unit* unit);

// Appends n bytes to the buffer with the growth rule; 0, or -2 when the bytes
// could not be stored (they are then lost). Exposed for tests.
int nal_buffer_append(nal_queue* q, nal_buffer* b, const uint8_t* data, int32_t n, int32_t time_a,
                      int32_t time_b);

// Ring of caller-owned records.
struct nal_ring {
    uint32_t mask;  // slot count - 1
    uint32_t read;
    uint32_t write;
    orvh_nal_unit** slots;
};

bool nal_ring_init(nal_ring* r);
bool nal_ring_push(nal_ring* r, orvh_nal_unit* unit);
bool nal_ring_push_front(nal_ring* r, orvh_nal_unit* unit);
orvh_nal_unit* nal_ring_pop(nal_ring* r);
// Hands every record still queued to `release` once, then frees the slots.
void nal_ring_clear(nal_ring* r, void (*release)(orvh_nal_unit*));

}  // namespace vcodec
