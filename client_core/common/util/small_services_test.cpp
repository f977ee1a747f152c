// ScreenLogging, GlobalConfig and the key/value list parser.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client_core/common/config/ptree_config.h"
#include "client_core/common/util/global_config.h"
#include "client_core/common/util/key_value_list.h"
#include "client_core/common/util/screen_logging.h"

namespace zindrok {

// Stand-in for the dynamic-configuration store until it exists: five maps
// selected by kind, nothing stored for other kinds.
namespace init {
class DynamicCfg {
  public:
    void set_cfg_attr(const std::string& key, const std::string& value, int kind) {
        std::lock_guard<std::mutex> guard(lock_);
        if (kind < 0 || kind > 4) return;
        maps_[kind][key] = value;
    }
    std::map<std::string, std::string> maps_[5];

  private:
    std::mutex lock_;
};
}  // namespace init

// Stand-in of the handler's storing operation, as the handler will call the
// parser.
namespace xmpp {
struct DynamicCfgHandler {
    static void storeKeyValueList(init::DynamicCfg& cfg, const std::string& text,
                                  const std::string& separators, const std::string& kv_separator,
                                  int kind) {
        util::forEachKeyValue(text, separators, kv_separator,
                              [&](const std::string& key, const std::string& value) {
                                  cfg.set_cfg_attr(key, value, kind);
                              });
    }
};
}  // namespace xmpp

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs parse(const std::string& text, const std::string& separators, const std::string& kv) {
    Pairs out;
    util::forEachKeyValue(text, separators, kv, [&](const std::string& k, const std::string& v) {
        out.emplace_back(k, v);
    });
    return out;
}

TEST(KeyValueList, Table) {
    struct Case {
        const char* text;
        const char* separators;
        const char* kv;
        Pairs expected;
    } cases[] = {
        {"  a:1    b:2  ", " ", ":", {{"a", "1"}, {"b", "2"}}},
        {"relay:10.0.0.1:3478", " ", ":", {{"relay", "10.0.0.1:3478"}}},
        {"a b:", " ", ":", {{"a", "a"}, {"b", ""}}},
        {":x", " ", ":", {{"", "x"}}},
        {"a=1;b=2,c=3", ";,", "=", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"a:1", "", ":", {}},
        {"a:1", " ", "", {}},
        {"", " ", ":", {}},
        {"a:1 b:2", ":", ":", {}},
        {"     ", " ", ":", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text, c.separators, c.kv), c.expected) << c.text;
}

TEST(KeyValueList, StoresPairsInTheDynamicConfigurationKind) {
    init::DynamicCfg cfg;
    xmpp::DynamicCfgHandler::storeKeyValueList(cfg, "   a:1     b:2 ", " ", ":", 1);
    EXPECT_EQ(cfg.maps_[1], (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    EXPECT_TRUE(cfg.maps_[0].empty());
}

TEST(ScreenLogging, SetValueReplacesAndSnapshotCopies) {
    auto* s = ScreenLogging::getInstance();
    s->setValue("fps", "15");
    s->setValue("fps", "30");
    s->setIntValue("rtt", -12);
    std::string v;
    ASSERT_TRUE(s->getValue("fps", v));
    EXPECT_EQ(v, "30");
    EXPECT_FALSE(s->getValue("missing", v));
    EXPECT_EQ(v, "30");
    auto snap = s->snapshot();
    EXPECT_EQ(snap, (std::map<std::string, std::string>{{"fps", "30"}, {"rtt", "-12"}}));
}

TEST(ScreenLogging, FirstUseFromSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<ScreenLogging*> seen(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &seen] {
            seen[i] = ScreenLogging::getInstance();
            for (int k = 0; k < 200; ++k) seen[i]->setIntValue("t" + std::to_string(i), k);
        });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(seen[0]->snapshot().size(), 8u);
}

TEST(GlobalConfig, FallsBackToTheDefaultWithoutABackend) {
    auto* g = util::GlobalConfig::getInstance();
    EXPECT_EQ(g->getConfig(), nullptr);
    EXPECT_EQ(g->getString("server_config_name", "dflt"), "dflt");

    auto backend = std::make_shared<config::PTreeConfig>();
    backend->set("server_config_name", "Test");
    g->setConfig(backend);
    EXPECT_EQ(g->getConfig(), backend.get());
    EXPECT_EQ(g->getString("server_config_name", ""), "Test");
    EXPECT_EQ(g->getString("other", "dflt"), "dflt");

    std::weak_ptr<config::PTreeConfig> weak = backend;
    backend.reset();
    g->setConfig(std::make_shared<config::PTreeConfig>());
    EXPECT_TRUE(weak.expired());  // the previous owner is released
    util::GlobalConfig::deleteInstance();
    EXPECT_EQ(util::GlobalConfig::getInstance()->getConfig(), nullptr);
    util::GlobalConfig::deleteInstance();
}

TEST(GlobalConfig, ReadersOnOtherThreadsWhileTheBackendChanges) {
    auto* g = util::GlobalConfig::getInstance();
    std::thread reader([g] {
        for (int i = 0; i < 2000; ++i) {
            std::string v = g->getString("k", "none");
            EXPECT_TRUE(v == "none" || v == "set") << v;
        }
    });
    for (int i = 0; i < 200; ++i) {
        auto c = std::make_shared<config::PTreeConfig>();
        c->set("k", "set");
        g->setConfig(c);
        g->setConfig(nullptr);
    }
    reader.join();
    util::GlobalConfig::deleteInstance();
}

}  // namespace
}  // namespace zindrok
