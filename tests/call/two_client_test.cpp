// Calls between two clients over the local prosody: each client is a
// tests_call_peer process (call_peer.cpp) driven by commands; the service
// module answers their requests from per-account reply files and answers a
// push for a signed-in device with its presence.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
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
    PeerProcess(const std::string& user, const std::string& password) : user_(user) {
        commands_ = "/tmp/vemba_peer_" + user + ".cmd";
        std::ofstream(commands_, std::ios::trunc).close();
        const std::string peer = std::string(std::getenv("VEMBA_PEER_BINARY"));
        pipe_ = popen(("VEMBA_PEER_COMMANDS=" + commands_ + " " + peer + " " + user + " " +
                       password + " 2>/dev/null")
                          .c_str(),
                      "r");
    }
    ~PeerProcess() {
        send("quit");
        if (pipe_ != nullptr) pclose(pipe_);
        std::remove(commands_.c_str());
    }
    void send(const std::string& command) {
        std::ofstream out(commands_, std::ios::app);
        out << command << "\n";
    }
    // The next line that starts with `prefix`, skipping others (kept in
    // seen()); "" when the process ended first.
    std::string line(const std::string& prefix) {
        char buffer[4096];
        while (pipe_ != nullptr && std::fgets(buffer, sizeof buffer, pipe_) != nullptr) {
            std::string text(buffer);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            seen_ += text + "\n";
            if (text.rfind(prefix, 0) == 0) return text;
        }
        return {};
    }
    const std::string& seen() const { return seen_; }
    const std::string& user() const { return user_; }

  private:
    std::string user_;
    std::string commands_;
    FILE* pipe_ = nullptr;
    std::string seen_;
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
        module_->setReply(caller_user_, "filter_contact_by_account_id",
                          "result\n<filter_contact_by_account_id xmlns='xmpp:iq:vemba:1'><device>" +
                              callee_user_ + "</device></filter_contact_by_account_id>");
    }
    void TearDown() override {
        if (!module_) return;
        module_->clearReplies(caller_user_);
        module_->clearReplies(callee_user_);
    }
    static std::string password(const std::string& user) { return "Pw-" + user + "-secret"; }

    // Both signed in; the callee first, so the caller's push finds it.
    void start() {
        callee_ = std::make_unique<PeerProcess>(callee_user_, password(callee_user_));
        ASSERT_NE(callee_->line("ready "), "") << callee_->seen();
        caller_ = std::make_unique<PeerProcess>(caller_user_, password(caller_user_));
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
        const std::string callee_audio = "standin audio " + callee_user_ + "@";
        const std::string caller_audio = "standin audio " + caller_user_ + "@";
        EXPECT_NE(caller_->line(callee_audio), "") << caller_->seen();
        EXPECT_NE(callee_->line(caller_audio), "") << callee_->seen();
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
    // Each side's audio pipeline started on the negotiated channel.
    EXPECT_NE(caller_->seen().find("start 3 channel"), std::string::npos) << caller_->seen();
    EXPECT_NE(callee_->seen().find("start 3 channel"), std::string::npos) << callee_->seen();
    caller_->send("hangup");
    ASSERT_NE(callee_->line("ui 10020"), "") << callee_->seen();
    EXPECT_EQ(call_log(*caller_), std::vector<std::string>{"2"});
    EXPECT_EQ(call_log(*callee_), std::vector<std::string>{"0"});
}

TEST_F(TwoClientTest, ARejectedCallReachesTheCaller) {
    start();
    ring();
    callee_->send("reject");
    ASSERT_NE(caller_->line("ui 10018"), "") << caller_->seen();
    EXPECT_EQ(call_log(*caller_), std::vector<std::string>{"3"});
    EXPECT_EQ(call_log(*callee_), std::vector<std::string>{"1"});
}

}  // namespace
