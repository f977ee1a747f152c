#include "stack/loop/signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace stack::loop {
namespace {

class Listener : public SlotOwner {
  public:
    Listener(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void onState(int state, const std::string& text) {
        log_.push_back(name_ + ":" + std::to_string(state) + ":" + text);
        if (whenCalled) whenCalled();
    }
    std::function<void()> whenCalled;

  private:
    std::string name_;
    std::vector<std::string>& log_;
};

TEST(Signal, SlotsRunInConnectionOrderAndEndWithTheirReceiver) {
    Signal<int, const std::string&> stateChanged;
    std::vector<std::string> log;
    auto first = std::make_unique<Listener>("first", log);
    auto second = std::make_unique<Listener>("second", log);
    first->listen(stateChanged, first.get(), &Listener::onState);
    second->listen(stateChanged, second.get(), &Listener::onState);
    int lambdaCalls = 0;
    second->listen(stateChanged, [&](int, const std::string&) { ++lambdaCalls; });

    stateChanged(3, "open");
    EXPECT_EQ(log, (std::vector<std::string>{"first:3:open", "second:3:open"}));
    EXPECT_EQ(lambdaCalls, 1);

    first.reset();
    stateChanged(4, "closed");
    EXPECT_EQ(log.back(), "second:4:closed");
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(stateChanged.num_slots(), 2u);

    second->stopListening();
    stateChanged(0, "none");
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(lambdaCalls, 2);
    EXPECT_EQ(stateChanged.num_slots(), 0u);
}

TEST(Signal, AReceiverDestroyedDuringAnEmissionIsNotCalledAfterwards) {
    Signal<int, const std::string&> signal;
    std::vector<std::string> log;
    auto killer = std::make_unique<Listener>("killer", log);
    auto victim = std::make_unique<Listener>("victim", log);
    killer->listen(signal, killer.get(), &Listener::onState);
    victim->listen(signal, victim.get(), &Listener::onState);
    killer->whenCalled = [&] { victim.reset(); };
    signal(1, "x");
    EXPECT_EQ(log, (std::vector<std::string>{"killer:1:x"}));
}

TEST(Signal, AReceiverMayDestroyItselfFromItsSlot) {
    Signal<int, const std::string&> signal;
    std::vector<std::string> log;
    auto self = std::make_unique<Listener>("self", log);
    auto after = std::make_unique<Listener>("after", log);
    self->listen(signal, self.get(), &Listener::onState);
    after->listen(signal, after.get(), &Listener::onState);
    self->whenCalled = [&] { self.reset(); };
    signal(2, "y");
    EXPECT_EQ(log, (std::vector<std::string>{"self:2:y", "after:2:y"}));
    signal(3, "z");
    EXPECT_EQ(log.back(), "after:3:z");
}

TEST(Signal, ASignalMayGoBeforeItsReceivers) {
    std::vector<std::string> log;
    Listener listener("l", log);
    {
        Signal<int, const std::string&> shortLived;
        listener.listen(shortLived, &listener, &Listener::onState);
        shortLived(1, "a");
    }
    EXPECT_EQ(listener.connectionCount(), 1u);
    listener.stopListening();  // the connection is already gone: harmless
    EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace stack::loop
