#include "stack/loop/task.h"

#include <algorithm>

#include "client_base/sys/clock.h"
#include "stack/loop/thread_checker.h"

namespace stack::loop {

// ---- TaskParent ----

TaskParent::TaskParent(TaskRunner* runner, TaskParent* parent) : runner_(runner), parent_(parent) {}

TaskParent::~TaskParent() { deleteChildren(); }

void TaskParent::deleteChildren() {
    std::vector<Task*> children;
    children.swap(children_);
    // Bottom-up, so that a task's destructor still finds its parent whole.
    for (Task* child : children) {
        if (child == nullptr) continue;
        child->deleteChildren();
        delete child;
    }
}

bool TaskParent::allChildrenDone() const {
    return std::all_of(children_.begin(), children_.end(),
                       [](const Task* t) { return t == nullptr || t->done_; });
}

size_t TaskParent::childCount() const {
    return std::count_if(children_.begin(), children_.end(),
                         [](const Task* t) { return t != nullptr; });
}

void TaskParent::forget(Task* child) {
    // Left as a null slot: a run, an abort or a deletion may be walking this
    // list by index. The runner's next run compacts it.
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it != children_.end()) *it = nullptr;
}

void TaskParent::stepChildren() {
    // By index: a step may add children here or delete some.
    for (size_t i = 0; i < children_.size(); ++i) {
        Task* child = children_[i];
        if (child == nullptr) continue;
        if (child->runnable()) child->step();
        child = children_[i];
        if (child != nullptr) child->stepChildren();
    }
}

void TaskParent::markTimeouts(int64_t nowMs) {
    for (Task* child : children_) {
        if (child == nullptr) continue;
        if (!child->done_ && child->deadlineMs_ != 0 && nowMs >= child->deadlineMs_) {
            child->deadlineMs_ = 0;
            child->timedOut_ = true;
            child->timeoutDue_ = true;
            child->blocked_ = false;
        }
        child->markTimeouts(nowMs);
    }
}

void TaskParent::reapChildren() {
    for (Task*& child : children_) {
        if (child == nullptr) continue;
        if (child->done_) {
            Task* doomed = child;
            child = nullptr;
            doomed->deleteChildren();
            delete doomed;
        } else {
            child->reapChildren();
        }
    }
    children_.erase(std::remove(children_.begin(), children_.end(), nullptr), children_.end());
}

void TaskParent::abortChildren() {
    for (size_t i = 0; i < children_.size(); ++i) {
        if (children_[i] != nullptr) children_[i]->abort(true);
    }
}

bool TaskParent::anyRunnable() const {
    return std::any_of(children_.begin(), children_.end(), [](const Task* t) {
        return t != nullptr && (t->runnable() || t->anyRunnable());
    });
}

int64_t TaskParent::earliestDeadline() const {
    int64_t earliest = zindrok::pr::kNoDeadline;
    for (const Task* child : children_) {
        if (child == nullptr || child->done_) continue;
        if (child->deadlineMs_ != 0) earliest = std::min(earliest, child->deadlineMs_);
        earliest = std::min(earliest, child->earliestDeadline());
    }
    return earliest;
}

// ---- Task ----

Task::Task(TaskParent* parent) : TaskParent(parent->runner_, parent) {
    parent->children_.push_back(this);
    // A child given to a task that already ended would never be stepped.
    Task* parentTask = parent->asTask();
    if (parentTask != nullptr && parentTask->done_) {
        done_ = error_ = aborted_ = true;
        state_ = kError;
    }
}

Task::~Task() {
    deleteChildren();
    parent_->forget(this);
}

void Task::start() {
    if (state_ != kInit || done_) return;
    state_ = kStart;
    startMs_ = runner_->currentTimeMs();
    armDeadline();
    runner_->wakeTasks();
}

