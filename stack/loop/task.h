#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stack/loop/thread_checker.h"

namespace stack::loop {

class Task;
class TaskRunner;

// Owner of child tasks: a task or the runner at the root of the tree.
// Children are deleted by their parent: when they are done (by the runner's
// next run) or when the parent itself is deleted. Tasks live on the runner's
// thread; nothing here is locked.
class TaskParent {
  public:
    TaskParent(const TaskParent&) = delete;
    TaskParent& operator=(const TaskParent&) = delete;
    virtual ~TaskParent();

    TaskRunner& runner() const { return *runner_; }
    // True when every child is done (also when there is none).
    bool allChildrenDone() const;
    size_t childCount() const;

  protected:
    TaskParent(TaskRunner* runner, TaskParent* parent);
    // Deletes the children at once, without running their hooks.
    void deleteChildren();
    virtual Task* asTask() { return nullptr; }

  private:
    friend class Task;
    friend class TaskRunner;

    void forget(Task* child);
    void stepChildren();
    void markTimeouts(int64_t nowMs);
    void reapChildren();
    void abortChildren();
    bool anyRunnable() const;
    int64_t earliestDeadline() const;

    TaskRunner* runner_;
    TaskParent* parent_;
    // Owned. A task deleted directly leaves a null slot until the runner's
    // next run compacts the list.
    std::vector<Task*> children_;
};

// A unit of work stepped by its runner. The runner calls process() with the
// current state whenever the task is runnable (started, not blocked, not
// done); the result is the next state. kBlocked keeps the state and waits for
// wake(); kDone and kError end the task, abort its children, run onDone() and
// let the runner delete it. A time-out set with setTimeoutMs counts from the
// start; when it passes before the task ends, the next step runs onTimeout()
// instead of process() and its result is the next state.
class Task : public TaskParent {
  public:
    enum State : int {
        kBlocked = -1,
        kInit = 0,
        kStart = 1,
        kDone = 2,
        kError = 3,
        kResponse = 4,
    };

    // The parent takes ownership; never null.
    explicit Task(TaskParent* parent);
    ~Task() override;

    // Init → start: takes the start time from the runner's clock and wakes the
    // runner. A task that is not in its initial state is left alone.
    void start();
    // Ends the task and all its children as aborted (state kError). With
    // noWake false the runner is woken so that it deletes them.
    void abort(bool noWake = false);
    // Makes a blocked task runnable again and wakes the runner.
    void wake();

    int state() const { return state_; }
    bool done() const { return done_; }
    bool hasError() const { return error_; }
    bool aborted() const { return aborted_; }
    bool timedOut() const { return timedOut_; }
    bool blocked() const { return blocked_; }
    TaskParent& parent() const { return *parent_; }

    // The nearest ancestor task for which hasCode(code) is true, or null.
    Task* findAncestor(int code) const;
    virtual bool hasCode(int code) const;
    virtual const char* stateName(int state) const;

    // 0 or less: no time-out. On a started task the time-out counts from now.
    void setTimeoutMs(int64_t timeoutMs);
    int64_t timeoutMs() const { return timeoutMs_; }
    // Counts the time-out again from now.
    void resetTimeout();
    int64_t startTimeMs() const { return startMs_; }

  protected:
    // The default runs processStart() in kStart, processResponse() in
    // kResponse and ends with kError in any other state.
    virtual int process(int state);
    virtual int processStart() = 0;
    virtual int processResponse();
    virtual int onTimeout();
    // Runs once when the task ends, however it ends.
    virtual void onDone();

    Task* asTask() override { return this; }

  private:
    friend class TaskParent;
    friend class TaskRunner;

    bool runnable() const { return state_ != kInit && !done_ && !blocked_; }
    void step();
    void finish(bool error);
    void armDeadline();

    int state_ = kInit;
    bool blocked_ = false;
    bool done_ = false;
    bool error_ = false;
    bool aborted_ = false;
    bool timedOut_ = false;
    bool timeoutDue_ = false;  // onTimeout() still to run
    int64_t startMs_ = 0;
    int64_t timeoutMs_ = 0;
    int64_t deadlineMs_ = 0;  // 0: none armed
};

// The root of a task tree. The owner makes runTasks() happen on the runner's
// thread when asked through wakeTasks() and wakeTasksAt(). runTasks() returns
// at once when entered again while it runs (the running pass then makes one
// more pass), steps every runnable task once per pass in tree order, and then
// deletes the tasks that are done.
class TaskRunner : public TaskParent {
  public:
    TaskRunner();
    ~TaskRunner() override;

    void runTasks();
    // Aborts every task; they are deleted by the next runTasks().
    void abortAll(bool noWake = false);
    bool running() const { return running_; }

    // Have runTasks() called soon on the runner's thread.
    virtual void wakeTasks() = 0;
    // Have runTasks() called when currentTimeMs() reaches dueMs (for
    // time-outs); replaces the time asked for before.
    virtual void wakeTasksAt(int64_t dueMs) = 0;
    // The clock of start times and time-outs; the installed steady clock by
    // default.
    virtual int64_t currentTimeMs();

  private:
    friend class Task;

    void deadlineArmed(int64_t deadlineMs);
    void scheduleTimeouts();

    bool running_ = false;
    bool again_ = false;
    int64_t wakeAtMs_;            // the time last asked for with wakeTasksAt, kNoDeadline: none
    ThreadChecker runnerThread_;  // runTasks() always runs on one thread
};

}  // namespace stack::loop
