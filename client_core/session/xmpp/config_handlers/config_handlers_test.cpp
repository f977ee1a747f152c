// Dynamic-configuration, relay-allocation, filtering and resolver replies:
// what each stores, posts, sends and hands to the call session manager.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client_core/common/config/ptree_config.h"
#include "client_core/common/messaging/messaging_test_support.h"
#include "client_core/common/util/global_config.h"
#include "client_core/media/dynamic_cfg/DynamicCfg.h"
#include "client_core/session/xmpp/catalogue/catalogue_types.h"
#include "client_core/session/xmpp/config_handlers/dynamic_cfg_handler.h"
#include "client_core/session/xmpp/config_handlers/filtered_contacts_handler.h"
#include "stack/loop/task.h"
#include "stack/xml/stanza_parser.h"
#include "tests/standins/config_standins.h"

namespace zindrok::xmpp {
namespace {

using config_handlers_test::StandIns;
using init::DynamicCfg;

struct StoredSetting {
    std::string name;
    std::string value;
    int kind = 0;
};
using Settings = std::vector<StoredSetting>;
using Kinds = std::array<std::map<std::string, std::string>, 5>;

DynamicCfg* store() { return DynamicCfg::getInstance(); }

// The store's maps by kind, kind 3 with the values of a name joined.
Kinds storeContents() {
    return {store()->get_default_cfgs(), store()->get_override_cfgs(), store()->get_audio_cfgs(),
            store()->get_extended_cfgs(), store()->get_session_extended_cfgs()};
}

// What the settings, stored in order, leave in the store.
Kinds contentsAfter(const Settings& settings) {
    Kinds kinds;
    for (const StoredSetting& setting : settings) {
        std::string& entry = kinds[setting.kind][setting.name];
        if (setting.kind == DynamicCfg::kExtendedCallee && !entry.empty()) {
            entry += "," + setting.value;
        } else {
            entry = setting.value;
        }
    }
    return kinds;
}

// A fresh store for every case.
void freshStore() {
    StandIns::reset();
    DynamicCfg::init();
}

class ManualRunner : public stack::loop::TaskRunner {
  public:
    void wakeTasks() override {}
    void wakeTasksAt(int64_t) override {}
};

const stack::xmpp::Jid kOwn("alice@vemba.test/desk");

template <typename Handler>
class OwnJid : public Handler {
  public:
    using Handler::Handler;

  protected:
    stack::xmpp::Jid ownJid() const override { return kOwn; }
};

std::unique_ptr<stack::xml::Element> parse(const std::string& text) {
    auto element = stack::xml::ParseElement(text);
    EXPECT_NE(element, nullptr) << text;
    return element;
}

std::string reply(const std::string& attrs, const std::string& body) {
    return "<iq xmlns='jabber:client' " + attrs + "><dynamic_cfg xmlns='xmpp:iq:vemba:1'>" + body +
           "</dynamic_cfg></iq>";
}

class ConfigReplyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        freshStore();
        log_.clear();
        log::configFromString("jingle=trace");
    }
    void TearDown() override {
        util::GlobalConfig::deleteInstance();
        DynamicCfg::shutdown();
    }

