#include "stack/loop/loop_task_runner.h"

namespace stack::loop {

LoopTaskRunner::LoopTaskRunner(Loop& loop) : loop_(loop) {}

LoopTaskRunner::~LoopTaskRunner() {
    // Tasks may still wake the runner while they are deleted; purge after.
    deleteChildren();
    detachFromLoops();
}

void LoopTaskRunner::wakeTasks() { loop_.post(this, kWakeId); }

void LoopTaskRunner::wakeTasksAt(int64_t dueMs) {
    loop_.clear(this, kTimeoutId);
    loop_.postDelayed(dueMs - currentTimeMs(), this, kTimeoutId);
}

void LoopTaskRunner::onItem(Item&) { runTasks(); }

}  // namespace stack::loop
