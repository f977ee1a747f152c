#pragma once

#include <cstdint>

#include "stack/loop/handler.h"
#include "stack/loop/loop.h"
#include "stack/loop/task.h"

namespace stack::loop {

// A task runner whose tasks run on a loop: wake-ups are items posted to the
// loop, time-outs delayed items. Create, use and destroy it on the loop's
// thread (or before the loop runs); its tasks are deleted with it.
class LoopTaskRunner : public TaskRunner, private Handler {
  public:
    explicit LoopTaskRunner(Loop& loop);
    ~LoopTaskRunner() override;

    void wakeTasks() override;
    void wakeTasksAt(int64_t dueMs) override;

    Loop& loop() const { return loop_; }

  private:
    static constexpr uint32_t kWakeId = 0;
    static constexpr uint32_t kTimeoutId = 1;

    void onItem(Item& item) override;

    Loop& loop_;
};

}  // namespace stack::loop
