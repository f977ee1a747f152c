#include "client_base/log/vemba_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "client_base/log/file_writer.h"
#include "client_base/pr/thread.h"

namespace zindrok::log {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/vemba_log_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Logging set up without a backend, with the console writer taken away so
// that tests see only the memory writer (and what they add).
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        initialize();
        removeWriter("stdout");
    }
    void TearDown() override { uninit(); }

    // The newest memory entry's text, or "" when there is none.
    static std::string newestEntry() {
        auto entries = memoryEntries();
        return entries.empty() ? "" : entries.front().second;
    }
};

TEST(LogLifecycleTest, NothingWorksBeforeInitialize) {
    EXPECT_FALSE(configFromString("all=trace"));
    EXPECT_FALSE(configFromString("all", "trace"));
    EXPECT_FALSE(isEnabled(kFatal, mod::pr));
    EXPECT_EQ(getModuleLevel(mod::pr), 0);
    EXPECT_FALSE(setModuleLevel(mod::pr, kMaskTrace));
    EXPECT_FALSE(setAllLevels(kMaskTrace));
    EXPECT_FALSE(setTag("t"));
    EXPECT_FALSE(addWriter("stdout"));
    EXPECT_FALSE(removeWriter("stdout"));
    EXPECT_TRUE(writerNames().empty());
    int evaluated = 0;
    ZK_LOG_FATAL(pr, "%d", ++evaluated);
    EXPECT_EQ(evaluated, 0) << "nothing is formatted";
    log(kFatal, mod::pr, "silent", "", "", 0);
}

TEST(LogLifecycleTest, InitializeWithoutBackendGivesTwoWritersAndDefaultMasks) {
    initialize();
    EXPECT_THAT(writerNames(), ElementsAre("MemWriter", "stdout"));
    for (int m = 0; m < kModuleCount; ++m) {
        EXPECT_EQ(getModuleLevel(m), m == mod::logInternal ? 63 : 56) << moduleName(m);
    }
    EXPECT_EQ(stackLogLevel(), 2);
    initialize();  // already set up: nothing changes
    EXPECT_EQ(writerNames().size(), 2u);
    uninit();
    EXPECT_TRUE(writerNames().empty());
    EXPECT_FALSE(isEnabled(kFatal, mod::pr));
}

TEST(LogLifecycleTest, InitializeReadsConfigurationAndTagFromTheBackend) {
    TempDir dir;
    std::string path = dir.file("log.txt");
    std::vector<std::string> asked;
    initialize([&](const std::string& key) -> std::string {
        asked.push_back(key);
        if (key == "log.config") return "all=debug,logInternal=fatal,writer=" + path;
        if (key == "name") return "tagX";
        return "";
    });
    EXPECT_THAT(asked, ElementsAre("log.config", "name"));
    EXPECT_THAT(writerNames(), ElementsAre(path, "MemWriter")) << "no console when configured";
    EXPECT_EQ(getModuleLevel(mod::pr), kMaskDebug);
    EXPECT_EQ(getModuleLevel(mod::logInternal), 63) << "set after the configuration";
    ZK_LOG_DEBUG(jingle, "hello %s", "world");
    EXPECT_THAT(readFile(path), HasSubstr(" [tagX." + std::to_string(pr::thread::current_os_id()) +
                                          "]            <jingle.DEBUG> hello world\n"));
    uninit();

    // A later start publishes the same logger with its masks as they were.
    initialize();
    EXPECT_EQ(getModuleLevel(mod::pr), kMaskDebug);
    EXPECT_THAT(writerNames(), ElementsAre("MemWriter", "stdout"));
    uninit();
}

struct ConfigCase {
    const char* text;
    std::vector<std::pair<int, int32_t>> masks;  // module (-1: every other module), mask
    bool refused;                                // an item is refused and logged
    int stack_level;                             // -1: not checked
};

class ConfigStringTest : public LogTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigStringTest, AppliesItemsInOrder) {
    const ConfigCase& c = GetParam();
    EXPECT_TRUE(configFromString(c.text));
    for (auto [module, mask] : c.masks) {
        if (module >= 0) {
            EXPECT_EQ(getModuleLevel(module), mask) << moduleName(module);
            continue;
        }
        for (int m = 0; m < kModuleCount; ++m) {
            bool listed = false;
            for (auto [other, ignored] : c.masks) listed = listed || other == m;
            if (!listed) {
                EXPECT_EQ(getModuleLevel(m), mask) << moduleName(m);
            }
        }
    }
    EXPECT_EQ(memoryEntries().size(), c.refused ? 1u : 0u) << newestEntry();
    if (c.stack_level >= 0) {
        EXPECT_EQ(stackLogLevel(), c.stack_level);
    }
}

const char* const kBadLevel = "zindrok::log::configFromString: Invalid log level ";
const char* const kBadModule = "zindrok::log::configFromString: Invalid log module ";

