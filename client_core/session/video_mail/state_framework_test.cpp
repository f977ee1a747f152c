#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "client_base/log/vemba_log.h"
#include "client_core/common/messaging/jingle_test_support.h"
#include "client_core/common/network/test_support.h"
#include "client_core/session/video_mail/context.h"
#include "client_core/session/video_mail/http_context.h"
#include "client_core/session/video_mail/video_mail_test_support.h"

namespace vemba::videomail {
namespace {

using testing::RecordingRoot;
using testing::SilentPort;
using testing::TimerOnlyThread;
using zindrok::messaging::MessageJingleThread;
using zindrok::messaging::testing::drain;
using zindrok::messaging::testing::testMessage;
using zindrok::network::testing::count_log;
using zindrok::network::testing::run_on_poll;

class ResettableContext : public Context {
  public:
    using Context::Context;
    void Reset() override { ++resets; }
    int resets = 0;
};

class CountingTimedState : public TimedState {
  public:
    using TimedState::TimedState;
    void OnTime() override { ++fired; }
    std::atomic<int> fired{0};
};

struct Parsed {
    int errorCode;
    int status;
    std::string body;
};

class RecordingResponseState : public HTTPResponseState {
  public:
    RecordingResponseState(std::shared_ptr<Context> context, std::mutex* m,
                           std::vector<Parsed>* parsed)
        : HTTPResponseState("RecordingResponseState", kResponseTimeoutMs, std::move(context)),
          m_(m),
          parsed_(parsed) {}
    void Parse(int errorCode, HttpResponsePtr response) override {
        {
            std::lock_guard<std::mutex> guard(*m_);
            parsed_->push_back({errorCode, response->status_code, response->body});
        }
        if (errorCode == 0) ReportParsed();
    }

  private:
    std::mutex* m_;
    std::vector<Parsed>* parsed_;
};

class PlainRequestState : public HTTPRequestState {
  public:
    PlainRequestState(std::shared_ptr<Context> context, std::string url)
        : HTTPRequestState("PlainRequestState", std::move(context)), target_(std::move(url)) {}
    void Prepare() override { url_ = target_ + "/x"; }

  private:
    std::string target_;
};

class VideoMailFrameworkTest : public zindrok::network::testing::FakeClockNetworkTest {
  protected:
    void SetUp() override {
        FakeClockNetworkTest::SetUp();
        zindrok::log::setModuleLevel(zindrok::log::mod::jingle, zindrok::log::kMaskTrace);
        MessageJingleThread::initialize();
        thread_ = MessageJingleThread::create<TimerOnlyThread>("MediaEngineTimers");
        ASSERT_TRUE(thread_->startThread());
        root_ = std::make_shared<RecordingRoot>(thread_);
        ASSERT_NE(port_.port(), 0) << "no loopback port to listen on";
    }
    void TearDown() override {
        if (root_) root_->Reset();
        root_.reset();
        thread_->stopThread();
        thread_.reset();
        MessageJingleThread::shutdown();
        FakeClockNetworkTest::TearDown();
    }
    // Lets the thread schedule what was started, then moves the clock.
    void advance(int64_t ms) {
        drain(*thread_);
        clock_->advance(ms);
        drain(*thread_);
    }
    std::shared_ptr<HTTPContext> httpContext() {
        std::string url = port_.url();
        auto context = std::make_shared<HTTPContext>(
            "TestHTTPContext", root_,
            [url](std::shared_ptr<HTTPContext> c) {
                return std::make_shared<PlainRequestState>(c, url);
            },
            [this](std::shared_ptr<HTTPContext> c) {
                return std::make_shared<RecordingResponseState>(c, &m_, &parsed_);
            });
        root_->Add(context);
        return context;
    }
    std::vector<Parsed> parsed() {
        std::lock_guard<std::mutex> guard(m_);
        return parsed_;
    }
    // Timers still pending once the thread has seen every start and cancel.
    size_t pendingTimers() {
        drain(*thread_);
        size_t n = 0;
        zindrok::messaging::testing::onThread(*thread_,
                                              [&] { n = thread_->scheduledTimerCountForTest(); });
        return n;
    }
    void complete(const std::shared_ptr<HTTPContext>& context, int code, int status,
                  const std::string& body) {
        auto response = zindrok::network::http::http_response_t::create();
        response->status_code = status;
        response->body = body;
        run_on_poll(service_, [&] { context->OnResponse(code, response); });
    }

