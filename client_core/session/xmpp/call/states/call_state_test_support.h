// Test helpers for the call machines: an action target that records every
// action it is asked for, a fixture that runs machines on a real message
// thread under the fake clock with the log captured, and the table check that
// delivers one event to one state.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"
#include "client_core/common/messaging/jingle_test_support.h"
#include "client_core/common/messaging/messaging_test_support.h"
#include "include/vemba/vemba_call_state.h"

namespace vemba::testing {

// Records the name of every action in the order they run; the call-role
// action as "action_start_p2p_state_machine(<role>,<flag>)". A hook set for
// an action runs right after it is recorded.
class recording_action_target final : public vemba_session_action {
  public:
    explicit recording_action_target(const char* name = "Recorder") : vemba_session_action(name) {}

#define VEMBA_RECORD_ACTION(action) \
    void action() override { record(#action); }
    VEMBA_PLAIN_SESSION_ACTIONS(VEMBA_RECORD_ACTION)
#undef VEMBA_RECORD_ACTION
    void action_start_p2p_state_machine(CALL_ROLE role, bool request_turn_only) override {
        record("action_start_p2p_state_machine(" + std::to_string(role) + "," +
               (request_turn_only ? "true" : "false") + ")");
    }

    void on(const std::string& action, std::function<void()> hook) {
        std::lock_guard<std::mutex> guard(m_);
        hooks_[action] = std::move(hook);
    }
    // The actions run since the last take.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(m_);
        return std::exchange(actions_, {});
    }

  private:
    void record(const std::string& action) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(m_);
            actions_.push_back(action);
            auto it = hooks_.find(action);
            if (it != hooks_.end()) hook = it->second;
        }
        if (hook) hook();
    }

    std::mutex m_;
    std::vector<std::string> actions_;
    std::map<std::string, std::function<void()>> hooks_;
};

// "vemba::<cls>::<event>".
inline std::string qualified(const std::string& cls, const std::string& event) {
    return "vemba::" + cls + "::" + event;
}

// One row of a machine's table: what one event does in one state. An empty
// `handled_by` means not handled: then `not_handled` is the logged event text
// and nothing else may change.
struct table_row {
    std::string state;  // the state's description before the event
    std::string event;
    std::vector<std::string> handled_by;  // the "handle event" texts, in order
    std::vector<std::string> actions;
    std::string next;  // the description after the event
    std::string not_handled = {};
};

// How a table test reaches one machine; every function runs on the thread.
struct machine_driver {
    std::string machine_name;                               // as in the transition log
    std::function<void(const std::string& state)> install;  // a fresh state of that description
    std::function<void(const std::string& event)> deliver;  // one event to the machine
    std::function<std::string()> describe;                  // the current state's description
    std::function<std::shared_ptr<state<vemba_session_action>>()> current;  // may be empty
};

// The log name within a description ("NAME" or "NAME#detail").
inline std::string log_name_of(const std::string& description) {
    return description.substr(0, description.find('#'));
}

class call_machine_test : public ::testing::Test {
  protected:
    void SetUp() override {
        zindrok::messaging::MessageJingleThread::initialize();
        clock_.install();
        log_ = std::make_unique<zindrok::messaging::testing::LogCapture>();
        zindrok::log::configFromString("state_machine=trace,call_state=trace");
        thread_ = zindrok::messaging::MessageJingleThread::create<
            zindrok::messaging::testing::RecordingJingleThread>("WorkingThread", inbox_);
        ASSERT_TRUE(thread_->startThread());
        target_ = std::make_shared<recording_action_target>();
    }
    void TearDown() override {
        on_thread([this] { release_machines(); });
        thread_->stopThread();
        thread_.reset();
        target_.reset();
        log_.reset();
        zindrok::pr::set_clock_source(nullptr);
        zindrok::messaging::MessageJingleThread::shutdown();
    }
    // Drops the test's machines on the thread.
    virtual void release_machines() {}

    template <class Fn>
    void on_thread(Fn fn) {
        zindrok::messaging::testing::onThread(*thread_, fn);
    }
    // Runs everything queued, including what the queued work posts in turn.
    void settle() {
        for (int i = 0; i < 4; ++i) zindrok::messaging::testing::drain(*thread_);
    }
    void advance(int64_t ms) {
        clock_.advance(ms);
        settle();
    }
    size_t scheduled_timers() {
        size_t count = 0;
        on_thread([&] { count = thread_->scheduledTimerCountForTest(); });
        return count;
    }

