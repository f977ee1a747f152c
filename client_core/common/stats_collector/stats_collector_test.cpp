#include "client_core/common/stats_collector/stats_collector.h"

#include <memory>
#include <string>
#include <vector>

#include "client_core/common/config/ptree_config.h"
#include "client_core/common/network/test_support.h"
#include "client_core/common/stats_collector/stats_collector_test_support.h"
#include "client_core/common/util/global_config.h"

namespace zindrok {
namespace {

using network::testing::count_log;
using network::testing::FakeClockNetworkTest;
using network::testing::logged;
using network::testing::run_on_poll;
using stats_testing::udp_listener;

// The common part of a fresh collector after the start-up reset, with the
// values the fixture sets.
const std::string kCommon =
    "uid=u1&ver=1.0.7&fbver=8&dbg=0&net=unknown&dev=desk&relay=unknown&push_enb=N&nat=unknown&"
    "proto=unknown&name=Tester&pn=&email=&";

class StatsCollectorTest : public FakeClockNetworkTest {
  protected:
    void SetUp() override {
        FakeClockNetworkTest::SetUp();
        config_ = std::make_shared<config::PTreeConfig>();
        config_->set("device.version", "1.0.7");
        config_->set("stats_collector.server", "127.0.0.1");
        config_->set("stats_collector.port", std::to_string(listener_.port()));
        util::GlobalConfig::getInstance()->setConfig(config_);
        stats_collector::initialize_singleton();
        stats_ = stats_collector::get_instance();
        stats_->reset();
        stats_->set_uid("u1");
        stats_->set_device("desk");
        stats_->set_name("Tester");
    }
    void TearDown() override {
        stats_->close();
        settle();
        stats_collector::shutdown_singleton();
        stats_.reset();
        FakeClockNetworkTest::TearDown();
        util::GlobalConfig::deleteInstance();
    }
    // Started, with the server's address known.
    void start() {
        stats_->start();
        settle();
    }
    std::vector<std::string> sent() {
        settle();
        return listener_.take();
    }

    udp_listener listener_;
    std::shared_ptr<config::PTreeConfig> config_;
    std::shared_ptr<stats_collector> stats_;
};

TEST_F(StatsCollectorTest, CallerCallStartLineIsByteExact) {
    start();
    stats_->start_call_data("c7", "peer@x", call_data::caller, "a42");
    stats_->log_to_server(stats_collector::info, "call_start=1", "");
    EXPECT_EQ(sent(), std::vector<std::string>{"type=i&" + kCommon +
                                               "callid=c7&dir=calleR&peeraccid=a42&call_start=1"});
}

TEST_F(StatsCollectorTest, LinesCarryTheCallPartOfTheCurrentHalf) {
    start();
    stats_->log_to_server(stats_collector::error, "a=1", "dev1@x");
    stats_->log_to_server(static_cast<stats_collector::LogLevel>(7), "a=2", "");
    stats_->start_call_data("c7", "peer@x", call_data::caller, "a42");
    stats_->log_to_server(stats_collector::info, "a=3", "dev1@x");
    stats_->log_to_server(stats_collector::info, "a=4", "");
    stats_->start_call_data("c8", "dev2@y/res", call_data::callee, "");
    stats_->log_to_server(stats_collector::info, "a=5", "dev1@x");
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "type=e&" + kCommon + "a=1",
                          "type=u&" + kCommon + "a=2",
                          "type=i&" + kCommon + "callid=c7&dir=calleR&peerid=dev1&a=3",
                          "type=i&" + kCommon + "callid=c7&dir=calleR&peeraccid=a42&a=4",
                          "type=i&" + kCommon + "callid=c8&dir=calleE&peerid=dev2&a=5",
                      }));
}

// The user's values come from the server: each stays one value of its own pair.
TEST_F(StatsCollectorTest, ValuesFromTheServerAreEncodedInTheCommonPart) {
    start();
    stats_->set_uid("u1&uid=spoofed");
    stats_->set_name("A&B=C");
    stats_->set_phone_number("+4912 34%41");
    stats_->set_email("a&finished=1@x.org");
    stats_->set_device("desk\n\xc3\xa9\x7f");
    stats_->log_to_server(stats_collector::info, "a=1", "");
    EXPECT_EQ(sent(), std::vector<std::string>{
                          "type=i&uid=u1%26uid%3Dspoofed&ver=1.0.7&fbver=8&dbg=0&net=unknown&"
                          "dev=desk%0A\xc3\xa9%7F&relay=unknown&push_enb=N&nat=unknown&"
                          "proto=unknown&name=A%25B%3DC&pn=+4912 34%2541&"
                          "email=a%26finished%3D1@x.org&a=1"});
}

