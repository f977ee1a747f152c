// The TURN client (the turn_probe tool) against coturn with the service's
// configuration, behind the laboratory's NATs: allocation, refresh,
// permission, Send/Data and a channel reach the UDP echo peer through the
// relay. A capture decoded by tshark shows the relay token in the requests.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/nat/nat_lab_test_support.h"

namespace nat_test {
namespace {

std::string probe_command(const std::string& password, const std::string& extra) {
    return build_path("tests/nat/turn_probe") + " " + kServer + " " + std::to_string(kTurnPort) +
           " " + kTurnUser + " " + password + " " + kEchoPeer + " " + std::to_string(kEchoPort) +
           " --rto 100 " + extra;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Polls `path` until it holds `text`, for up to `limit_s` seconds: tshark
// takes long to start on a loaded machine.
bool wait_for_text(const std::string& path, const std::string& text, int limit_s = 90) {
    for (int i = 0; i < limit_s * 20; ++i) {
        if (read_file(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class TurnLabTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TurnLabTest, RelaysToTheEchoPeerByIndicationAndChannel) {
    NatLab lab(GetParam());
    ASSERT_TRUE(lab.ok());
    const NatLab::Run run = lab.run_in_client(probe_command(kTurnPassword, "--token abcde 2>&1"));
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string relayed = std::string("allocated ") + kServer + ":";
    EXPECT_EQ(run.output.rfind(relayed, 0), 0u) << run.output;
    for (const char* line : {"refreshed lifetime", "permitted 198.18.1.2:7000\n",
                             "echo by indication: hello by indication\n", "channel 0x4000\n",
                             "echo by channel: hello by channel\n", "released\n"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << " in\n" << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TurnLabTest,
                         ::testing::Values("open", "port-restricted", "symmetric"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* p = info.param; *p != '\0'; ++p) {
                                 if (*p != '-') name += *p;
                             }
                             return name;
                         });

// Behind a NAT that lets no UDP through, the TURN socket's datagrams travel
// over TCP through the service's stand-in UDP-over-TCP relay.
TEST(TurnLabProxyTest, RelaysThroughTheUdpOverTcpRelayWhenUdpIsBlocked) {
    NatLab lab("blocked");
    ASSERT_TRUE(lab.ok());
    const NatLab::Run direct = lab.run_in_client(probe_command(kTurnPassword, "2>&1"));
    EXPECT_EQ(direct.status, 1) << direct.output;
    const NatLab::Run run =
        lab.run_in_client(probe_command(kTurnPassword, "--udp-proxy 198.18.1.2:4000 --log 2>&1"));
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* line :
         {"udp_proxy_over_tcp_client connect succ 1", "echo by indication: hello by indication\n",
          "echo by channel: hello by channel\n", "released\n"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << " in\n" << run.output;
    }
    // The relay's UDP socket is the one coturn saw: the mapped address is the relay's.
    EXPECT_NE(run.output.find("mapped 198.18.1.2:"), std::string::npos) << run.output;
}

TEST(TurnLabErrorTest, WrongPasswordFailsWithAClearError) {
    NatLab lab("open");
    ASSERT_TRUE(lab.ok());
    const NatLab::Run run = lab.run_in_client(probe_command("not-the-password", "2>&1"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("allocation failed (status 700401): allocation refused: 401 "
                              "Unauthorized (wrong user name or password)"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("not-the-password"), std::string::npos);
}

// One message as tshark decodes it: attribute type -> (length, padding).
struct DecodedMessage {
    std::string type;
    std::map<int, std::pair<int, int>> attributes;
};

std::vector<int> numbers(const std::string& list) {
    std::vector<int> out;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::stoi(item, nullptr, 0));
    return out;
}

// Lines of "type;attribute types;their lengths;paddings of the padded ones".
std::vector<DecodedMessage> decode_lines(const std::string& text) {
    std::vector<DecodedMessage> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string type, types, lengths, paddings;
        std::getline(fields, type, ';');
        std::getline(fields, types, ';');
        std::getline(fields, lengths, ';');
        std::getline(fields, paddings, ';');
        if (type.empty()) continue;
        const std::vector<int> t = numbers(types), l = numbers(lengths), p = numbers(paddings);
        if (t.size() != l.size()) continue;
        DecodedMessage m{type, {}};
        std::size_t next_padding = 0;
        for (std::size_t i = 0; i < t.size(); ++i) {
            int padding = 0;
            if (l[i] % 4 != 0 && next_padding < p.size()) padding = p[next_padding++];
            m.attributes[t[i]] = {l[i], padding};
        }
        out.push_back(std::move(m));
    }
    return out;
}

// The STUN attribute types and lengths of every message to the TURN server,
// one message a line, as tshark decodes them from the server side's link.
class Capture {
  public:
    explicit Capture(const NatLab& lab) : lab_(lab) {
        dir_ = "/tmp/turn_capture." + lab.name();
        run_command("mkdir -p " + dir_);
        const NatLab::Run started = lab.run_in_server(
            "tshark -i s0 -l -n -f 'udp dst port " + std::to_string(kTurnPort) +
            "' -d udp.port==" + std::to_string(kTurnPort) +
            ",stun -T fields -E separator=';' -e stun.type -e stun.att.type -e stun.att.length "
            "-e stun.att.padding >" +
            dir_ + "/out 2>" + dir_ + "/err & echo $!");
        pid_ = std::atoi(started.output.c_str());
        ready_ = pid_ > 0 && wait_for_text(dir_ + "/err", "Capturing on") && sees_sentinel();
    }
    ~Capture() {
        if (pid_ > 0) kill(pid_, SIGKILL);
        run_command("rm -rf " + dir_);
    }
    bool ready() const { return ready_; }
    // Waits until a message of `type` (tshark's "0x0004" form) has been decoded.
    bool wait_for_type(const std::string& type) { return wait_for_text(dir_ + "/out", type + ";"); }
    std::string lines() const { return read_file(dir_ + "/out"); }

  private:
    // tshark reports it is capturing a little before it is: send a datagram
    // that is no STUN message until the capture shows one.
    bool sees_sentinel() {
        for (int i = 0; i < 600; ++i) {
            lab_.run_in_client("bash -c 'echo sentinel >/dev/udp/" + std::string(kServer) + "/" +
                               std::to_string(kTurnPort) + "'");
            if (read_file(dir_ + "/out").find(";;;") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    const NatLab& lab_;
    std::string dir_;
    int pid_ = -1;
    bool ready_ = false;
};

TEST(TurnTokenTest, FiveByteTokenIsAttribute802BWithThreePaddingBytes) {
    NatLab lab("open");
    ASSERT_TRUE(lab.ok());
    Capture capture(lab);
    ASSERT_TRUE(capture.ready());
    const NatLab::Run run = lab.run_in_client(probe_command(kTurnPassword, "--token abcde 2>&1"));
    ASSERT_EQ(run.status, 0) << run.output;
    // The probe's two Refreshes (300 s, then the release): the capture may
    // still lag behind the first one's followers when it shows it.
    const auto refreshes = [&] {
        const std::string lines = capture.lines();
        int n = 0;
        for (size_t at = lines.find("0x0004;"); at != std::string::npos;
             at = lines.find("0x0004;", at + 1))
            ++n;
        return n;
    };
    for (int i = 0; i < 90 * 20 && refreshes() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(refreshes(), 2) << capture.lines();
    int with_token = 0, authenticated = 0;
    for (const DecodedMessage& m : decode_lines(capture.lines())) {
        if (m.attributes.count(0x0015) == 0) continue;  // NONCE: an authenticated request
        ++authenticated;
        auto token = m.attributes.find(0x802B);
        if (token == m.attributes.end()) continue;
        ++with_token;
        EXPECT_EQ(token->second.first, 5);   // length
        EXPECT_EQ(token->second.second, 3);  // padding
    }
    EXPECT_GT(authenticated, 3) << capture.lines();
    EXPECT_EQ(with_token, authenticated) << capture.lines();
}

TEST(TurnTokenTest, EmptyTokenSendsNoAttributeAndLogsIt) {
    NatLab lab("open");
    ASSERT_TRUE(lab.ok());
    Capture capture(lab);
    ASSERT_TRUE(capture.ready());
    const NatLab::Run run = lab.run_in_client(probe_command(kTurnPassword, "--log 2>&1"));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("turn_probe: Vemba auth empty!!!"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(kTurnPassword), std::string::npos);
    ASSERT_TRUE(capture.wait_for_type("0x0004")) << capture.lines();
    EXPECT_EQ(capture.lines().find("0x802b"), std::string::npos) << capture.lines();
}

}  // namespace
}  // namespace nat_test