INSTANTIATE_TEST_SUITE_P(
    Strings, ConfigStringTest,
    ::testing::Values(
        ConfigCase{"all=info,pj=debug", {{mod::pj, 62}, {-1, 60}}, false, 4},
        ConfigCase{"all=info,", {{-1, 60}}, true, -1},
        ConfigCase{"jingle", {{mod::logInternal, 63}, {-1, 56}}, true, -1},
        ConfigCase{"a=b=c", {{mod::logInternal, 63}, {-1, 56}}, true, -1},
        ConfigCase{"Jingle=debug", {{mod::logInternal, 63}, {-1, 56}}, true, -1},
        ConfigCase{
            "jingle=verbose", {{mod::jingle, 255}, {mod::logInternal, 63}, {-1, 56}}, false, -1},
        ConfigCase{"all=", {{-1, 255}}, false, 6},
        ConfigCase{"jingle=DEBUG,pr=Trace", {{mod::jingle, 62}, {mod::pr, 63}}, false, -1},
        ConfigCase{"pr=trace,pr=error", {{mod::pr, 48}}, false, -1},
        ConfigCase{" jingle=debug", {{mod::jingle, 56}}, true, -1},
        ConfigCase{"jingle=debug ", {{mod::jingle, 255}}, false, -1},
        ConfigCase{"", {{mod::logInternal, 63}, {-1, 56}}, false, 2},
        ConfigCase{"pj=fatal", {{mod::pj, 32}}, false, 1},
        ConfigCase{"pj=error", {{mod::pj, 48}}, false, 1},
        ConfigCase{"pj=warn", {{mod::pj, 56}}, false, 2},
        ConfigCase{"pj=info", {{mod::pj, 60}}, false, 3},
        ConfigCase{"pj=trace", {{mod::pj, 63}}, false, 6}));

// The error texts, with the item or key each one names.
struct ErrorCase {
    const char* text;
    std::string error;
};

class ConfigErrorTest : public LogTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ConfigErrorTest, LogsTheRefusedItem) {
    EXPECT_TRUE(configFromString(GetParam().text));
    EXPECT_THAT(newestEntry(), HasSubstr("<logInternal> " + GetParam().error));
    EXPECT_EQ(memoryEntries().front().first, kError);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, ConfigErrorTest,
    ::testing::Values(ErrorCase{"all=info,", std::string(kBadLevel) + "''."},
                      ErrorCase{"jingle", std::string(kBadLevel) + "'jingle'."},
                      ErrorCase{"a=b=c", std::string(kBadLevel) + "'a=b=c'."},
                      ErrorCase{"Jingle=debug", std::string(kBadModule) + "'Jingle'."},
                      ErrorCase{" jingle=debug", std::string(kBadModule) + "' jingle'."}));

TEST_F(LogTest, OneItemReportsAnUnknownModule) {
    EXPECT_FALSE(configFromString("nosuchmodule", "info"));
    EXPECT_TRUE(configFromString("pr", "info"));
    EXPECT_TRUE(configFromString("writer", ""));
    EXPECT_EQ(getModuleLevel(mod::pr), kMaskInfo);
}

TEST_F(LogTest, LevelWordsAndNames) {
    const std::pair<const char*, int32_t> words[] = {{"trace", 63}, {"DEBUG", 62},    {"Info", 60},
                                                     {"warn", 56},  {"error", 48},    {"fatal", 32},
                                                     {"", 255},     {"warning", 255}, {"all", 255}};
    for (auto [word, mask] : words) EXPECT_EQ(levelMaskFromString(word), mask) << word;
    const std::pair<int, const char*> names[] = {
        {kTrace, "TRACE"}, {kDebug, "DEBUG"}, {kInfo, "INFO"}, {kWarn, "WARN"},
        {kError, "ERROR"}, {kFatal, "FATAL"}, {3, "Unknown"},  {64, "Unknown"}};
    for (auto [level, name] : names) EXPECT_STREQ(levelName(level), name);
    EXPECT_EQ(parseModuleName("acapture"), 0);
    EXPECT_EQ(parseModuleName("pr"), 29);
    EXPECT_EQ(parseModuleName("audioOutCodedDump"), 95);
    EXPECT_EQ(parseModuleName("PR"), -1);
    EXPECT_EQ(moduleName(96), nullptr);
    EXPECT_FALSE(setModuleLevel(96, 63));
    EXPECT_FALSE(isEnabled(kFatal, -1));
}

TEST_F(LogTest, WriterItemsSwitchWriters) {
    EXPECT_TRUE(configFromString("writer=cout"));
    EXPECT_THAT(writerNames(), ElementsAre("MemWriter", "stdout"));
    size_t entries = memoryEntries().size();
    EXPECT_TRUE(configFromString("writer=stdout"));
    EXPECT_THAT(writerNames(), ElementsAre("MemWriter", "stdout"));
    EXPECT_EQ(memoryEntries().size(), entries) << "a taken name is refused silently";
    EXPECT_TRUE(configFromString("writer="));
    EXPECT_TRUE(configFromString("writer=cerr,writer=127.0.0.1:9"));
    EXPECT_THAT(writerNames(), ElementsAre("127.0.0.1:9", "MemWriter", "stderr", "stdout"));
    EXPECT_TRUE(removeWriter("stderr"));
    EXPECT_FALSE(removeWriter("stderr"));
    EXPECT_FALSE(removeWriter(""));
    EXPECT_TRUE(removeWriter("MemWriter"));
    EXPECT_TRUE(memoryEntries().empty());
}

