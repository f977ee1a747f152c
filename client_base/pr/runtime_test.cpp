#include "client_base/pr/runtime.h"

#include <gtest/gtest.h>

#include <thread>

#include "client_base/pr/thread.h"

namespace zindrok::pr {
namespace {

TEST(RuntimeTest, InitializeAndShutdownAreCounted) {
    EXPECT_EQ(initialize_count(), 0);
    initialize();
    initialize();
    std::thread([] { thread::register_current_thread("foreign"); }).join();
    EXPECT_EQ(thread::registered_count(), 1u);

    shutdown();
    EXPECT_EQ(initialize_count(), 1);
    EXPECT_EQ(thread::registered_count(), 1u) << "still running after the first shutdown";

    shutdown();
    EXPECT_EQ(initialize_count(), 0);
    EXPECT_EQ(thread::registered_count(), 0u) << "the last shutdown clears the registry";
}

class Counted : public ref_object {
  public:
    explicit Counted(bool* deleted) : deleted_(deleted) {}
    ~Counted() override { *deleted_ = true; }

  private:
    bool* deleted_;
};

TEST(RuntimeTest, RefObjectDeletesItselfAtZeroAndObjectsAreCounted) {
    int64_t before = object::live_count();
    bool deleted = false;
    auto* obj = new Counted(&deleted);
    EXPECT_EQ(object::live_count(), before + 1);
    EXPECT_EQ(obj->ref_count(), 1);
    obj->add_ref();
    obj->release();
    EXPECT_FALSE(deleted);
    obj->release();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(object::live_count(), before);
}

}  // namespace
}  // namespace zindrok::pr