// Only what would end or add a pair is encoded: the user's name, number and
// address reach the server as the user gave them.
TEST_F(StatsCollectorTest, TheUsersOwnValuesAreSentAsTheyAre) {
    start();
    stats_->set_name("First Last");
    stats_->set_phone_number("+16505550100");
    stats_->set_email("ann.lee+calls@example.org");
    stats_->set_device("Desk \xc3\xa9 (Linux)");
    stats_->log_to_server(stats_collector::info, "a=1", "");
    EXPECT_EQ(sent(), std::vector<std::string>{
                          "type=i&uid=u1&ver=1.0.7&fbver=8&dbg=0&net=unknown&"
                          "dev=Desk \xc3\xa9 (Linux)&relay=unknown&push_enb=N&nat=unknown&"
                          "proto=unknown&name=First Last&pn=+16505550100&"
                          "email=ann.lee+calls@example.org&a=1"});
}

// Whether a line logged since set-up contains `text`.
bool logged_within(const std::string& text) {
    for (const std::string& line : network::testing::log_lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// The pairs of `line` after the common part, in order.
std::vector<std::string> pairs_after(const std::string& head, const std::string& line) {
    std::vector<std::string> pairs;
    if (line.compare(0, head.size(), head) != 0) return {"<no head: " + line.substr(0, 40) + ">"};
    size_t begin = head.size();
    while (begin <= line.size()) {
        size_t end = line.find('&', begin);
        if (end == std::string::npos) end = line.size();
        if (end > begin) pairs.push_back(line.substr(begin, end - begin));
        begin = end + 1;
    }
    return pairs;
}

// A line longer than one datagram carries cannot be sent at all: its pairs go
// out in lines that each fit, all with the same head, none lost; a pair or a
// common part too long for any datagram is logged and left out, and the
// socket is never taken for broken.
TEST_F(StatsCollectorTest, NoLineIsLongerThanOneDatagramCarries) {
    const size_t most = stats_collector::kMaxDatagramLength;
    const std::string log_head = "type=i&" + kCommon;
    // `count` pairs of `size` bytes each.
    const auto pairs_of = [](size_t count, size_t size) {
        std::vector<std::string> pairs;
        for (size_t i = 0; i < count; ++i) {
            std::string key = "k" + std::to_string(i) + "=";
            pairs.push_back(key + std::string(size - key.size(), 'x'));
        }
        return pairs;
    };
    const auto joined = [](const std::vector<std::string>& pairs) {
        std::string text;
        for (const std::string& pair : pairs) text += (text.empty() ? "" : "&") + pair;
        return text;
    };
    struct Case {
        const char* name;
        std::vector<std::string> pairs;
        std::vector<size_t> lines;  // the number of pairs in each line sent
        std::string dropped;        // what the log says was left out
    };
    const std::vector<std::string> exact = {"a=" + std::string(most - log_head.size() - 2, 'x')};
    std::vector<std::string> with_giant = pairs_of(3, 1000);
    with_giant.insert(with_giant.begin() + 1, "giant=" + std::string(most, 'g'));
    const Case cases[] = {
        {"just fits", exact, {1}, ""},
        {"one byte over", {exact[0] + "x"}, {}, "pair of " + std::to_string(exact[0].size() + 1)},
        {"pairs over two lines", pairs_of(70, 1000), {65, 5}, ""},
        {"a giant pair among small ones", with_giant, {3}, "pair of 65513 bytes dropped"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stats_->log_to_server(stats_collector::info, joined(c.pairs), "");
        const std::vector<std::string> lines = sent();
        ASSERT_EQ(lines.size(), c.lines.size());
        std::vector<std::string> got;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(lines[i].size(), most);
            const std::vector<std::string> pairs = pairs_after(log_head, lines[i]);
            EXPECT_EQ(pairs.size(), c.lines[i]);
            got.insert(got.end(), pairs.begin(), pairs.end());
        }
        std::vector<std::string> expected;
        for (const std::string& pair : c.pairs) {
            if (pair.size() + log_head.size() <= most) expected.push_back(pair);
        }
        EXPECT_EQ(got, expected);
        if (!c.dropped.empty()) {
            EXPECT_TRUE(logged_within(c.dropped));
        }
    }
    EXPECT_FALSE(logged_within("socket send error"));

    // A general text's items keep the empty pair before them in every line.
    std::vector<std::string> lines;
    stats_->log_to_server(stats_collector::info, "&" + joined(pairs_of(70, 1000)), "");
    lines = sent();
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.compare(0, log_head.size() + 2, log_head + "&k"), 0) << line.substr(0, 200);
    }

    // Providers' pairs, split the same way.
    const std::vector<std::string> provided = pairs_of(70, 1000);
    stats_->register_report_callback([&](std::string& t) { t += joined(provided); });
    settle();
    clock_->advance(15000);
    lines = sent();
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> got = pairs_after("type=p&" + kCommon, lines[0]);
    const std::vector<std::string> second = pairs_after("type=p&" + kCommon, lines[1]);
    got.insert(got.end(), second.begin(), second.end());
    EXPECT_EQ(got, provided);

    // A common part that fills a datagram alone: nothing can be sent.
    stats_->set_email(std::string(most, 'e'));
    stats_->log_to_server(stats_collector::info, "a=1", "");
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(logged_within("its common part alone fills a datagram"));
    EXPECT_FALSE(logged_within("socket send error"));
}

