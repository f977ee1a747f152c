// Calls between two clients over the local prosody: each client is a
// tests_call_peer process (call_peer.cpp) driven by commands; the service
// module answers their requests from per-account reply files and answers a
// push for a signed-in device with its presence.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/service_module.h"
#include "tests/xmpp/login_harness.h"

namespace {

using vemba::xmpptest::ConfigValue;

// One peer process: commands go to its file, its lines come back as they come.
class PeerProcess {
  public:
    // A client started `signed_out` waits for a push ("pushed") to sign in.
    PeerProcess(const std::string& user, const std::string& password,
                const std::string& version = "", bool fake_clock = false, bool signed_out = false)
        : user_(user) {
        commands_ = "/tmp/vemba_peer_" + user + ".cmd";
        std::ofstream(commands_, std::ios::trunc).close();
        const std::string peer = std::string(std::getenv("VEMBA_PEER_BINARY"));
        const std::string clock = std::string(fake_clock ? "VEMBA_PEER_FAKE_CLOCK=1 " : "") +
                                  (signed_out ? "VEMBA_PEER_SIGNED_OUT=1 " : "");
        errors_ = "/tmp/vemba_peer_" + user + ".err";
        pipe_ = popen((clock + "VEMBA_PEER_COMMANDS=" + commands_ + " " + peer + " " + user + " " +
                       password + " " + version + " 2>" + errors_)
                          .c_str(),
                      "r");
    }
    // The client ends cleanly, and a sanitizer found nothing in it.
    ~PeerProcess() {
        send("quit");
        line("\x01");  // everything up to its end, so its last lines find a reader
        const int status = pipe_ != nullptr ? pclose(pipe_) : -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << user_ << " ended with status " << status;
        const std::string errors = vemba::xmpptest::ReadFile(errors_);
        for (const char* report :
             {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error"}) {
            EXPECT_EQ(errors.find(report), std::string::npos) << user_ << ":\n" << errors;
        }
        std::remove(commands_.c_str());
        std::remove(errors_.c_str());
    }
    void send(const std::string& command) {
        std::ofstream out(commands_, std::ios::app);
        out << command << "\n";
    }
    // The next line that starts with `prefix`, skipping others (kept in
    // seen()); "" when the process ended first.
    // A line that does not come within 30 s counts as never.
    std::string line(const std::string& prefix) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            while (!lines_.empty()) {
                const std::string text = lines_.front();
                lines_.erase(lines_.begin());
                if (text.rfind(prefix, 0) == 0) return text;
            }
            if (!read_more(deadline)) return {};
        }
    }
    // Whether `text` shows in its output, read or to come within 30 s; the
    // lines read meanwhile stay for line().
    bool saw(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (seen_.find(text) == std::string::npos) {
            if (!read_more(deadline)) return false;
        }
        return true;
    }
    const std::string& seen() const { return seen_; }
    const std::string& user() const { return user_; }

  private:
    // Reads what came; false when the process ended or nothing came in time.
    bool read_more(std::chrono::steady_clock::time_point deadline) {
        if (pipe_ == nullptr || ended_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fileno(pipe_), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            seen_ += "(nothing more within 30 s)\n";
            return false;
        }
        const ssize_t count = ::read(fileno(pipe_), buffer_, sizeof buffer_);
        if (count <= 0) {
            ended_ = true;
            return false;
        }
        pending_.append(buffer_, static_cast<size_t>(count));
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string text = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            seen_ += text + "\n";
            lines_.push_back(text);
        }
        return true;
    }

    std::string user_;
    std::string commands_;
    std::string errors_;
    FILE* pipe_ = nullptr;
    bool ended_ = false;  // its output is at its end
    std::string seen_;
    std::string pending_;
    std::vector<std::string> lines_;  // read, not yet looked at
    char buffer_[4096];
};

class TwoClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* binary = std::getenv("VEMBA_BINARY_DIR");
        ASSERT_NE(binary, nullptr);
        ASSERT_NE(std::getenv("VEMBA_PEER_BINARY"), nullptr);
        const std::string fixture = std::string(binary) + "/service/fixture";
        json_ = vemba::xmpptest::ReadFile(fixture + "/client-config.json");
        ASSERT_FALSE(json_.empty()) << "the prosody fixture wrote no configuration";
        module_ = std::make_unique<vemba::servicetest::ServiceModule>(fixture);
        caller_user_ = vemba::xmpptest::FreshAccount(json_, "ta").user;
        callee_user_ = vemba::xmpptest::FreshAccount(json_, "tb").user;
        for (const std::string& user : {caller_user_, callee_user_}) {
            module_->setReply(user, "dynamic_cfg",
                              "result\n<dynamic_cfg xmlns='xmpp:iq:vemba:1'><turnserver "
                              "turnserver='turn.vemba.test:3478' turnauth='u1:pw' port='3478'/>"
                              "</dynamic_cfg>");
        }
        resolve_to({callee_user_});
    }
    // The callee's account resolves to these device user names.
    void resolve_to(const std::vector<std::string>& devices) {
        std::string body;
        for (const std::string& device : devices) body += "<device>" + device + "</device>";
        module_->setReply(caller_user_, "filter_contact_by_account_id",
                          "result\n<filter_contact_by_account_id xmlns='xmpp:iq:vemba:1'>" + body +
                              "</filter_contact_by_account_id>");
    }
    void TearDown() override {
        if (!module_) return;
        module_->clearReplies(caller_user_);
        module_->clearReplies(callee_user_);
    }
    static std::string password(const std::string& user) { return "Pw-" + user + "-secret"; }

    // Both signed in; the callee first, so the caller's push finds it.
    void start(const std::string& callee_version = "", bool fake_clock = false) {
        callee_ = std::make_unique<PeerProcess>(callee_user_, password(callee_user_),
                                                callee_version, fake_clock);
        ASSERT_NE(callee_->line("ready "), "") << callee_->seen();
        caller_ =
            std::make_unique<PeerProcess>(caller_user_, password(caller_user_), "", fake_clock);
        ASSERT_NE(caller_->line("ready "), "") << caller_->seen();
    }
    // The caller dials, both gather candidates, and the callee rings.
    void ring() {
        caller_->send("call acct-" + callee_user_);
        ASSERT_NE(caller_->line("standin network 1 candidates udp"), "") << caller_->seen();
        caller_->send("candidates");
        ASSERT_NE(caller_->line("done candidates"), "") << caller_->seen();
        ASSERT_NE(callee_->line("ui 10014"), "") << callee_->seen();
        ASSERT_NE(callee_->line("standin network 1 candidates udp"), "") << callee_->seen();
        callee_->send("candidates");
        ASSERT_NE(callee_->line("done candidates"), "") << callee_->seen();
    }
    // The callee accepts; both negotiate and are in the call with audio.
    void answer() {
        callee_->send("accept");
        ASSERT_NE(callee_->line("standin network 1 start"), "") << callee_->seen();
        callee_->send("negotiate ok");
        ASSERT_NE(callee_->line("ui 10067"), "") << callee_->seen();
        ASSERT_NE(caller_->line("standin network 1 start"), "") << caller_->seen();
        caller_->send("negotiate ok");
        ASSERT_NE(caller_->line("ui 10067"), "") << caller_->seen();
        // Each side's audio pipeline started on the negotiated channel.
        for (PeerProcess* peer : {caller_.get(), callee_.get()}) {
            peer->send("audio");
            EXPECT_NE(peer->line("audio started"), "") << peer->seen();
        }
    }
    // The caller dials a signed-out callee; the callee gets the push with the
    // ids the service recorded, `then` following them on its command.
    void push_to_signed_out_callee(const std::string& then = "") {
        // A callee woken by a push asks for its relay on its own.
        module_->setReply(callee_user_, "turnserver",
                          "result\n<turnserver xmlns='xmpp:iq:vemba:1' "
                          "turnserver='turn.vemba.test:3478' turnauth='u2:pw'/>");
        callee_ =
            std::make_unique<PeerProcess>(callee_user_, password(callee_user_), "", false, true);
        ASSERT_NE(callee_->line("signed out"), "") << callee_->seen();
        caller_ = std::make_unique<PeerProcess>(caller_user_, password(caller_user_));
        ASSERT_NE(caller_->line("ready "), "") << caller_->seen();
        const size_t log_before = module_->requestLog().size();
        caller_->send("call acct-" + callee_user_);
        ASSERT_NE(caller_->line("standin network 1 candidates udp"), "") << caller_->seen();
        caller_->send("candidates");
        ASSERT_NE(caller_->line("done candidates"), "") << caller_->seen();
        // The service only records the push for the signed-out device; the push
        // subsystem would hand its ids to the woken client.
        // The recorded request: its attributes in the server's order and quotes.
        const std::regex pushed("<oob_notification[^\\n]*>" + callee_user_ + "@[^\\n]*");
        const std::regex call_id("uniqueid=[\"']([^\"']*)"),
            session_id("session_id=[\"']([^\"']*)");
        std::smatch request, call, session;
        std::string log;
        for (int tries = 0; tries < 300; ++tries) {
            log = module_->requestLog().substr(log_before);
            if (std::regex_search(log, request, pushed)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_FALSE(request.empty()) << log;
        const std::string line = request.str();
        ASSERT_TRUE(std::regex_search(line, call, call_id)) << line;
        ASSERT_TRUE(std::regex_search(line, session, session_id)) << line;
        callee_->send("pushed " + caller_user_ + "@push.example Caller " + call[1].str() + " " +
                      session[1].str() + then);
    }
    std::vector<std::string> call_log(PeerProcess& peer) {
        peer.send("calllog");
        std::vector<std::string> types;
        for (std::string line = peer.line(""); !line.empty() && line != "done calllog";
             line = peer.line("")) {
            if (line.rfind("log ", 0) == 0) types.push_back(line.substr(4, line.find('|') - 4));
        }
        return types;
    }

    std::string json_;
    std::unique_ptr<vemba::servicetest::ServiceModule> module_;
    std::string caller_user_;
    std::string callee_user_;
    std::unique_ptr<PeerProcess> caller_;
    std::unique_ptr<PeerProcess> callee_;
};

TEST_F(TwoClientTest, ACallRingsIsAcceptedAndHungUp) {
    start();
    ring();
    answer();
    caller_->send("hangup");
    ASSERT_NE(callee_->line("ui 10020"), "") << callee_->seen();
    EXPECT_EQ(call_log(*caller_), std::vector<std::string>{"2"});
    EXPECT_EQ(call_log(*callee_), std::vector<std::string>{"0"});
}

TEST_F(TwoClientTest, APushedCallSignsTheCalleeInAndIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(push_to_signed_out_callee());
    // Woken, the callee rings, signs in and gathers its candidates; its
    // presence reaches the caller, whose initiate the callee then accepts.
    ASSERT_NE(callee_->line("standin network 1 candidates udp"), "") << callee_->seen();
    callee_->send("candidates");
    ASSERT_NE(callee_->line("done candidates"), "") << callee_->seen();
    // The callee rings with the caller's address.
    EXPECT_TRUE(callee_->saw("ui 10014 " + caller_user_ + "@")) << callee_->seen();
    answer();
    caller_->send("hangup");
    ASSERT_NE(callee_->line("ui 10020"), "") << callee_->seen();
    EXPECT_EQ(call_log(*caller_), std::vector<std::string>{"2"});
    EXPECT_EQ(call_log(*callee_), std::vector<std::string>{"0"});
}

TEST_F(TwoClientTest, APushedCallEndedBeforeTheInitiateRejectsItByItsCallId) {
    // The callee's user ends the pushed call while the client still signs in.
    ASSERT_NO_FATAL_FAILURE(push_to_signed_out_callee(" end"));
    // Its presence still brings the caller's initiate, which the callee
    // rejects by the call id it kept, without ringing again.
    ASSERT_NE(caller_->line("ui 10018"), "") << caller_->seen();
    EXPECT_EQ(call_log(*caller_), std::vector<std::string>{"3"});
    call_log(*callee_);
    const std::string& shown = callee_->seen();
    EXPECT_EQ(shown.find("ui 10014"), shown.rfind("ui 10014")) << shown;
    EXPECT_EQ(shown.find("standin network 1 candidates"), std::string::npos) << shown;
}

TEST_F(TwoClientTest, ARejectedCallReachesTheCaller) {
    start();
    ring();
    callee_->send("reject");
    ASSERT_NE(caller_->line("ui 10018"), "") << caller_->seen();
    EXPECT_EQ(call_log(*caller_), std::vector<std::string>{"3"});
    EXPECT_EQ(call_log(*callee_), std::vector<std::string>{"1"});
}

TEST_F(TwoClientTest, VideoIsAddedAndRemovedByModifyOnBothSides) {
    start();
    ring();
    answer();
    struct Step {
        bool caller_acts;
        std::string command;
        std::string shown;  // on both sides
    };
    const std::vector<Step> steps = {
        {true, "addvideo", "ui 10027"},
        {false, "addvideo", "ui 10028"},
        {true, "removevideo", "ui 10027"},
        {false, "removevideo", "ui 10026"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE((step.caller_acts ? "caller " : "callee ") + step.command);
        (step.caller_acts ? caller_ : callee_)->send(step.command);
        EXPECT_NE(caller_->line(step.shown), "") << caller_->seen();
        EXPECT_NE(callee_->line(step.shown), "") << callee_->seen();
    }
    caller_->send("hangup");
    EXPECT_NE(callee_->line("ui 10020"), "") << callee_->seen();
}

TEST_F(TwoClientTest, AnOldCalleeIsReportedIncompatible) {
    start("1.3.0");
    caller_->send("call acct-" + callee_user_);
    // The device's presence answers the push at once: its version ends the
    // only leg, and with it the call, before any initiate.
    EXPECT_EQ(caller_->line("ui 35019"), "ui 35019 call_str_incomptiable_client_error")
        << caller_->seen();
    // The leg's network closes around the same moment, before or after the text.
    const bool closed = caller_->seen().find("standin network 1 close") != std::string::npos ||
                        caller_->line("standin network 1 close") != "";
    EXPECT_TRUE(closed) << caller_->seen();
    EXPECT_EQ(callee_->seen().find("ui 10014"), std::string::npos) << callee_->seen();
}

TEST_F(TwoClientTest, TheOtherDeviceHearsTheCallWasAcceptedElsewhere) {
    const std::string second_user = vemba::xmpptest::FreshAccount(json_, "tc").user;
    module_->setReply(second_user, "dynamic_cfg",
                      "result\n<dynamic_cfg xmlns='xmpp:iq:vemba:1'><turnserver "
                      "turnserver='turn.vemba.test:3478' turnauth='u1:pw' port='3478'/>"
                      "</dynamic_cfg>");
    resolve_to({callee_user_, second_user});
    PeerProcess second(second_user, password(second_user));
    ASSERT_NE(second.line("ready "), "") << second.seen();
    start();
    ring();
    ASSERT_NE(second.line("ui 10014"), "") << second.seen();
    answer();
    // The second device's leg ends with the accepted-elsewhere mark; the
    // caller, no contact, is filed and named by its bare address.
    const std::string caller = caller_user_ + "@" + ConfigValue(json_, "xmpp_domain");
    // The caller is no contact of the callee's.
    EXPECT_EQ(second.line("ui 10020"),
              "ui 10020 " + caller + "|Not a contact: " + caller + "|missed=0|flag=0")
        << second.seen();
    caller_->send("hangup");
    EXPECT_NE(callee_->line("ui 10020"), "") << callee_->seen();
    module_->clearReplies(second_user);
}

TEST_F(TwoClientTest, AnUnansweredCallEndsAfterAMinuteOfFakeTime) {
    start("", true);
    ring();
    caller_->send("advance 59000");
    ASSERT_NE(caller_->line("done advance"), "") << caller_->seen();
    EXPECT_EQ(caller_->seen().find("ui 35081"), std::string::npos) << "not a minute yet";
    caller_->send("advance 1000");
    EXPECT_NE(caller_->line("ui 35081"), "") << caller_->seen();
    const std::string caller = caller_user_ + "@" + ConfigValue(json_, "xmpp_domain");
    EXPECT_EQ(callee_->line("ui 10020"),
              "ui 10020 " + caller + "|Not a contact: " + caller + "|missed=1|flag=1")
        << callee_->seen();
}

}  // namespace
