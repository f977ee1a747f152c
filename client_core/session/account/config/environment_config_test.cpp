#include "client_core/session/account/config/environment_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "client_core/common/config/ptree_config.h"
#include "client_core/common/util/global_config.h"
#include "client_core/session/account/config/device_type.h"

namespace zindrok::util {
namespace {

using Value = std::variant<std::string, int32_t>;

struct Row {
    const char* key;
    std::function<Value()> get;
    Value def;
    Value configured;  // a value the backend holds under the key
};

// Every getter with its key and built-in default.
std::vector<Row> rows() {
    using E = EnvironmentConfig;
    auto s = [](std::string (*f)()) { return [f]() -> Value { return f(); }; };
    auto i = [](int32_t (*f)()) { return [f]() -> Value { return f(); }; };
    return {
        {"jabber.domain", s(E::getJabberDomain), std::string("vemba.net"), std::string("d.test")},
        {"jabber.server", s(E::getJabberServer), std::string("xmpp.vemba.net"),
         std::string("127.0.0.1")},
        {"jabber.port", i(E::getJabberPort), 443, 40123},
        {"jabber.persistent_port", i(E::getJabberPersistentPort), 80, 8080},
        {"jabber.ca_file", s(E::getJabberCaFile), std::string(), std::string("/tmp/ca.pem")},
        {"conmanager.domain", s(E::getConmanagerDomain), std::string("cm.vemba.net"),
         std::string("cm.test")},
        {"conmanager.port", i(E::getConmanagerPort), 443, 5223},
        {"stun.server", s(E::getStunServer), std::string("stun.vemba.net"),
         std::string("127.0.0.2")},
        {"stun.port", i(E::getStunPort), 51000, 3478},
        {"stun.port2", i(E::getStunPort2), 51002, 3479},
        {"stun.username", s(E::getStunUsername), std::string("vemba_beta"), std::string("u")},
        {"stun.password", s(E::getStunPassword), std::string("plumwagonsflyoverhill"),
         std::string("p")},
        {"invite_email.domain", s(E::getInviteEmailDomain), std::string("invite.vemba.net"),
         std::string("i.test")},
        {"reachability.server", s(E::getReachabilityServer), std::string("www.debian.org"),
         std::string("r.test")},
        {"stats_collector.server", s(E::getStatsCollectorServer), std::string("stats.vemba.net"),
         std::string("s.test")},
        {"stats_collector.port", i(E::getStatsCollectorPort), 1818, 1819},
        {"server_config_name", s(E::getServerConfigName), std::string(), std::string("Test")},
        {"client_update_url", s(E::getClientUpdateUrl), std::string("http://update.vemba.net"),
         std::string("http://127.0.0.1:8000")},
        {"pc.crashreporter.server", s(E::getCrashReporterServer), std::string(),
         std::string("c.test")},
        {"pc.crashreporter.port", i(E::getCrashReporterPort), 0, 1},
        {"pc.diagnoselog.server", s(E::getDiagnoseLogServer), std::string(), std::string("g.test")},
        {"pc.diagnoselog.port", i(E::getDiagnoseLogPort), 0, 2},
        {"push.windows_phone_push_service_name", s(E::getWindowsPhonePushServiceName),
         std::string("VembaPushService"), std::string("n")},
    };
}

std::string text(const Value& v) {
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v)
                                                  : std::to_string(std::get<int32_t>(v));
}

class EnvironmentConfigTest : public ::testing::Test {
  protected:
    void TearDown() override { GlobalConfig::deleteInstance(); }
    std::shared_ptr<config::PTreeConfig> install() {
        auto backend = std::make_shared<config::PTreeConfig>();
        GlobalConfig::getInstance()->setConfig(backend);
        return backend;
    }
};

TEST_F(EnvironmentConfigTest, DefaultsWithoutBackend) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(row.get(), row.def);
    }
}

TEST_F(EnvironmentConfigTest, DefaultsWithEmptyBackend) {
    install();
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(row.get(), row.def);
    }
}

// A backend value overrides exactly its own getter.
TEST_F(EnvironmentConfigTest, EachKeyOverridesOnlyItsGetter) {
    auto all = rows();
    for (const Row& configured : all) {
        SCOPED_TRACE(configured.key);
        auto backend = install();
        backend->set(configured.key, text(configured.configured));
        for (const Row& row : all) {
            SCOPED_TRACE(row.key);
            EXPECT_EQ(row.get(), &row == &configured ? row.configured : row.def);
        }
    }
}

// An integer key holding text that is no number keeps its default.
TEST_F(EnvironmentConfigTest, UnreadableIntegerKeepsDefault) {
    install()->set("stun.port", "many");
    EXPECT_EQ(EnvironmentConfig::getStunPort(), 51000);
}

TEST_F(EnvironmentConfigTest, BoolAndIntHelpers) {
    EXPECT_TRUE(getConfigBool("device.registered", true));
    EXPECT_EQ(getConfigInt("addressbook.synctype", 7), 7);
    auto backend = install();
    backend->set("device.registered", "false");
    backend->set("addressbook.synctype", "2");
    EXPECT_FALSE(getConfigBool("device.registered", true));
    EXPECT_EQ(getConfigInt("addressbook.synctype", 7), 2);
}

TEST(DeviceType, DesktopValuesUntilReplaced) {
    EXPECT_EQ(xmpp::getDeviceTypeName(), "PC");
    EXPECT_EQ(xmpp::getDeviceTypeId(), "2");
    xmpp::setDeviceTypeName("Tablet");
    xmpp::setDeviceTypeId("5");
    EXPECT_EQ(xmpp::getDeviceTypeName(), "Tablet");
    EXPECT_EQ(xmpp::getDeviceTypeId(), "5");
}

}  // namespace
}  // namespace zindrok::util
