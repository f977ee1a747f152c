// Two clients logged in to the local XMPP server (prosody or ejabberd) carry
// a call through their session layers: initiate, accept, a modify from both
// sides at once, and a terminate that says the call was accepted on another
// device; a session stanza to a device that is not online comes back as the
// server's error and ends the session; an initiate nobody answers ends at 100000 ms of fake time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

#include "client_base/sys/clock.h"
#include "client_core/libjingle/session/call.h"
#include "client_core/libjingle/session/phone_session_client.h"
#include "client_core/libjingle/session/session.h"
#include "client_core/libjingle/session/session_manager.h"
#include "client_core/libjingle/session/session_names.h"
#include "client_core/libjingle/session/session_tasks.h"
#include "client_core/libjingle/xmpp/xmpp_client.h"
#include "client_core/session/network/xmpp_socket.h"
#include "stack/loop/closure_runner.h"
#include "stack/loop/handler.h"
#include "stack/loop/loop.h"
#include "stack/loop/loop_task_runner.h"
#include "stack/xml/printer.h"
#include "stack/xml/xmllint_test_support.h"
#include "stack/xmpp/stanza_task.h"
#include "tests/xmpp/login_harness.h"

namespace cricket {
namespace {

using stack::xml::Element;
using namespace std::chrono_literals;

using vemba::xmpptest::ConfigValue;
using vemba::xmpptest::FreshAccount;
using vemba::xmpptest::LiveServer;
using vemba::xmpptest::LiveServerConfig;

// Things that happened on the clients' threads, in order, for the test thread
// to wait for.
class Journal {
  public:
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Waits (in real time, generously) until the event was recorded `times`
    // times.
    bool WaitFor(const std::string& event, int times = 1) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, 30s, [&] { return CountLocked(event) >= times; });
    }
    // Waits until one of `events` was recorded; returns it, or "" on time-out.
    std::string WaitForAny(const std::vector<std::string>& events) {
        std::unique_lock<std::mutex> guard(lock_);
        std::string seen;
        changed_.wait_for(guard, 30s, [&] {
            for (const auto& event : events) {
                if (CountLocked(event) > 0) seen = event;
            }
            return !seen.empty();
        });
        return seen;
    }
    bool Has(const std::string& event) {
        std::lock_guard<std::mutex> guard(lock_);
        return CountLocked(event) > 0;
    }
    std::string Dump() {
        std::lock_guard<std::mutex> guard(lock_);
        std::string text;
        for (const auto& event : events_) text += event + "\n";
        return text;
    }