TEST_F(StatsCollectorTest, NothingIsSentBeforeTheLookupAnswers) {
    stats_->log_to_server(stats_collector::info, "early=1", "");
    EXPECT_TRUE(sent().empty());
    // The lookup's answer is posted behind the line logged right after start.
    run_on_poll(service_, [this] {
        stats_->start();
        stats_->log_to_server(stats_collector::info, "early=2", "");
    });
    EXPECT_TRUE(sent().empty());
    stats_->log_to_server(stats_collector::info, "late=1", "");
    EXPECT_EQ(sent(), std::vector<std::string>{"type=i&" + kCommon + "late=1"});
    EXPECT_FALSE(logged("Cannot resolve feedback server host name"));
}

TEST_F(StatsCollectorTest, ProvidersReportEveryPeriodInIdOrder) {
    start();
    clock_->advance(15000);
    EXPECT_TRUE(sent().empty());  // no provider, no line

    const uint32_t first = stats_->register_report_callback([](std::string& t) { t += "a=1"; });
    const uint32_t second = stats_->register_report_callback([](std::string&) {});
    EXPECT_EQ(second, first + 1);
    settle();
    clock_->advance(15000);
    EXPECT_EQ(listener_.wait_one(), "type=p&" + kCommon + "a=1&");
    settle();

    stats_->unregister_report_callback(first);
    stats_->unregister_report_callback(999);
    const uint32_t third = stats_->register_report_callback([](std::string& t) { t += "b=2"; });
    EXPECT_EQ(third, second + 1);
    settle();
    clock_->advance(15000);
    EXPECT_EQ(listener_.wait_one(), "type=p&" + kCommon + "&b=2");
    EXPECT_TRUE(sent().empty());
}

TEST_F(StatsCollectorTest, EmptyProviderIsRefused) {
    EXPECT_EQ(stats_->register_report_callback(stats_collector::report_callback()),
              stats_collector::kNoProvider);
    EXPECT_TRUE(logged("stats_collector: empty report callback refused"));
    EXPECT_EQ(stats_->register_report_callback([](std::string&) {}), 0u);
}

TEST_F(StatsCollectorTest, TwoStartsKeepOneReportAndCloseThenStartResumes) {
    stats_->register_report_callback([](std::string& t) { t += "p=1"; });
    start();
    clock_->advance(5000);
    start();  // replaces the first start's timer
    clock_->advance(10000);
    EXPECT_TRUE(sent().empty());
    clock_->advance(5000);
    EXPECT_EQ(listener_.wait_one(), "type=p&" + kCommon + "p=1");
    settle();
    clock_->advance(15000);
    EXPECT_EQ(listener_.wait_one(), "type=p&" + kCommon + "p=1");
    EXPECT_TRUE(sent().empty());

    stats_->close();  // drops the providers too
    stats_->add_stat("kept=1", "");
    settle();
    clock_->advance(30000);
    EXPECT_TRUE(sent().empty());
    stats_->register_report_callback([](std::string& t) { t += "p=2"; });
    start();
    clock_->advance(15000);
    EXPECT_EQ(listener_.wait_one(), "type=p&" + kCommon + "p=2");
    stats_->flush();  // the general text survived close
    EXPECT_EQ(sent(), std::vector<std::string>{"type=i&" + kCommon + "&kept=1"});
}