    bool offer(stack::xml::Element* stanza) {
        auto* handler = new OwnJid<DynamicCfgHandler>(&runner_);
        return handler->HandleStanza(stanza);
    }
    bool offerTurn(stack::xml::Element* stanza) {
        auto* handler = new OwnJid<TurnAllocHandler>(&runner_);
        return handler->HandleStanza(stanza);
    }
    bool logged(const std::string& part) {
        for (const auto& line : log_.lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    messaging::testing::LogCapture log_;
    ManualRunner runner_;
};

TEST_F(ConfigReplyTest, DynamicConfigurationKinds) {
    struct Row {
        const char* name;
        std::string stanza;
        int exchangeState;
        Settings stored;
        std::vector<std::string> calls;
        int finalState;
    };
    const std::string audio =
        "<audio_config echo_tail='128' colour='red' bulk_delay='40' need_normalization='1' "
        "volume_amp='2' echo_algo='3' audio_source='7'/>";
    const std::vector<Row> table = {
        {"settings to kind 0, audio to kind 2, relay handed off",
         reply("type='result' id='d1'",
               "<turnserver turnserver='relay.vemba.test:3478' turnauth='u:secret' port='3478' "
               "proto='udp'/>" +
                   audio),
         0,
         {{"port", "3478", 0},
          {"proto", "udp", 0},
          {"echo_tail", "128", 2},
          {"bulk_delay", "40", 2},
          {"need_normalization", "1", 2},
          {"volume_amp", "2", 2},
          {"echo_algo", "3", 2},
          {"audio_source", "7", 2}},
         {"dynamic_conf(relay.vemba.test:3478,u:secret)"},
         0},
        {"call_cfg selects kind 1; items kept whole and split",
         reply("type='result'",
               "<turnserver call_cfg='1' turnserver='r' turnauth='a' port='9' "
               "items=' a:1  b:2:3 c '/>"),
         0,
         {{"port", "9", 1},
          {"items", " a:1  b:2:3 c ", 1},
          {"a", "1", 1},
          {"b", "2:3", 1},
          {"c", "c", 1}},
         {"dynamic_conf(r,a)"},
         0},
        {"no type: nothing stored, nobody called",
         reply("id='d2'", "<turnserver turnserver='r' turnauth='a' port='9'/>"),
         3,
         {},
         {},
         3},
        {"empty turnauth: settings stored, manager not called",
         reply("type='result'", "<turnserver turnserver='r' turnauth='' port='9'/>"),
         0,
         {{"port", "9", 0}},
         {},
         0},
        {"extended configuration read while requested",
         reply("type='result'",
               "<turnserver turnserver='r' turnauth='a'/>"
               "<extendedconfig type='result' endpoint='callee' codecs='h264,opus'/>"
               "<extendedconfig type='error' endpoint='caller' bad='1'/>"
               "<extendedconfig type='result' endpoint='caller' fps='15'/>"),
         3,
         {{"endpoint", "callee", 3},
          {"codecs", "h264,opus", 3},
          {"endpoint", "caller", 4},
          {"fps", "15", 4}},
         {"dynamic_conf(r,a)"},
         4},
        {"extended configuration ignored when not requested; the store is cleared",
         reply("type='result'",
               "<turnserver turnserver='r' turnauth='a'/>"
               "<extendedconfig type='result' endpoint='callee' codecs='h264'/>"),
         4,
         {},
         {"dynamic_conf(r,a)"},
         0},
        {"addressed to another account",
         reply("type='result' to='mallory@vemba.test'",
               "<turnserver turnserver='r' turnauth='a'/>"),
         0,
         {},
         {},
         0},
        {"relay from a peer instead of the service is not believed",
         reply("type='result' from='mallory@vemba.test/x'",
               "<turnserver turnserver='evil' turnauth='a' port='1'/>"),
         0,
         {},
         {},
         0},
        {"from the service's domain and the own bare JID",
         reply("type='result' from='vemba.test' to='alice@vemba.test/desk'",
               "<turnserver turnserver='r' turnauth='a'/>"),
         0,
         {},
         {"dynamic_conf(r,a)"},
         0},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        freshStore();
        store()->set_exchange_state(row.exchangeState);
        auto stanza = parse(row.stanza);
        EXPECT_FALSE(offer(stanza.get()));
        EXPECT_EQ(storeContents(), contentsAfter(row.stored));
        EXPECT_EQ(StandIns::managerCalls, row.calls);
        EXPECT_EQ(store()->get_exchange_state(), row.finalState);
    }
    EXPECT_TRUE(store()->get_extended_cfgs().empty());
}

TEST_F(ConfigReplyTest, CalleeListsSplitAtCommasAndMissingElementsAreLogged) {
    store()->set_exchange_state(DynamicCfg::kExtendedRequested);
    auto stanza = parse(reply("type='result'",
                              "<extendedconfig type='result' endpoint='callee' "
                              "codecs='h264,opus'/>"));
    EXPECT_FALSE(offer(stanza.get()));
    EXPECT_EQ(store()->get_extended_cfgs()["codecs"], "h264,opus");
    std::string first;
    EXPECT_TRUE(store()->get_extended_cfg_attr("codecs", first));
    EXPECT_EQ(first, "h264");
    EXPECT_TRUE(logged("No Turn Server Config Element from reply"));
    EXPECT_TRUE(logged("Get empty turn server from reply"));
    EXPECT_TRUE(logged("No Audio Config Element from reply"));
    EXPECT_TRUE(StandIns::managerCalls.empty());
}

TEST_F(ConfigReplyTest, ParseItemsSeparators) {
    struct Row {
        std::string items, itemSep, nameSep;
        Settings stored;
    };
    const std::vector<Row> table = {
        {"a:1 b:2:3  c", " ", ":", {{"a", "1", 1}, {"b", "2:3", 1}, {"c", "c", 1}}},
        {"   ", " ", ":", {}},
        {"", " ", ":", {}},
        {"a:1", "", ":", {}},
        {"a:1", " ", "", {}},
        {"a:1", ":", ":", {}},
        {"x=1;y=2", ";", "=", {{"x", "1", 1}, {"y", "2", 1}}},
        {":v k:", " ", ":", {{"", "v", 1}, {"k", "", 1}}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.items);
        freshStore();
        DynamicCfgHandler::parseItems(row.items, row.itemSep, row.nameSep, 1);
        EXPECT_EQ(storeContents(), contentsAfter(row.stored));
    }
}

TEST_F(ConfigReplyTest, FeatureTestFileHoldsTheAudioSettingsAsJson) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("dyncfg_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "audio.json").string();
    {
        std::ofstream old(file);
        old << "stale content that is longer than the new file will be ...........";
    }
    auto backend = std::make_shared<config::PTreeConfig>();
    backend->set("testing.audio_config_filename", file);
    util::GlobalConfig::getInstance()->setConfig(backend);

    store()->set_cfg_attr(
        "echo_tail", "64",
        DynamicCfg::kAudio);  // from an earlier reply: the file has the store's all
    auto stanza =
        parse(reply("type='result'", "<audio_config volume_amp='2' echo_algo='3' other='x'/>"));
    EXPECT_FALSE(offer(stanza.get()));

    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    config::PTreeConfig expected;
    expected.set("echo_algo", "3");
    expected.set("echo_tail", "64");
    expected.set("volume_amp", "2");
    EXPECT_EQ(text.str(), expected.dump() + "\n");
    // Nothing left under a temporary name beside it.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().string(), file);
    EXPECT_TRUE(logged("Feature Test writing to JSON Temporary File " + file));

    // A file that cannot be written is logged and skipped.
    backend->set("testing.audio_config_filename", (dir / "missing" / "a.json").string());
    EXPECT_FALSE(offer(stanza.get()));
    EXPECT_TRUE(logged("unable to open file to write"));
    std::filesystem::remove_all(dir);
}

TEST_F(ConfigReplyTest, NoFeatureTestFileByDefault) {
    const auto before = std::filesystem::current_path();
    auto stanza = parse(reply("type='result'", "<audio_config volume_amp='2'/>"));
    EXPECT_FALSE(offer(stanza.get()));
    EXPECT_FALSE(logged("Feature Test writing"));
    EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(ConfigReplyTest, RelayAllocation) {
    struct Row {
        const char* name;
        std::string stanza;
        std::vector<std::string> calls;
        const char* error;
    };
    const std::vector<Row> table = {
        {"handed off",
         "<iq xmlns='jabber:client' type='result'><turnserver xmlns='xmpp:iq:vemba:1' "
         "turnserver='relay:3478' turnauth='cred'/></iq>",
         {"turn_server(relay:3478,cred)"},
         nullptr},
        {"empty server",
         "<iq xmlns='jabber:client' type='result'><turnserver xmlns='xmpp:iq:vemba:1' "
         "turnauth='cred'/></iq>",
         {},
         "Get empty turn server from reply"},
        {"empty credential",
         "<iq xmlns='jabber:client' type='result'><turnserver xmlns='xmpp:iq:vemba:1' "
         "turnserver='relay'/></iq>",
         {},
         "Empty turn server auth!"},
        {"no type",
         "<iq xmlns='jabber:client'><turnserver xmlns='xmpp:iq:vemba:1' turnserver='r' "
         "turnauth='c'/></iq>",
         {},
         nullptr},
        {"from a peer",
         "<iq xmlns='jabber:client' type='result' from='bob@vemba.test'><turnserver "
         "xmlns='xmpp:iq:vemba:1' turnserver='r' turnauth='c'/></iq>",
         {},
         nullptr},
        {"no namespace",
         "<iq xmlns='jabber:client' type='result'><turnserver xmlns='' turnserver='r' "
         "turnauth='c'/></iq>",
         {},
         nullptr},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        StandIns::reset();
        log_.clear();
        auto stanza = parse(row.stanza);
        EXPECT_FALSE(offerTurn(stanza.get()));
        EXPECT_EQ(StandIns::managerCalls, row.calls);
        if (row.error) {
            EXPECT_TRUE(logged(row.error));
        }
    }
}

TEST_F(ConfigReplyTest, ReplyCarryingBothIsReadByBothAndCredentialsNeverLogged) {
    auto stanza = parse(
        "<iq xmlns='jabber:client' type='result'>"
        "<turnserver xmlns='xmpp:iq:vemba:1' turnserver='r1' turnauth='topsecret1'/>"
        "<dynamic_cfg xmlns='xmpp:iq:vemba:1'><turnserver turnserver='r2' "
        "turnauth='topsecret2'/></dynamic_cfg></iq>");
    EXPECT_FALSE(offerTurn(stanza.get()));
    EXPECT_FALSE(offer(stanza.get()));
    EXPECT_EQ(StandIns::managerCalls, (std::vector<std::string>{"turn_server(r1,topsecret1)",
                                                                "dynamic_conf(r2,topsecret2)"}));
    EXPECT_TRUE(logged("TurnAllocHandler Response Handler"));
    EXPECT_TRUE(logged("DynamicCfgHandler Response Handler"));
    for (const auto& line : log_.lines())
        EXPECT_EQ(line.find("topsecret"), std::string::npos) << line;
}

// ---- Contact filtering ------------------------------------------------------

class FakeContacts : public FilteringContacts {
  public:
    std::string requestId = "f#1";
    int chunksLeft = 0;
    size_t contacts = 10;
    std::vector<std::string> calls;
    std::string premium;

    bool isFilterRequestId(const std::string& id) override { return id == requestId; }
    void recordFilterResult(const std::string& hash, const std::string& id) override {
        calls.push_back("record(" + hash + "," + id + ")");
    }
    void applyFilterResult(const std::string& hash, const std::string& id) override {
        calls.push_back("apply(" + hash + "," + id + ")");
        ++applied;
    }
    bool isFilteringComplete() override { return chunksLeft-- <= 0; }
    void commitFilterResults() override { calls.push_back("commit"); }
    void updateVembaUsersToUI(int32_t reason, int32_t source) override {
        calls.push_back("update(" + std::to_string(reason) + "," + std::to_string(source) + ")");
    }
    bool getPremiumContact(std::string& accountId) override {
        accountId = premium;
        return !premium.empty();
    }
    std::string getPremiumKey() override { return "pk"; }
    size_t contactCount() override { return contacts; }
    size_t accountIdCount() override { return applied; }

    size_t applied = 0;
};

class RecordingFilterHandler : public FilteredContactsHandler {
  public:
    using FilteredContactsHandler::FilteredContactsHandler;
    std::vector<int32_t> posted;
    std::vector<messaging::MsgPtr> messages;
    std::vector<CFResultData> summaries;

  protected:
    stack::xmpp::Jid ownJid() const override { return kOwn; }
    void sendSummary(const CFResultData& data) override { summaries.push_back(data); }
    void post(const messaging::MsgPtr& message) override {
        posted.push_back(message->type());
        messages.push_back(message);
    }
};

std::string filterReply(const std::string& attrs, const std::string& body) {
    return "<iq xmlns='jabber:client' " + attrs + "><filter_account xmlns='xmpp:iq:vemba:1'>" +
           body + "</filter_account></iq>";
}

TEST(FilteredContactsHandlerTest, ResultsPerChunk) {
    struct Row {
        const char* name;
        std::string stanza;
        std::string requestId;
        int chunksLeft;
        std::string premium;
        bool taken;
        std::vector<std::string> calls;
        std::vector<int32_t> posted;
        size_t summaries;
    };
    const std::string three =
        "<c account_id='u1' hash='h1'/><c account_id='u2' hash='h2'/><c account_id='u3' "
        "hash='h3'/>";
    const std::vector<Row> table = {
        {"empty chunk while chunks remain: next chunk asked",
         filterReply("type='result' id='f#1'", ""),
         "f#1",
         1,
         "",
         true,
         {},
         {10110},
         0},
        {"last chunk: commit, announce, update, summary",
         filterReply("type='result' id='f#1'", three),
         "f#1",
         0,
         "",
         true,
         {"record(h1,u1)", "apply(h1,u1)", "record(h2,u2)", "apply(h2,u2)", "record(h3,u3)",
          "apply(h3,u3)", "commit", "update(1,2)"},
         {10079},
         1},
        {"last chunk with a premium contact",
         filterReply("type='result' id='f#1'", ""),
         "f#1",
         0,
         "prem",
         true,
         {"commit", "update(1,2)"},
         {10079, 10112},
         1},
        {"child without attributes is recorded empty",
         filterReply("type='result' id='f#1'", "<c/>"),
         "f#1",
         1,
         "",
         true,
         {"record(,)", "apply(,)"},
         {10110},
         0},
        {"foreign id",
         filterReply("type='result' id='f#9'", three),
         "f#1",
         0,
         "",
         false,
         {},
         {},
         0},
        {"missing id never matches, even an empty outstanding id",
         filterReply("type='result'", three),
         "",
         0,
         "",
         false,
         {},
         {},
         0},
        {"error type", filterReply("type='error' id='f#1'", three), "f#1", 0, "", false, {}, {}, 0},
        {"no filter_account",
         "<iq xmlns='jabber:client' type='result' id='f#1'><other xmlns='xmpp:iq:vemba:1'/></iq>",
         "f#1",
         0,
         "",
         false,
         {},
         {},
         0},
        {"from a peer",
         filterReply("type='result' id='f#1' from='bob@vemba.test'", three),
         "f#1",
         0,
         "",
         false,
         {},
         {},
         0},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        ManualRunner runner;
        FakeContacts contacts;
        contacts.requestId = row.requestId;
        contacts.chunksLeft = row.chunksLeft;
        contacts.premium = row.premium;
        auto* handler = new RecordingFilterHandler(&runner, &contacts);
        auto stanza = parse(row.stanza);
        EXPECT_EQ(handler->HandleStanza(stanza.get()), row.taken);
        EXPECT_EQ(contacts.calls, row.calls);
        EXPECT_EQ(handler->posted, row.posted);
        ASSERT_EQ(handler->summaries.size(), row.summaries);
        if (row.summaries) {
            EXPECT_EQ(handler->summaries[0].total, 10);
            EXPECT_EQ(handler->summaries[0].vemba, static_cast<int32_t>(contacts.applied));
        }
        for (const auto& message : handler->messages) {
            if (message->type() != 10079) continue;
            auto* update = static_cast<CatalogueMessage<10079>*>(message.get());
            EXPECT_TRUE(update->payload().flag_2());
            EXPECT_EQ(update->payload().source(), CONTACTS_SOURCE_FILTERED);
        }
    }
}

TEST(FilteredContactsHandlerTest, GoldenSummaryRequest) {
    CFResultData data;
    data.value_1 = 7;  // never sent
    data.total = 10;
    data.vemba = 3;
    auto iq = SendContactFilterResultTask::buildSummaryIq(data, "t5#12");
    EXPECT_EQ(iq->Str(),
              "<iq xmlns=\"jabber:client\" type=\"set\" id=\"t5#12\" to=\"\">"
              "<stats xmlns=\"xmpp:iq:vemba:1\"><cf_summary xmlns=\"\" total=\"10\" vemba=\"3\"/>"
              "</stats></iq>");
    // Read back by a parser, the summary is in no namespace under a namespaced parent.
    auto back = parse(iq->Str());
    const auto* stats = back->FirstElement();
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->Name().Namespace(), "xmpp:iq:vemba:1");
    ASSERT_NE(stats->FirstElement(), nullptr);
    EXPECT_EQ(stats->FirstElement()->Name().Namespace(), "");
    EXPECT_EQ(stats->FirstElement()->Name().LocalPart(), "cf_summary");

    // Without a connection the start operation reports the error state.
    ManualRunner runner;
    auto* task = new SendContactFilterResultTask(&runner, data);
    EXPECT_EQ(task->ProcessStart(), stack::loop::Task::kError);
    EXPECT_TRUE(task->sent());
}

TEST(FilterContactByAccountIdHandlerTest, DeviceIdsReachTheSessionManager) {
    struct Row {
        const char* name;
        std::string stanza;
        std::vector<std::string> calls;
    };
    auto resolver = [](const std::string& attrs, const std::string& body) {
        return "<iq xmlns='jabber:client' " + attrs +
               "><filter_contact_by_account_id xmlns='xmpp:iq:vemba:1'>" + body +
               "</filter_contact_by_account_id></iq>";
    };
    // Each answer is handed on with the id of the request it answers.
    const std::vector<Row> table = {
        {"two ids, one empty",
         resolver("type='result' id='r1'", "<d>dev1@x</d><d></d><d>dev2</d>"),
         {"resolver[r1](dev1@x,dev2)"}},
        {"all empty", resolver("type='result' id='r2'", "<d/><d></d>"), {"resolver_error[r2]()"}},
        {"error type", resolver("type='error' id='r3'", "<d>dev1</d>"), {"resolver_refused[r3]()"}},
        {"another type", resolver("type='set' id='r4'", "<d>dev1</d>"), {}},
        {"without an id", resolver("type='result'", "<d>dev1</d>"), {"resolver[](dev1)"}},
        {"another account",
         resolver("type='result' id='r5' to='bob@vemba.test'", "<d>dev1</d>"),
         {"resolver[r5](dev1)"}},  // either-or: a typed reply is still read
        {"from a peer", resolver("type='result' id='r6' from='bob@vemba.test'", "<d>dev1</d>"), {}},
        {"no type, another account", resolver("id='r7' to='bob@vemba.test'", "<d>dev1</d>"), {}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        StandIns::reset();
        ManualRunner runner;
        auto* handler = new OwnJid<vemba::FilterContactByAccountIdHandler>(&runner);
        auto stanza = parse(row.stanza);
        EXPECT_FALSE(handler->HandleStanza(stanza.get()));
        EXPECT_EQ(StandIns::managerCalls, row.calls);
    }
}

}  // namespace
}  // namespace zindrok::xmpp