  private:
    int CountLocked(const std::string& event) const {
        int count = 0;
        for (const auto& seen : events_) count += seen == event;
        return count;
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// Records every IQ answer the client receives: results by sender, errors by
// condition and sender.
class ErrorWatch : public stack::xmpp::StanzaTask {
  public:
    ErrorWatch(stack::loop::TaskParent* parent, Journal* journal, std::string who)
        : StanzaTask(parent, stack::xmpp::kLevelPeek), journal_(journal), who_(std::move(who)) {}
    bool HandleStanza(const Element* stanza) override {
        if (stanza->Name() != vocab::kIq) return false;
        if (stanza->Attr(kQnType) == "result") {
            journal_->Add(who_ + " got result from " + stanza->Attr(kQnFrom));
            return false;
        }
        if (stanza->Attr(kQnType) != "error") return false;
        const Element* error = stanza->FirstNamed(vocab::kError);
        std::string condition;
        if (error) {
            for (const Element* child : error->Elements()) {
                if (child->Name().Namespace() == kNsStanzas &&
                    child->Name().LocalPart() != "text") {
                    condition = child->Name().LocalPart();
                    break;
                }
            }
        }
        journal_->Add(who_ + " got error " + condition + " from " + stanza->Attr(kQnFrom));
        return false;
    }

  protected:
    int processStart() override { return kBlocked; }

  private:
    Journal* journal_;
    std::string who_;
};

// One device: a logged-in XMPP client on its own "WorkingThread" with the
// session manager, phone session client and session-manager task on it.
class Device : public stack::loop::SlotOwner {
  public:
    Device(std::string name, Journal* journal) : name_(std::move(name)), journal_(journal) {}
    ~Device() {
        if (!loop_.running()) return;
        Run([&] {
            stopListening();
            delete phone_;
            phone_ = nullptr;
            delete manager_;
            manager_ = nullptr;
            if (client_) client_->Disconnect();
            client_ = nullptr;
            tasks_.reset();
        });
        loop_.stop();
    }

    // Registers the account in band and stays logged in; false when the
    // login failed or did not end in time.
    bool Login(const buzz::XmppClientSettings& settings, const std::string& ca_file) {
        // Started here, after the test installed its fake clock.
        loop_.start();
        Run([&] {
            tasks_ = std::make_unique<stack::loop::LoopTaskRunner>(loop_);
            client_ = new buzz::XmppClient(tasks_.get());
            client_->SignalStateChange.connect([this](int state) {
                if (state == stack::xmpp::kStateOpen) journal_->Add(name_ + " open");
                if (state == stack::xmpp::kStateClosed) journal_->Add(name_ + " closed");
            });
            client_->Connect(settings, "",
                             std::make_unique<zindrok::xmpp::XmppSocket>(&loop_, true, ca_file));
            client_->start();
        });
        if (journal_->WaitForAny({name_ + " open", name_ + " closed"}) != name_ + " open") {
            return false;
        }
        Run([&] {
            jid_ = client_->jid().Str();
            manager_ = new SessionManager(&loop_);
            phone_ = new PhoneSessionClient(jid_, manager_);
            phone_->SetLocalIdentification(name_);
            auto* task = new SessionManagerTask(client_, manager_);
            task->EnableOutgoingMessages();
            task->start();
            (new ErrorWatch(client_, journal_, name_))->start();
            manager_->OnSignalingReady();
            listen(phone_->SignalCallCreate, [this](Call* call) { Watch(call); });
        });
        return true;
    }

    void Watch(Call* call) {
        listen(call->SignalSessionState, [this](Call*, Session* session, Session::State state) {
            if (!session_) session_ = session;
            journal_->Add(name_ + " state " + std::to_string(state));
        });
        listen(call->SignalSessionError, [this](Call*, Session*, Session::Error error) {
            journal_->Add(name_ + " error " + std::to_string(error));
        });
        listen(call->SignalReceivedTerminateReason,
               [this](Call*, Session* session, const std::string& reason) {
                   journal_->Add(name_ + " reason " + reason);
                   if (reason == "mc") {
                       std::optional<bool> marker = session->terminate_accepted();
                       journal_->Add(name_ + " accepted elsewhere " +
                                     (marker ? (*marker ? "yes" : "no") : "absent"));
                   }
               });
        listen(call->SignalSetupToCallVoicemail, [this] { journal_->Add(name_ + " voicemail"); });
        listen(call->SignalRemoveSession, [this](Call*, Session* session) {
            if (session == session_) session_ = nullptr;
        });
    }

    // Runs on the device's thread and waits for it.
    void Run(std::function<void()> fn) { runner_.Run(loop_, std::move(fn)); }
    // Posts without waiting.
    void Post(std::function<void()> fn) { runner_.Post(loop_, std::move(fn)); }

    const std::string& jid() const { return jid_; }
    PhoneSessionClient* phone() const { return phone_; }
    SessionManager* manager() const { return manager_; }
    // The session of the current call (on the device's thread only).
    Session* session() const { return session_; }
    Call* call() const {
        return phone_->calls().empty() ? nullptr : phone_->calls().begin()->second;
    }

  private:
    std::string name_;
    Journal* journal_;
    stack::loop::Loop loop_{"WorkingThread"};
    stack::loop::ClosureRunner runner_;  // after the loop: it goes first
    std::unique_ptr<stack::loop::LoopTaskRunner> tasks_;
    buzz::XmppClient* client_ = nullptr;  // owned by tasks_
    SessionManager* manager_ = nullptr;
    PhoneSessionClient* phone_ = nullptr;
    Session* session_ = nullptr;
    std::string jid_;
};

class LiveSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        json_ = LiveServerConfig();
        ASSERT_FALSE(json_.empty()) << "the " << LiveServer() << " fixture wrote no configuration";
        ca_file_ = ConfigValue(json_, "ca_file");
        clock_.install();
    }