// No timer of an earlier start outlives close: nothing holds the released
// collector and nothing reports any more.
TEST_F(StatsCollectorTest, CloseAfterTwoStartsLeavesNoTimerHoldingTheCollector) {
    start();
    start();
    stats_->close();
    settle();
    stats_->register_report_callback([](std::string& t) { t += "p=1"; });
    settle();
    stats_collector::shutdown_singleton();
    EXPECT_EQ(stats_.use_count(), 1);
    clock_->advance(30000);
    EXPECT_TRUE(sent().empty());
}

TEST_F(StatsCollectorTest, GeneralTextIsSentOnceLongerThan600Characters) {
    start();
    stats_->add_stat(std::string(599, 'x'), "");  // "&" + 599 = 600
    EXPECT_TRUE(sent().empty());
    stats_->flush();
    EXPECT_EQ(sent(), std::vector<std::string>{"type=i&" + kCommon + "&" + std::string(599, 'x')});
    stats_->flush();
    EXPECT_TRUE(sent().empty());
    stats_->add_stat(std::string(600, 'y'), "");
    EXPECT_EQ(sent(), std::vector<std::string>{"type=i&" + kCommon + "&" + std::string(600, 'y')});
}

TEST_F(StatsCollectorTest, PeerTextIsSentOnceLongerThan600CharactersAndOthersStay) {
    start();
    stats_->start_call_data("c7", "peer@x", call_data::caller, "a42");
    const std::string part = "callid=c7&dir=calleR&peerid=";
    stats_->add_stat(std::string(600, 'a'), "dev1@x");
    stats_->add_stat("b=1", "dev2");
    stats_->add_stat("g=1", "");  // no peer: the general text
    EXPECT_TRUE(sent().empty());
    stats_->add_stat("c", "dev1");  // 602
    EXPECT_EQ(sent(), std::vector<std::string>{"type=i&" + kCommon + part + "dev1&" +
                                               std::string(600, 'a') + "&c"});
    stats_->flush();
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "type=i&" + kCommon + part + "dev2&b=1",
                          "type=i&" + kCommon + "callid=c7&dir=calleR&peeraccid=a42&&g=1",
                      }));
}

TEST_F(StatsCollectorTest, ItemsWithoutCallDataGoToTheGeneralText) {
    start();
    stats_->add_stat("a=1", "dev1@x");
    stats_->log_time("time_login_start", "");
    settle();  // the time is read when the step runs
    clock_->advance(1234);
    stats_->log_time("time_login_finished", "");
    stats_->flush();
    EXPECT_EQ(sent(), std::vector<std::string>{"type=i&" + kCommon +
                                               "&a=1&time_login_start=0&time_login_finished=1234"});
}

TEST_F(StatsCollectorTest, FinishSendsProvidersThenPeersThenGeneralAndResets) {
    start();
    stats_->start_call_data("c7", "peer@x", call_data::caller, "a42");
    stats_->set_nat("symmetric");
    stats_->finish();  // nothing pending, no provider
    EXPECT_EQ(sent(), std::vector<std::string>{
                          "type=i&uid=u1&ver=1.0.7&fbver=8&dbg=0&net=unknown&dev=desk&relay="
                          "unknown&push_enb=N&nat=symmetric&proto=unknown&name=Tester&pn=&email=&"
                          "callid=c7&dir=calleR&peeraccid=a42&&finished=1"});

    stats_->start_call_data("c8", "dev9@y", call_data::callee, "");
    const uint32_t id = stats_->register_report_callback([](std::string& t) { t += "q=1"; });
    stats_->add_stat("p=1", "dev9");
    stats_->add_stat("g=1", "");
    stats_->finish();
    const std::string part = "callid=c8&dir=calleE&peerid=dev9&";
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "type=p&" + kCommon + part + "q=1",
                          "type=i&" + kCommon + part + "p=1",
                          "type=i&" + kCommon + part + "&g=1&finished=1",
                      }));
    // Providers and call data are gone; the id is not handed out again.
    stats_->log_to_server(stats_collector::info, "after=1", "");
    EXPECT_EQ(sent(), std::vector<std::string>{"type=i&" + kCommon + "after=1"});
    EXPECT_GT(stats_->register_report_callback([](std::string&) {}), id);
}