    // Log texts of one level and module ("INFO", "call_state"), in order.
    std::vector<std::string> log_texts(const std::string& level, const std::string& module) {
        std::vector<std::string> texts;
        const std::string prefix = level + "|" + module + "|";
        for (const auto& line : log_->lines()) {
            if (line.rfind(prefix, 0) == 0) texts.push_back(line.substr(prefix.size()));
        }
        return texts;
    }
    std::vector<std::string> handled_events() { return log_texts("INFO", "state_machine"); }
    std::vector<std::string> not_handled_events() { return log_texts("DEBUG", "state_machine"); }
    std::vector<std::string> transitions() { return log_texts("INFO", "call_state"); }
    void clear_log() { log_->clear(); }

    // Installs the row's state, delivers its event, and checks the actions
    // that ran, the state reached and the log; a row not handled must leave
    // state, time-out and queue as they were.
    void check_row(const machine_driver& driver, const table_row& row) {
        SCOPED_TRACE(row.state + " / " + row.event);
        on_thread([&] { driver.install(row.state); });
        settle();
        target_->take();
        clear_log();
        std::shared_ptr<state<vemba_session_action>> before;
        int32_t timer_before = 0;
        on_thread([&] {
            before = driver.current();
            timer_before = before->timer_id();
        });
        const size_t timers_before = scheduled_timers();
        on_thread([&] { driver.deliver(row.event); });
        settle();
        std::vector<std::string> actions = target_->take();
        std::string after;
        std::shared_ptr<state<vemba_session_action>> now;
        int32_t timer_now = 0;
        on_thread([&] {
            after = driver.describe();
            now = driver.current();
            if (now) timer_now = now->timer_id();
        });
        const std::string name = log_name_of(row.state);
        if (row.handled_by.empty()) {
            EXPECT_EQ(not_handled_events(),
                      std::vector<std::string>{"State " + name + ": event " + row.not_handled +
                                               " NOT handled !!!"});
            EXPECT_TRUE(handled_events().empty());
            EXPECT_TRUE(actions.empty());
            EXPECT_TRUE(transitions().empty());
            EXPECT_EQ(now, before) << "state replaced";
            EXPECT_EQ(timer_now, timer_before);
            EXPECT_EQ(scheduled_timers(), timers_before);
            return;
        }
        std::vector<std::string> handled;
        for (const auto& h : row.handled_by)
            handled.push_back("State " + name + ": handle event " + h);
        EXPECT_EQ(handled_events(), handled);
        EXPECT_TRUE(not_handled_events().empty());
        EXPECT_EQ(actions, row.actions);
        if (row.next == "stays") {
            EXPECT_EQ(now, before);
            EXPECT_TRUE(transitions().empty());
            return;
        }
        EXPECT_EQ(after, row.next);
        EXPECT_NE(now, before);
        EXPECT_EQ(transitions(),
                  std::vector<std::string>{driver.machine_name + " State Transition: " + name +
                                           " -> " + log_name_of(row.next)});
    }

    // Every state and event of a machine: the row given for the pair, or
    // else the pair is not handled and logs the event's default text.
    void check_table(const machine_driver& driver, const std::vector<std::string>& states,
                     const std::vector<std::pair<std::string, std::string>>& events_and_defaults,
                     const std::vector<table_row>& handled) {
        size_t used = 0;
        for (const auto& state_name : states) {
            for (const auto& [event, default_text] : events_and_defaults) {
                const table_row* found = nullptr;
                for (const auto& row : handled) {
                    if (row.state == state_name && row.event == event) found = &row;
                }
                if (found) {
                    ++used;
                    check_row(driver, *found);
                } else {
                    check_row(driver, {state_name, event, {}, {}, "", default_text});
                }
            }
        }
        EXPECT_EQ(used, handled.size()) << "rows naming a state or event outside the table";
    }

    zindrok::pr::fake_clock clock_;
    zindrok::messaging::testing::Inbox inbox_;
    std::unique_ptr<zindrok::messaging::testing::LogCapture> log_;
    std::shared_ptr<zindrok::messaging::MessageJingleThread> thread_;
    std::shared_ptr<recording_action_target> target_;
};

}  // namespace vemba::testing