    // Call as ASSERT_NO_FATAL_FAILURE(LoginBoth()): a failed login must end
    // the test, which would otherwise go on with devices that have no client.
    void LoginBoth() {
        buzz::XmppClientSettings a = FreshAccount(json_, "ja");
        buzz::XmppClientSettings b = FreshAccount(json_, "jb");
        b.resource = "phone";
        ASSERT_TRUE(alice_.Login(a, ca_file_)) << journal_.Dump();
        ASSERT_TRUE(bob_.Login(b, ca_file_)) << journal_.Dump();
    }

    // Alice calls Bob with the transport element the call control sends.
    void AliceCalls(const std::string& to) {
        alice_.Run([&] {
            P2PTransportCandidates candidates;
            candidates.entries = {{"relay", "0"}, {"ip", "127.0.0.1"}};
            candidates.candidates = "A List Of _IP- + Port (s)";
            auto transport = candidates.WriteTransportElement();
            transport->SetAttr(QName("", "networktype"), "1");
            auto extras = std::make_unique<XmlElements>();
            extras->push_back(std::move(transport));
            VideoSessionDescription video;
            video.set_codecs("H264");
            extras->push_back(video.Write());
            Call* call = alice_.phone()->CreateCall();
            alice_.phone()->SetFocus(call);
            call->InitiateSession(to, std::move(extras), 1001, "call-1", "acct-alice");
        });
    }

    zindrok::pr::fake_clock clock_;
    Journal journal_;
    Device alice_{"alice", &journal_};
    Device bob_{"bob", &journal_};
    std::string json_;
    std::string ca_file_;
};

std::string State(const char* who, Session::State state) {
    return std::string(who) + " state " + std::to_string(state);
}

TEST_F(LiveSessionTest, InitiateAcceptModifyCollisionAndTerminateAcceptedElsewhere) {
    ASSERT_NO_FATAL_FAILURE(LoginBoth());
    AliceCalls(bob_.jid());
    ASSERT_TRUE(journal_.WaitFor(State("bob", Session::STATE_RECEIVEDINITIATE))) << journal_.Dump();
    bob_.Run([&] {
        EXPECT_EQ(bob_.phone()->GetRemoteIdentification(), "alice");
        Session* session = bob_.session();
        EXPECT_EQ(session->account_id(), "acct-alice");
        EXPECT_EQ(session->call_id(), "call-1");
        EXPECT_EQ(session->remote_candidates().entries.at("ip"), "127.0.0.1");
        EXPECT_EQ(bob_.phone()->video_description().codecs(), "H264");
        P2PExtendedConfig answer;
        answer.entries = {{"endpoint", "bob-endpoint"}};
        auto extras = std::make_unique<XmlElements>();
        extras->push_back(session->local_candidates().WriteTransportElement());
        extras->push_back(answer.Write(true));
        bob_.call()->AcceptSession(session, std::move(extras));
    });
    ASSERT_TRUE(journal_.WaitFor(State("alice", Session::STATE_INPROGRESS))) << journal_.Dump();
    ASSERT_TRUE(journal_.WaitFor(State("bob", Session::STATE_INPROGRESS))) << journal_.Dump();
    alice_.Run([&] {
        const auto& config = alice_.session()->extended_config().entries;
        EXPECT_EQ(config.at("type"), "result");
        EXPECT_EQ(config.at("endpoint"), "bob-endpoint");
    });

    // Both sides modify before either sees the other's modify.
    std::latch both(2);
    auto modify = [&](Device& device, const char* sender) {
        device.Post([&, sender] {
            both.arrive_and_wait();
            VideoSessionDescription video;
            video.set_action("start");
            video.set_sender(sender);
            EXPECT_TRUE(device.call()->ModifySession(device.session(), video));
        });
    };
    modify(alice_, "alice");
    modify(bob_, "bob");
    ASSERT_TRUE(journal_.WaitFor(State("bob", Session::STATE_RECEIVEDMODIFY))) << journal_.Dump();
    bob_.Run([&] {
        EXPECT_EQ(bob_.phone()->video_description().sender(), "alice");
        bob_.call()->AcceptModify(bob_.session());
    });
    // The accept of the modify, after the accept of the initiate.
    ASSERT_TRUE(journal_.WaitFor(State("alice", Session::STATE_INPROGRESS), 2)) << journal_.Dump();
    ASSERT_TRUE(journal_.WaitFor(State("bob", Session::STATE_INPROGRESS), 2)) << journal_.Dump();
    EXPECT_FALSE(journal_.Has(State("alice", Session::STATE_RECEIVEDMODIFY)))
        << "the initiator's modify stands";

    alice_.Run([&] { alice_.call()->TerminateSession(alice_.session(), true, {}); });
    ASSERT_TRUE(journal_.WaitFor("bob accepted elsewhere yes")) << journal_.Dump();
    ASSERT_TRUE(journal_.WaitFor(State("bob", Session::STATE_RECEIVEDTERMINATE)))
        << journal_.Dump();
    ASSERT_TRUE(journal_.WaitFor(State("bob", Session::STATE_DEINIT))) << journal_.Dump();
    ASSERT_TRUE(journal_.WaitFor(State("alice", Session::STATE_DEINIT))) << journal_.Dump();
    EXPECT_FALSE(journal_.Has("alice error 2")) << journal_.Dump();
    EXPECT_FALSE(journal_.Has("bob error 2")) << journal_.Dump();
}

