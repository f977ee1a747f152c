#include "stack/loop/task.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client_base/sys/clock.h"
#include "stack/loop/loop.h"
#include "stack/loop/loop_task_runner.h"

namespace stack::loop {
namespace {

// A runner driven by hand: the test calls runTasks() and reads the wake-ups.
class ManualRunner : public TaskRunner {
  public:
    void wakeTasks() override { ++wakes; }
    void wakeTasksAt(int64_t dueMs) override { wakeAt.push_back(dueMs); }
    int64_t currentTimeMs() override { return now; }

    int wakes = 0;
    std::vector<int64_t> wakeAt;
    int64_t now = 1000;
};

// Shared record of what the tasks did, kept outside the tasks, which the
// runner deletes.
struct Journal {
    std::vector<std::string> lines;
    void add(const std::string& s) { lines.push_back(s); }
};

// A task whose process() answers from a script, one state per step.
class ScriptedTask : public Task {
  public:
    ScriptedTask(TaskParent* parent, std::string name, std::vector<int> script, Journal& journal)
        : Task(parent), name_(std::move(name)), script_(std::move(script)), journal_(journal) {}
    ~ScriptedTask() override { journal_.add(name_ + " deleted"); }

    std::function<void()> duringStep;  // runs inside each step
    std::function<void()> whenDone;    // runs inside onDone()

  protected:
    int process(int state) override {
        journal_.add(name_ + " step in " + stateName(state));
        if (duringStep) duringStep();
        if (next_ >= script_.size()) return kDone;
        return script_[next_++];
    }
    int processStart() override { return kDone; }  // not reached: process() is overridden
    int onTimeout() override {
        journal_.add(name_ + " timeout");
        return kError;
    }
    void onDone() override {
        journal_.add(name_ + " done" + (aborted() ? " aborted" : "") +
                     (hasError() ? " error" : ""));
        if (whenDone) whenDone();
    }

  private:
    std::string name_;
    std::vector<int> script_;
    size_t next_ = 0;
    Journal& journal_;
};

TEST(Task, StateScriptsEndAsTheyShould) {
    struct Case {
        std::vector<int> script;
        int runs;
        std::vector<std::string> expected;
    };
    using T = Task;
    std::vector<Case> cases = {
        {{T::kDone}, 1, {"t step in START", "t done", "t deleted"}},
        {{T::kError}, 1, {"t step in START", "t done error", "t deleted"}},
        {{T::kResponse, T::kDone},
         2,
         {"t step in START", "t step in RESPONSE", "t done", "t deleted"}},
        // Blocked: the state is kept and the task is not stepped again
        // without a wake-up.
        {{T::kBlocked, T::kDone}, 3, {"t step in START"}},
    };
    for (const Case& c : cases) {
        Journal journal;
        {
            ManualRunner runner;
            auto* task = new ScriptedTask(&runner, "t", c.script, journal);
            runner.runTasks();  // not started: not stepped
            EXPECT_TRUE(journal.lines.empty());
            task->start();
            EXPECT_EQ(runner.wakes, 1);
            for (int i = 0; i < c.runs; ++i) runner.runTasks();
            EXPECT_EQ(journal.lines, c.expected);
        }
    }
}

TEST(Task, WakeResumesABlockedTask) {
    Journal journal;
    ManualRunner runner;
    auto* task = new ScriptedTask(&runner, "t", {Task::kBlocked, Task::kDone}, journal);
    task->start();
    runner.runTasks();
    runner.runTasks();
    EXPECT_TRUE(task->blocked());
    EXPECT_EQ(task->state(), Task::kStart);
    int wakesBefore = runner.wakes;
    task->wake();
    EXPECT_EQ(runner.wakes, wakesBefore + 1);
    runner.runTasks();
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"t step in START", "t step in START",
                                                       "t done", "t deleted"}));
    EXPECT_EQ(runner.childCount(), 0u);
}

