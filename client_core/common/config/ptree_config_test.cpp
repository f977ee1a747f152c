#include "client_core/common/config/ptree_config.h"

#include <gtest/gtest.h>

namespace zindrok::config {
namespace {

TEST(PTreeConfig, TypedGettersFallBackToTheDefault) {
    PTreeConfig c;
    c.set("log.config", "all=TRACE");
    c.set("conmanager.port", "5222");
    c.set("a.bad", "12a");
    c.set("a.big", "99999999999");
    c.set("a.yes", "true");
    c.set("a.one", "1");
    c.set("a.word", "maybe");
    struct IntCase {
        const char* key;
        int32_t expected;
    } ints[] = {{"conmanager.port", 5222},
                {"missing", 443},
                {"a.bad", 443},
                {"a.big", 443},
                {"a.yes", 443},
                {"log", 443}};
    for (const auto& c2 : ints) EXPECT_EQ(c.getInt(c2.key, 443), c2.expected) << c2.key;
    EXPECT_TRUE(c.getBool("a.yes", false));
    EXPECT_TRUE(c.getBool("a.one", false));
    EXPECT_FALSE(c.getBool("a.word", false));
    EXPECT_TRUE(c.getBool("a.missing", true));
    EXPECT_EQ(c.getString("log.config", "x"), "all=TRACE");
    EXPECT_EQ(c.getString("log.other", "x"), "x");
    EXPECT_EQ(c.getString("log", "x"), "");  // an inner node has empty data
}

TEST(PTreeConfig, SetCreatesEveryNodeOfTheDottedPath) {
    PTreeConfig c;
    c.set("a.b.c", "v");
    ASSERT_TRUE(c.tree().get_child_optional("a.b"));
    EXPECT_EQ(c.getString("a.b.c", ""), "v");
    c.set("a.b.c", "w");
    EXPECT_EQ(c.tree().get_child("a.b").count("c"), 1u);
    EXPECT_EQ(c.getString("a.b.c", ""), "w");
}

TEST(PTreeConfig, DumpIsPrettyJson) {
    PTreeConfig c;
    c.set("server_config_name", "Test");
    c.set("log.config", "all=\"x\"");
    EXPECT_EQ(c.dump(),
              "{\n"
              "    \"server_config_name\": \"Test\",\n"
              "    \"log\": {\n"
              "        \"config\": \"all=\\\"x\\\"\"\n"
              "    }\n"
              "}\n");
    EXPECT_EQ(PTreeConfig().dump(), "{\n}\n");
}

}  // namespace
}  // namespace zindrok::config