TEST_F(LiveSessionTest, AnInitiateToAnOfflineDeviceEndsWithTheServersError) {
    ASSERT_NO_FATAL_FAILURE(LoginBoth());
    std::string offline = bob_.jid().substr(0, bob_.jid().find('/')) + "/offline";
    AliceCalls(offline);
    ASSERT_TRUE(journal_.WaitFor("alice got error service-unavailable from " + offline))
        << journal_.Dump();
    ASSERT_TRUE(journal_.WaitFor("alice error 2")) << journal_.Dump();
    ASSERT_TRUE(journal_.WaitFor(State("alice", Session::STATE_SENTTERMINATE))) << journal_.Dump();
    ASSERT_TRUE(journal_.WaitFor(State("alice", Session::STATE_DEINIT))) << journal_.Dump();
    EXPECT_FALSE(journal_.Has(State("bob", Session::STATE_RECEIVEDINITIATE)));
}

TEST_F(LiveSessionTest, AnUnansweredInitiateEndsAt100000MsOfFakeTime) {
    ASSERT_NO_FATAL_FAILURE(LoginBoth());
    AliceCalls(bob_.jid());
    ASSERT_TRUE(journal_.WaitFor(State("bob", Session::STATE_RECEIVEDINITIATE))) << journal_.Dump();
    // Bob's device acknowledged the initiate; only the call's limit is left.
    ASSERT_TRUE(journal_.WaitFor("alice got result from " + bob_.jid())) << journal_.Dump();
    alice_.Run([] {});
    alice_.Run([] {});
    clock_.advance(Call::kCallTimeoutMs - 1);
    alice_.Run([] {});
    alice_.Run([] {});
    EXPECT_FALSE(journal_.Has("alice voicemail"));
    alice_.Run([&] { EXPECT_EQ(alice_.session()->state(), Session::STATE_SENTINITIATE); });
    clock_.advance(1);
    ASSERT_TRUE(journal_.WaitFor("alice voicemail")) << journal_.Dump();
    ASSERT_TRUE(journal_.WaitFor("bob accepted elsewhere no")) << journal_.Dump();
    ASSERT_TRUE(journal_.WaitFor(State("bob", Session::STATE_RECEIVEDTERMINATE)))
        << journal_.Dump();
    ASSERT_TRUE(journal_.WaitFor(State("alice", Session::STATE_DEINIT))) << journal_.Dump();
}

}  // namespace
}  // namespace cricket
