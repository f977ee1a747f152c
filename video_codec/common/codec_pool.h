// The codec's worker pool: a fixed set of threads taking tasks from a ring of
// 512 slots. A task runs once every task it depends on (by slot index) has
// completed; callers collect one completion per finished run with
// codec_pool_wait. The pool also carries the codec lock, with which the
// encoder's and decoder's entry points and tasks serialise their work on
// shared state; without a pool (null) locking does nothing.
#pragma once

#include <cstdint>

namespace vcodec {

enum {
    CODEC_POOL_SLOTS = 512,
    CODEC_POOL_MAX_THREADS = 32,
    CODEC_TASK_MAX_DEPS = 51,    // what fits a 128-byte task record
    CODEC_POOL_NOTHING = 65535,  // fetch: nothing runnable now
    CODEC_POOL_STOP = 65534,     // fetch: nothing runnable and the pool stops
};

enum codec_pool_status : int {
    CODEC_POOL_FULL = -1,       // no free slot (submit), time-out (wait)
    CODEC_POOL_NO_MEMORY = -2,  // the pool or its task area cannot be made
    CODEC_POOL_BAD_DEPS = -3,   // more dependencies than a record holds
};

// The caller's settings: six words. The pool reads thread_count (0 means 2,
// above 32 means 32) and the two callback arguments; the encoder reads
// `disable` before it creates a pool.
struct codec_pool_settings {
    int32_t disable;
    int32_t reserved1;
    int32_t thread_count;
    int32_t callback_arg1;
    int32_t callback_arg2;
    int32_t reserved2;
};

typedef int32_t (*codec_task_fn)(void* arg);
// Called on the worker after every completed run.
typedef void (*codec_pool_callback)(void* user, int32_t arg1, int32_t arg2);

struct codec_pool;

// 0, or CODEC_POOL_NO_MEMORY (then *out is null). Null settings count as all
// zeros.
int codec_pool_create(codec_pool** out, const codec_pool_settings* settings, void* user,
                      codec_pool_callback callback);
// Submits fn(arg) to run `runs` times (0 means 1) once the tasks in the slots
// `deps` (count entries) have completed. The task's slot index, or
// CODEC_POOL_FULL when the ring has no free slot (511 tasks pending), or
// CODEC_POOL_BAD_DEPS. A slot index names the newest task submitted into it.
int codec_pool_submit(codec_pool* pool, const uint16_t* deps, int count, int runs, codec_task_fn fn,
                      void* arg);
// Takes one completed run within ms milliseconds: 0, or CODEC_POOL_FULL on
// time-out (at once for ms 0 without a completion).
int codec_pool_wait(codec_pool* pool, int ms);
// Ends the pool: workers run what is still runnable, then stop and are
// joined. Null is a no-op.
void codec_pool_destroy(codec_pool* pool);
// The workers the pool runs (0 for null).
int codec_pool_thread_count(const codec_pool* pool);
// The workers asleep for want of a runnable task (0 for null).
int codec_pool_idle_workers(codec_pool* pool);
// The workers a pool created with settings' thread_count `wanted` runs.
int codec_pool_threads_for(int32_t wanted);

// The codec lock (re-entrant). Both do nothing for a null pool.
void codec_lock(codec_pool* pool);
void codec_unlock(codec_pool* pool);

// Holds the codec lock of a pool (or nothing) for a scope.
class codec_lock_guard {
  public:
    explicit codec_lock_guard(codec_pool* pool) : pool_(pool) { codec_lock(pool_); }
    ~codec_lock_guard() { codec_unlock(pool_); }
    codec_lock_guard(const codec_lock_guard&) = delete;
    codec_lock_guard& operator=(const codec_lock_guard&) = delete;

  private:
    codec_pool* pool_;
};

}  // namespace vcodec