TEST_F(LogTest, FileWriterOnLowStorageIsRefused) {
    TempDir dir;
    std::string path = dir.file("log.txt");
    FileWriter::setFreeSpaceQuery([](const std::string&) { return int64_t{2097151}; });
    EXPECT_FALSE(addWriter(path));
    EXPECT_THAT(writerNames(), ElementsAre("MemWriter"));
    EXPECT_THAT(newestEntry(), HasSubstr("<logInternal> Log file: less than 2 MB, bail out"));
    EXPECT_EQ(memoryEntries().front().first, kWarn);

    FileWriter::setFreeSpaceQuery([](const std::string&) { return int64_t{2097152}; });
    EXPECT_TRUE(addWriter(path));
    EXPECT_THAT(writerNames(), ElementsAre(path, "MemWriter"));

    // A volume that cannot be queried counts as full.
    FileWriter::setFreeSpaceQuery([](const std::string&) { return int64_t{-1}; });
    EXPECT_FALSE(addWriter(dir.file("other.txt")));
    FileWriter::setFreeSpaceQuery({});
}

TEST_F(LogTest, FileWriterThatCannotOpenIsRefused) {
    EXPECT_FALSE(addWriter("/nonexistent-dir/log.txt"));
    EXPECT_THAT(newestEntry(), HasSubstr("Log file: '/nonexistent-dir/log.txt', cannot init(), "
                                         "error = 'No such file or directory'"));
    EXPECT_THAT(writerNames(), ElementsAre("MemWriter"));
}

TEST_F(LogTest, FormatCutsToTheBuffer) {
    char buffer[kLineBufferSize];
    std::string big(5000, 'x');
    format(buffer, sizeof buffer, "%s", big.c_str());
    EXPECT_EQ(strlen(buffer), kLineBufferSize - 1);
    char small[4];
    EXPECT_STREQ(format(small, sizeof small, "%d", 123456), "123");
}

TEST_F(LogTest, DisabledCallsFormatNothing) {
    int evaluated = 0;
    ZK_LOG_DEBUG(pr, "%d", ++evaluated);
    EXPECT_EQ(evaluated, 0);
    ZK_LOG_WARN(pr, "%d", ++evaluated);
    EXPECT_EQ(evaluated, 1);
    EXPECT_THAT(newestEntry(), HasSubstr("<pr> 1"));
}

TEST_F(LogTest, StackOutputGoesToModulePjWithItsLevel) {
    setModuleLevel(mod::pj, kMaskTrace);
    const std::pair<int, int> cases[] = {{1, kError}, {2, kWarn}, {3, kInfo}, {5, kTrace}};
    TempDir dir;
    std::string path = dir.file("pj.txt");
    ASSERT_TRUE(addWriter(path));
    for (auto [stack_level, level] : cases) {
        stackLog(stack_level, "socket closed");
        std::string expected = std::string("<pj.") + levelName(level) + "> L" +
                               std::to_string(stack_level) + " socket closed\n";
        EXPECT_THAT(readFile(path), HasSubstr(expected));
    }
}

// Threads log while the configuration and the writers change; TSan checks the
// masks, the logger pointer and the writer map, and every line stays whole.
TEST_F(LogTest, ConcurrentLoggingAndConfiguration) {
    TempDir dir;
    std::string path = dir.file("log.txt");
    ASSERT_TRUE(addWriter(path));
    setAllLevels(kMaskInfo);
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 4; ++i) {
        loggers.emplace_back([&stop, i] {
            for (int n = 0; n < 2000 && !stop; ++n)
                ZK_LOG_INFO(messaging, "thread %d line %d", i, n);
        });
    }
    std::thread config([&] {
        for (int n = 0; n < 200; ++n) {
            configFromString(n % 2 ? "messaging=info" : "messaging=error");
            addWriter(dir.file("extra.txt"));
            removeWriter(dir.file("extra.txt"));
            setTag(n % 2 ? "a" : "");
        }
    });
    config.join();
    for (auto& t : loggers) t.join();
    setModuleLevel(mod::messaging, kMaskInfo);
    std::istringstream lines(readFile(path));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (line.find("<logInternal.") != std::string::npos) continue;  // the writer's own notes
        ++count;
        EXPECT_THAT(line,
                    ::testing::MatchesRegex(
                        "^[0-9]{4} [0-9]{2} [0-9]{2} [0-9:]{8}\\.[0-9]{3} \\[(0|a)\\.[0-9]+\\] "
                        " +<messaging\\.INFO> thread [0-3] line [0-9]+$"));
    }
    EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace zindrok::log