TEST(Task, AParentThatEndsAbortsAndDeletesItsChildren) {
    Journal journal;
    ManualRunner runner;
    auto* parent = new ScriptedTask(&runner, "parent", {Task::kBlocked}, journal);
    auto* child = new ScriptedTask(parent, "child", {Task::kBlocked}, journal);
    new ScriptedTask(child, "grandchild", {Task::kBlocked}, journal);
    parent->start();
    child->start();
    runner.runTasks();
    journal.lines.clear();
    EXPECT_FALSE(runner.allChildrenDone());

    parent->abort();
    EXPECT_TRUE(child->aborted());
    EXPECT_EQ(child->state(), Task::kError);
    EXPECT_TRUE(runner.allChildrenDone());
    runner.runTasks();
    EXPECT_EQ(journal.lines,
              (std::vector<std::string>{"grandchild done aborted error", "child done aborted error",
                                        "parent done aborted error", "grandchild deleted",
                                        "child deleted", "parent deleted"}));
    EXPECT_EQ(runner.childCount(), 0u);
}

TEST(Task, AChildDeletingASiblingWhileTheTreeIsAbortedLeavesNoneRunning) {
    Journal journal;
    ManualRunner runner;
    auto* parent = new ScriptedTask(&runner, "parent", {Task::kBlocked}, journal);
    auto* first = new ScriptedTask(parent, "first", {Task::kBlocked}, journal);
    auto* second = new ScriptedTask(parent, "second", {Task::kBlocked}, journal);
    auto* third = new ScriptedTask(parent, "third", {Task::kBlocked}, journal);
    first->whenDone = [&] { delete second; };
    for (Task* t :
         {static_cast<Task*>(parent), static_cast<Task*>(first), static_cast<Task*>(third)}) {
        t->start();
    }
    runner.runTasks();
    parent->abort();  // outside a run
    EXPECT_TRUE(third->aborted());
    EXPECT_EQ(parent->childCount(), 2u);
    runner.runTasks();
    EXPECT_EQ(runner.childCount(), 0u);
}

TEST(Task, AbortAllEndsTheWholeTreeAndTheNextRunDeletesIt) {
    Journal journal;
    ManualRunner runner;
    auto* a = new ScriptedTask(&runner, "a", {Task::kBlocked}, journal);
    new ScriptedTask(a, "a1", {}, journal);  // never started
    new ScriptedTask(&runner, "b", {}, journal);
    a->start();
    runner.runTasks();
    runner.abortAll();
    EXPECT_TRUE(runner.allChildrenDone());
    runner.runTasks();
    EXPECT_EQ(runner.childCount(), 0u);
    // A child given to a task that already ended is aborted at once.
    Journal late;
    ManualRunner runner2;
    auto* ended = new ScriptedTask(&runner2, "ended", {Task::kBlocked}, late);
    ended->abort(true);
    auto* orphan = new ScriptedTask(ended, "orphan", {}, late);
    EXPECT_TRUE(orphan->done());
    EXPECT_TRUE(orphan->aborted());
}

TEST(Task, RunTasksIsGuardedAgainstReentry) {
    Journal journal;
    ManualRunner runner;
    auto* task = new ScriptedTask(&runner, "t", {Task::kResponse, Task::kDone}, journal);
    int depth = 0, maxDepth = 0;
    task->duringStep = [&] {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        EXPECT_TRUE(runner.running());
        runner.runTasks();  // returns at once; the outer run makes another pass
        --depth;
    };
    task->start();
    runner.runTasks();
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"t step in START", "t step in RESPONSE",
                                                       "t done", "t deleted"}));
    EXPECT_FALSE(runner.running());
}

TEST(Task, ATaskThatGoesOnWakesTheRunnerInsteadOfSpinning) {
    Journal journal;
    ManualRunner runner;
    auto* task = new ScriptedTask(&runner, "t", {Task::kResponse, Task::kResponse}, journal);
    task->start();
    runner.wakes = 0;
    runner.runTasks();
    EXPECT_EQ(journal.lines.size(), 1u);
    EXPECT_EQ(runner.wakes, 1);
}

TEST(Task, TimeOutRunsOnTimeoutOnceItsTimeHasCome) {
    Journal journal;
    ManualRunner runner;
    auto* task = new ScriptedTask(&runner, "t", {Task::kBlocked}, journal);
    task->setTimeoutMs(5000);
    EXPECT_TRUE(runner.wakeAt.empty());  // counted from the start
    task->start();
    EXPECT_EQ(task->startTimeMs(), 1000);
    EXPECT_EQ(runner.wakeAt, (std::vector<int64_t>{6000}));
    runner.runTasks();
    runner.now = 5999;
    runner.runTasks();
    EXPECT_FALSE(task->timedOut());
    runner.now = 6000;
    runner.runTasks();
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"t step in START", "t timeout",
                                                       "t done error", "t deleted"}));
}