void Task::abort(bool noWake) {
    if (done_) return;
    aborted_ = true;
    state_ = kError;
    finish(true);
    if (!noWake) runner_->wakeTasks();
}

void Task::wake() {
    if (done_) return;
    blocked_ = false;
    runner_->wakeTasks();
}

Task* Task::findAncestor(int code) const {
    for (TaskParent* p = parent_; p != nullptr; p = p->parent_) {
        Task* task = p->asTask();
        if (task != nullptr && task->hasCode(code)) return task;
    }
    return nullptr;
}

bool Task::hasCode(int) const { return false; }

const char* Task::stateName(int state) const {
    switch (state) {
        case kBlocked:
            return "BLOCKED";
        case kInit:
            return "INIT";
        case kStart:
            return "START";
        case kDone:
            return "DONE";
        case kError:
            return "ERROR";
        case kResponse:
            return "RESPONSE";
        default:
            return "UNKNOWN";
    }
}

void Task::setTimeoutMs(int64_t timeoutMs) {
    timeoutMs_ = std::max<int64_t>(timeoutMs, 0);
    if (state_ != kInit && !done_) armDeadline();
}

void Task::resetTimeout() {
    if (state_ != kInit && !done_) armDeadline();
}

void Task::armDeadline() {
    if (timeoutMs_ <= 0) {
        deadlineMs_ = 0;
        return;
    }
    deadlineMs_ = runner_->currentTimeMs() + timeoutMs_;
    runner_->deadlineArmed(deadlineMs_);
}

int Task::process(int state) {
    switch (state) {
        case kStart:
            return processStart();
        case kResponse:
            return processResponse();
        default:
            return kError;
    }
}

int Task::processResponse() { return kDone; }

int Task::onTimeout() { return kDone; }

void Task::onDone() {}

void Task::step() {
    int next;
    if (timeoutDue_) {
        timeoutDue_ = false;
        next = onTimeout();
    } else {
        next = process(state_);
    }
    if (done_) return;  // aborted while it ran
    if (next == kBlocked) {
        blocked_ = true;
        return;
    }
    state_ = next;
    if (next == kDone || next == kError) finish(next == kError);
}

void Task::finish(bool error) {
    done_ = true;
    error_ = error;
    deadlineMs_ = 0;
    abortChildren();
    onDone();
}

// ---- TaskRunner ----

TaskRunner::TaskRunner() : TaskParent(this, nullptr), wakeAtMs_(zindrok::pr::kNoDeadline) {}

// The tasks go first, while the runner's own fields still exist.
TaskRunner::~TaskRunner() { deleteChildren(); }

int64_t TaskRunner::currentTimeMs() { return zindrok::pr::steady_ms(); }

void TaskRunner::runTasks() {
    VEMBA_DCHECK_RUN_ON(runnerThread_);
    if (running_) {
        again_ = true;
        return;
    }
    running_ = true;
    do {
        again_ = false;
        markTimeouts(currentTimeMs());
        stepChildren();
        reapChildren();
    } while (again_);
    running_ = false;
    // A task that asked to go on (a state other than blocked or done) is
    // stepped again in a later run, after whatever else the thread has queued.
    if (anyRunnable()) wakeTasks();
    scheduleTimeouts();
}

void TaskRunner::abortAll(bool noWake) {
    abortChildren();
    if (!noWake) wakeTasks();
}

void TaskRunner::deadlineArmed(int64_t deadlineMs) {
    if (running_) return;  // the run ends by scheduling the earliest deadline
    if (deadlineMs < wakeAtMs_) {
        wakeAtMs_ = deadlineMs;
        wakeTasksAt(deadlineMs);
    }
}

void TaskRunner::scheduleTimeouts() {
    int64_t earliest = earliestDeadline();
    if (earliest != zindrok::pr::kNoDeadline && earliest != wakeAtMs_) wakeTasksAt(earliest);
    wakeAtMs_ = earliest;
}

}  // namespace stack::loop