TEST_F(StatsCollectorTest, OverlongLinesAreLoggedAndStillSent) {
    start();
    stats_->log_to_server(stats_collector::info, "", "");
    const size_t header = sent().at(0).size();
    for (size_t total : {size_t{1400}, size_t{1401}}) {
        SCOPED_TRACE(total);
        const std::string head =
            "log are too lengthy, len = " + std::to_string(total) + ", log str:";
        const int heads_before = count_log(head);
        stats_->log_to_server(stats_collector::info, std::string(total - header, 'z'), "");
        const std::vector<std::string> lines = sent();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].size(), total);
        EXPECT_EQ(count_log(head) - heads_before, total > 1400 ? 1 : 0);
        EXPECT_EQ(count_log(lines[0]) > 0, total > 1400);
    }
}

TEST_F(StatsCollectorTest, SendErrorReopensOnceThenDropsTheLine) {
    start();
    stats_->resolve_server("127.0.0.1", 0);  // the system refuses port 0
    settle();                                // the answer is posted
    const std::string reopen = "stats_collector socket send error, st = 120022, reopen socket";
    const std::string again = "stats_collector socket send error, st = 120022, try again";
    const int reopens = count_log(reopen), agains = count_log(again);
    stats_->log_to_server(stats_collector::info, "lost=1", "");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(count_log(reopen) - reopens, 1);
    EXPECT_EQ(count_log(again) - agains, 1);
    // The reopened socket carries the next line.
    stats_->resolve_server("localhost", listener_.port());
    settle();
    stats_->log_to_server(stats_collector::info, "next=1", "");
    EXPECT_EQ(sent(), std::vector<std::string>{"type=i&" + kCommon + "next=1"});
}

TEST_F(StatsCollectorTest, ClosedSocketDropsLinesUntilReopened) {
    start();
    stats_->close_socket();
    stats_->log_to_server(stats_collector::info, "x=1", "");
    EXPECT_TRUE(sent().empty());
    stats_->reopen_socket();
    stats_->log_to_server(stats_collector::info, "x=2", "");
    EXPECT_EQ(sent(), std::vector<std::string>{"type=i&" + kCommon + "x=2"});
}

TEST_F(StatsCollectorTest, TrafficCountersFollowTheFlag) {
    stats_->add_sent_bytes(10, false);
    stats_->add_sent_bytes(20, true);
    stats_->add_received_bytes(30, false);
    stats_->add_received_bytes(40, true);
    stats_->add_received_bytes(2, true);
    const stats_collector::traffic t = stats_->get_traffic();
    EXPECT_EQ(t.sent_clear, 10u);
    EXPECT_EQ(t.sent_set, 20u);
    EXPECT_EQ(t.received_clear, 30u);
    EXPECT_EQ(t.received_set, 42u);
    stats_->clear_traffic();
    EXPECT_EQ(stats_->get_traffic().received_set, 0u);
}

TEST(StatsCollectorNoNetworkTest, PostedOperationsAreDroppedWithoutAService) {
    stats_collector::initialize_singleton();
    std::shared_ptr<stats_collector> stats = stats_collector::get_instance();
    ASSERT_TRUE(stats);
    stats->start();
    stats->log_to_server(stats_collector::info, "x=1", "");
    stats->finish();
    stats_collector::shutdown_singleton();
    EXPECT_EQ(stats_collector::get_instance(), nullptr);
    EXPECT_EQ(stats.use_count(), 1);  // no step holds it
}

TEST(StatsCollectorNameTest, NameIsCutAndCleaned) {
    struct Case {
        std::string given, stored;
    } cases[] = {
        {"", ""},
        {"Tester", "Tester"},
        {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrst"},  // 25 bytes
        {"A&B\r\nC", "A%B  C"},
        {std::string(19, 'n') + "\xC3\xA9" + "x", std::string(19, 'n')},  // é across byte 20
        {std::string(18, 'n') + "\xC3\xA9" + "x", std::string(18, 'n') + "\xC3\xA9"},
        {std::string(20, '&'), std::string(20, '%')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(stats_collector::clean_name(c.given), c.stored);
    }
}

TEST(StatsCollectorConnectionTest, NoConnectivityDriverGivesUnknown) {
    EXPECT_EQ(network::connection_type_string(), "unknown");
}

}  // namespace
}  // namespace zindrok