TEST(Task, ResetTimeoutCountsAgainFromNow) {
    Journal journal;
    ManualRunner runner;
    auto* task = new ScriptedTask(&runner, "t", {Task::kBlocked}, journal);
    task->setTimeoutMs(100);
    task->start();  // deadline 1100
    runner.runTasks();
    runner.now = 1090;
    task->resetTimeout();  // deadline 1190
    runner.now = 1150;
    runner.runTasks();
    EXPECT_FALSE(task->timedOut());
    EXPECT_EQ(runner.wakeAt.back(), 1190);
    runner.now = 1190;
    runner.runTasks();
    EXPECT_EQ(runner.childCount(), 0u);
    EXPECT_EQ(journal.lines[1], "t timeout");
}

class CodedTask : public Task {
  public:
    CodedTask(TaskParent* parent, int code) : Task(parent), code_(code) {}
    bool hasCode(int code) const override { return code == code_; }

  protected:
    int processStart() override { return kBlocked; }

  private:
    int code_;
};

TEST(Task, FindAncestorWalksUpByCode) {
    ManualRunner runner;
    auto* client = new CodedTask(&runner, 7);
    auto* middle = new CodedTask(client, 3);
    auto* leaf = new CodedTask(middle, 9);
    EXPECT_EQ(leaf->findAncestor(7), client);
    EXPECT_EQ(leaf->findAncestor(3), middle);
    EXPECT_EQ(leaf->findAncestor(9), nullptr);  // not itself
    EXPECT_EQ(&leaf->parent(), middle);
}

TEST(Task, DeletingATaskDuringARunIsSafe) {
    Journal journal;
    ManualRunner runner;
    auto* first = new ScriptedTask(&runner, "first", {Task::kDone}, journal);
    auto* second = new ScriptedTask(&runner, "second", {Task::kBlocked}, journal);
    first->duringStep = [&] { delete second; };
    first->start();
    second->start();
    runner.runTasks();
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"first step in START", "second deleted",
                                                       "first done", "first deleted"}));
    EXPECT_EQ(runner.childCount(), 0u);
}

// Tasks on a running loop: wake-ups and time-outs go through the loop's queue.
class LoopTask : public Task {
  public:
    LoopTask(TaskParent* parent, Journal& journal) : Task(parent), journal_(journal) {}

  protected:
    int processStart() override {
        journal_.add("start");
        return kBlocked;
    }
    int onTimeout() override {
        journal_.add("timeout");
        return kDone;
    }

  private:
    Journal& journal_;
};

class Call : public Handler {
  public:
    explicit Call(std::function<void()> fn) : fn_(std::move(fn)) {}
    ~Call() override { detachFromLoops(); }
    void onItem(Item&) override { fn_(); }

  private:
    std::function<void()> fn_;
};

TEST(Task, LoopTaskRunnerFiresTimeOutsInFakeTime) {
    zindrok::pr::fake_clock clock;
    clock.install();
    Loop loop("TaskLoop");
    Journal journal;  // touched on the loop thread only, read after send()
    std::unique_ptr<LoopTaskRunner> runner;
    size_t children = 99;
    Call setUp([&] {
        runner = std::make_unique<LoopTaskRunner>(loop);
        auto* task = new LoopTask(runner.get(), journal);
        task->setTimeoutMs(15000);
        task->start();
    });
    Call count([&] { children = runner->childCount(); });
    Call tearDown([&] { runner.reset(); });
    ASSERT_TRUE(loop.start());
    ASSERT_TRUE(loop.send(&setUp));
    clock.advance(14999);
    ASSERT_TRUE(loop.send(&count));
    EXPECT_EQ(children, 1u);
    clock.advance(1);
    ASSERT_TRUE(loop.send(&count));  // the time-out item ran before this one
    EXPECT_EQ(children, 0u);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"start", "timeout"}));
    ASSERT_TRUE(loop.send(&tearDown));
}

}  // namespace
}  // namespace stack::loop