    SilentPort port_;
    std::shared_ptr<TimerOnlyThread> thread_;
    std::shared_ptr<RecordingRoot> root_;
    std::mutex m_;
    std::vector<Parsed> parsed_;
};

TEST_F(VideoMailFrameworkTest, CompoundChildren) {
    auto compound = std::make_shared<CompoundContext>("Compound", nullptr);
    EXPECT_EQ(compound->Find("a"), nullptr);
    EXPECT_FALSE(compound->Remove("a"));
    auto first = std::make_shared<ResettableContext>("a", compound);
    auto second = std::make_shared<ResettableContext>("a", compound);
    auto other = std::make_shared<ResettableContext>("b", compound);
    for (auto& c : {first, second, other}) compound->Add(c);
    EXPECT_EQ(compound->Find("a"), first);
    EXPECT_EQ(compound->Find("A"), nullptr);
    EXPECT_TRUE(compound->Remove("a"));
    EXPECT_EQ(first->resets, 1);
    EXPECT_EQ(second->resets, 0);
    EXPECT_EQ(compound->Find("a"), second);
    compound->Reset();
    EXPECT_TRUE(compound->Children().empty());
    EXPECT_EQ(second->resets, 1);
    EXPECT_EQ(other->resets, 1);
    compound->Reset();
    EXPECT_EQ(second->resets, 1);
}

TEST_F(VideoMailFrameworkTest, UnhandledInputsAreLoggedAndDropped) {
    auto stateContext = std::make_shared<StateContext>("SC", nullptr);
    auto current = std::make_shared<State>("Current", stateContext);
    stateContext->SetCurrentState(current);
    auto sender = std::make_shared<State>("Sender", nullptr);
    auto plain = std::make_shared<Context>("Plain", nullptr);
    struct Case {
        std::function<void()> input;
        std::string line;
    } cases[] = {
        {[&] { stateContext->Handle(sender, 77); }, "SC: Action 77 from Current is NOT handled."},
        {[&] { plain->Handle(sender, 78); }, "Plain: Action 78 from Sender is NOT handled."},
        {[&] { plain->Handle(sender, 79, nullptr); },
         "Plain: Action 79 from Sender is NOT handled."},
        {[&] { plain->Handle(sender, 80, testMessage(30150, 1)); },
         "Plain::vemba::videomail::Context::Handle action 80 with message 30150 from Sender is NOT "
         "handled"},
        {[&] { current->Handle(5); }, "Current: event 5 is NOT handled."},
        {[&] { current->Handle(testMessage(30155, 1)); }, "Current: message 30155 is NOT handled."},
        {[&] { plain->Handle(0, nullptr); }, "Plain: REST response is NOT handled."},
    };
    for (auto& c : cases) {
        int before = count_log(c.line);
        c.input();
        EXPECT_EQ(count_log(c.line), before + 1) << c.line;
    }
    EXPECT_EQ(count_log("Plain: Action 80 from Sender is NOT handled."), 0);
    EXPECT_EQ(stateContext->CurrentState(), current);
    stateContext->Reset();
}

TEST_F(VideoMailFrameworkTest, TimedStateTimers) {
    auto state = std::make_shared<CountingTimedState>("Timed", 1000, root_);
    state->StartTimer();
    advance(999);
    EXPECT_EQ(state->fired, 0);
    advance(1);
    EXPECT_EQ(state->fired, 1);

    auto stopped = std::make_shared<CountingTimedState>("Stopped", 1000, root_);
    stopped->StartTimer();
    EXPECT_EQ(pendingTimers(), 1u);
    stopped->StopTimer();
    EXPECT_FALSE(stopped->Armed());
    stopped->StopTimer();
    EXPECT_EQ(pendingTimers(), 0u);
    advance(2000);
    EXPECT_EQ(stopped->fired, 0);

    std::weak_ptr<CountingTimedState> gone;
    {
        auto destroyed = std::make_shared<CountingTimedState>("Destroyed", 1000, root_);
        destroyed->StartTimer();
        gone = destroyed;
    }
    advance(2000);
    EXPECT_TRUE(gone.expired());
}

TEST_F(VideoMailFrameworkTest, TimeOutParsesA408AndDropsTheLateCompletion) {
    auto context = httpContext();
    context->Handle(EVENT_START);
    EXPECT_EQ(context->CurrentState()->Name(), "RecordingResponseState");
    EXPECT_EQ(context->Url(), port_.url() + "/x");
    advance(kResponseTimeoutMs - 1);
    EXPECT_TRUE(parsed().empty());
    advance(1);
    auto after = parsed();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].errorCode, kErrorTimedOut);
    EXPECT_EQ(after[0].status, 408);
    EXPECT_EQ(after[0].body, "");
    complete(context, 0, 200, "late");
    EXPECT_EQ(parsed().size(), 1u);
    EXPECT_TRUE(root_->actions().empty());
}

TEST_F(VideoMailFrameworkTest, CompletionStopsTheTimerAndReportsDoneOnce) {
    auto context = httpContext();
    context->Handle(EVENT_START);
    complete(context, 0, 200, "body");
    complete(context, 0, 200, "again");
    advance(kResponseTimeoutMs * 2);
    auto after = parsed();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].body, "body");
    EXPECT_EQ(root_->actions(), std::vector<std::string>{"TestHTTPContext:10001"});
}

TEST_F(VideoMailFrameworkTest, RestartCancelsTheTimerAndSendsAgain) {
    auto context = httpContext();
    context->Handle(EVENT_START);
    auto firstResponse = context->CurrentState();
    advance(kResponseTimeoutMs / 2);
    EXPECT_EQ(pendingTimers(), 1u);
    context->Handle(EVENT_START);
    EXPECT_NE(context->CurrentState(), firstResponse);
    EXPECT_EQ(pendingTimers(), 1u);  // the new one only
    advance(kResponseTimeoutMs / 2);
    EXPECT_TRUE(parsed().empty());  // the first timer never fires
    advance(kResponseTimeoutMs / 2);
    ASSERT_EQ(parsed().size(), 1u);  // the second one does, once
    advance(kResponseTimeoutMs);
    EXPECT_EQ(parsed().size(), 1u);
}

TEST_F(VideoMailFrameworkTest, ContextEventsAndActions) {
    auto context = httpContext();
    context->Handle(2);
    EXPECT_EQ(count_log("TestHTTPContext: received event 2 ."), 1);
    EXPECT_EQ(count_log("TestHTTPContext: event 2 is NOT handled."), 1);
    auto stranger = std::make_shared<State>("Stranger", nullptr);
    context->Handle(stranger, ACTION_RESPONSE_PARSED);
    EXPECT_EQ(root_->actions(), std::vector<std::string>{"TestHTTPContext:10001"});
    root_->Remove(context);
    EXPECT_EQ(context->CurrentState(), nullptr);
    complete(context, 0, 200, "after reset");  // dropped: no current state
    EXPECT_TRUE(parsed().empty());
}

}  // namespace
}  // namespace vemba::videomail
