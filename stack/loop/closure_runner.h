// Runs closures on a loop's thread: Run waits for the closure to have run
// (the items queued before it run first), Post does not wait.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "stack/loop/handler.h"
#include "stack/loop/loop.h"

namespace stack::loop {

class ClosureRunner : public Handler {
  public:
    ~ClosureRunner() override { detachFromLoops(); }

    // False when the loop does not run.
    bool Run(Loop& loop, std::function<void()> fn) {
        return loop.send(this, 0, wrap(std::move(fn)));
    }
    bool Post(Loop& loop, std::function<void()> fn) {
        return loop.post(this, 0, wrap(std::move(fn)));
    }

    void onItem(Item& item) override {
        if (auto* work = item.dataAs<Work>()) work->fn();
    }

  private:
    struct Work : ItemData {
        std::function<void()> fn;
    };
    static std::unique_ptr<ItemData> wrap(std::function<void()> fn) {
        auto work = std::make_unique<Work>();
        work->fn = std::move(fn);
        return work;
    }
};

}  // namespace stack::loop
