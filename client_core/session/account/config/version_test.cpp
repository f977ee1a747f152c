#include "client_core/session/account/config/version.h"

#include <gtest/gtest.h>

#include <memory>

#include "client_core/common/config/ptree_config.h"
#include "client_core/common/util/global_config.h"

namespace zindrok::util {
namespace {

TEST(Version, Parse) {
    struct Case {
        const char* text;
        const char* major;
        const char* minor;
        const char* build;
    } cases[] = {
        {"1.6.14117", "1", "6", "14117"},
        {"1.6.DEV", "1", "6", "DEV"},
        {"0.0.0", "0", "0", "0"},
        {"1.6", "1", "", "6"},  // the buffer goes into build at the end
        {"1.6.", "1", "6", ""},
        {"", "", "", ""},
        {"1.6.12DEV", "", "", ""},
        {"1.6.DEVX", "", "", ""},
        {"1.6.DE", "", "", ""},
        {"1.x.3", "", "", ""},
        {"a.1.2", "", "", ""},
        {"1.2.3.4", "", "", ""},
        {"1.2.3 ", "", "", ""},
        {"-1.2.3", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Version v(c.text);
        EXPECT_EQ(v.getMajor(), c.major);
        EXPECT_EQ(v.getMinor(), c.minor);
        EXPECT_EQ(v.getBuild(), c.build);
        bool valid = *c.major && *c.minor && *c.build;
        EXPECT_EQ(v.isValid(), valid);
        EXPECT_EQ(v.toString(), valid ? std::string(c.text) : std::string());
    }
    Version v("2.10.7");
    EXPECT_EQ(v.getMajorNumber(), 2);
    EXPECT_EQ(v.getMinorNumber(), 10);
    EXPECT_EQ(v.getBuildNumber(), 7);
    EXPECT_EQ(Version("1.6.DEV").getBuildNumber(), 0);
    EXPECT_EQ(Version("99999999999999999999999.1.1").getMajorNumber(), INT64_MAX);
    v.clear();
    EXPECT_FALSE(v.isValid());
}

TEST(Version, Compare) {
    struct Case {
        const char* a;
        const char* b;
        const char* want;
    } cases[] = {
        {"1.6.14117", "1.6.14200", "less"},
        {"1.6.14200", "1.6.14117", "greater"},
        {"1.6.14117", "1.6.14117", "equal"},
        {"1.10.0", "1.9.9", "greater"},  // numeric, not textual
        {"2.0.0", "10.0.0", "less"},
        {"1.6.DEV", "1.6.14117", "dev"},
        {"1.6.14117", "1.6.DEV", "dev"},
        {"1.6.DEV", "1.7.1", "less"},  // majors and minors decide first
        {"1.6", "1.6.1", "invalid"},
        {"1.6.1", "1.6", "invalid"},
        {"01.6.1", "1.6.1", "equal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Version::compareResultName(compareVersionStrings(c.a, c.b)), c.want);
    }
    EXPECT_EQ(Version::compareResultName(7), "");
    EXPECT_EQ(Version::compareResultName(-1), "");
}

TEST(Version, Compatibility) {
    struct Case {
        const char* local;
        const char* remote;
        bool compatible;
    } cases[] = {
        {"1.6.14117", "1.6.9999", true},  // greater, same major and minor
        {"1.6.14117", "1.7.0", true},     // the peer is newer
        {"1.6.14117", "1.4.5", true},     // 1.6 talks to 1.4 to 1.6
        {"1.6.14117", "1.5.0", true},
        {"1.6.14117", "1.3.9", false},
        {"1.6.14117", "0.9.1", false},
        {"1.6.14117", "garbage", false},
        {"1.6.14117", "1.6.DEV", true},
        {"1.5.1", "1.4.0", true},
        {"1.4.0", "1.3.0", false},  // only 1.5 and 1.6 reach back
        {"1.6.1", "1.7.0", true},
        {"2.0.0", "1.6.0", false},
        {"666666.8888889.1", "666666.8888888.7", true},
        {"666666.8888889.1", "666666.8888887.7", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.local) + " with " + c.remote);
        EXPECT_EQ(isCompatibleVersion(Version(c.local), Version(c.remote)), c.compatible);
    }
}

TEST(Version, ClientVersionAndOverride) {
    EXPECT_EQ(getClientVersionString(), "1.6.14117");
    EXPECT_EQ(getClientVersion().toString(), "1.6.14117");
    EXPECT_EQ(getBuildFlavor(), "windows-x86-release");

    auto backend = std::make_shared<config::PTreeConfig>();
    GlobalConfig::getInstance()->setConfig(backend);
    EXPECT_EQ(getClientVersionString(), "1.6.14117");
    backend->set("device.version", "2.0.5");
    EXPECT_EQ(getVersionMajor(), "2");
    EXPECT_EQ(getVersionMinor(), "0");
    EXPECT_EQ(getVersionBuild(), "5");
    EXPECT_EQ(getClientVersionString(), "2.0.5");
    // An unparsable configured version leaves only the dots.
    backend->set("device.version", "2.0.x");
    EXPECT_EQ(getClientVersionString(), "..");
    EXPECT_FALSE(getClientVersion().isValid());
    GlobalConfig::deleteInstance();
}

}  // namespace
}  // namespace zindrok::util
