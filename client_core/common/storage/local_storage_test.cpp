#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "client_base/log/vemba_log.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/storage/local_app_data_file.h"
#include "client_core/common/storage/local_registry.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/common/util/global_config.h"

namespace zindrok::local_storage {
namespace {

namespace fs = std::filesystem;

using storage_test::readFile;
using storage_test::writeFile;

std::string repeat(const std::string& piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

class LocalStorage : public storage_test::UserFoldersTest {
  protected:
    std::vector<std::string> filesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(LocalStorage, LoadGivesTheContentFollowedByOneNul) {
    local_app_data_file f("ten.bin", true);
    EXPECT_EQ(f.path(), folder_ + "ten.bin");
    writeFile(f.path(), std::string("0123456\0\x01\xff", 10));
    std::string out;
    ASSERT_TRUE(f.load(out));
    ASSERT_EQ(out.size(), 11u);
    EXPECT_EQ(out, std::string("0123456\0\x01\xff\0", 11));

    writeFile(f.path(), "");
    ASSERT_TRUE(f.load(out));
    EXPECT_EQ(out, std::string(1, '\0'));
}

// A store that does not exist yet is a first start: INFO, not FATAL. A path
// that exists but cannot be opened is a fault.
TEST_F(LocalStorage, MissingFileIsAFirstStartAndAnUnopenableOneIsFatal) {
    struct Case {
        const char* name;
        bool make_loop;
        int level;
        const char* line;
    };
    const Case cases[] = {
        {"missing.dat", false, log::kInfo, "does not exist yet: a fresh store"},
        {"loop.dat", true, log::kFatal, "unable to open app data file to read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log::initialize();
        log::configFromString("local_storage=info");
        local_app_data_file f(c.name, true);
        if (c.make_loop) {
            ASSERT_EQ(::symlink(f.path().c_str(), f.path().c_str()), 0);
        }
        std::string out = "before";
        EXPECT_FALSE(f.load(out));
        EXPECT_EQ(out, "before");
        std::vector<std::pair<int, std::string>> lines;
        for (const auto& entry : log::memoryEntries()) {
            if (entry.second.find("app data file") != std::string::npos) lines.push_back(entry);
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, c.level);
        EXPECT_NE(lines[0].second.find(c.line), std::string::npos) << lines[0].second;
        log::uninit();
    }
}

TEST_F(LocalStorage, AFifoAtThePathIsRefusedWithoutWaitingForAWriter) {
    local_app_data_file f("pipe.dat", true);
    ASSERT_EQ(mkfifo(f.path().c_str(), 0600), 0);
    std::string out = "before";
    EXPECT_FALSE(f.load(out));  // a hang here is the fault
    EXPECT_EQ(out, "before");
}

TEST_F(LocalStorage, SaveReplacesTheContentAndLeavesNoTemporaryFile) {
    local_app_data_file f("store.dat", true);
    ASSERT_TRUE(f.save("first content"));
    EXPECT_EQ(readFile(f.path()), "first content");
    ASSERT_TRUE(f.save(""));
    EXPECT_EQ(fs::file_size(f.path()), 0u);
    ASSERT_TRUE(f.save(std::string("a\0b", 3)));
    EXPECT_EQ(readFile(f.path()), std::string("a\0b", 3));
    EXPECT_EQ(filesIn(folder_), std::vector<std::string>{"store.dat"});
    struct stat st {};
    ASSERT_EQ(stat(f.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LocalStorage, FailedSavesReturnFalseAndKeepTheOldContent) {
    // No folder to write into.
    local_app_data_file nowhere(root_ + "/no/such/folder/x.dat", false);
    EXPECT_FALSE(nowhere.save("data"));

    // The path is a folder that is not empty: the final rename fails.
    fs::create_directories(folder_ + "taken/inner");
    local_app_data_file taken(folder_ + "taken", false);
    EXPECT_FALSE(taken.save("data"));
    EXPECT_TRUE(fs::is_directory(folder_ + "taken"));
    EXPECT_EQ(filesIn(folder_), std::vector<std::string>{"taken"});

    // The write itself fails (file size limit), in a child process.
    local_app_data_file f("limited.dat", true);
    ASSERT_TRUE(f.save("old content"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(f.save(std::string(10000, 'n')) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "save with a failing write returned true";
    EXPECT_EQ(readFile(f.path()), "old content");
    EXPECT_EQ(filesIn(folder_), (std::vector<std::string>{"limited.dat", "taken"}));
}

TEST_F(LocalStorage, StorageFolderFollowsTheServerConfigurationName) {
    EXPECT_EQ(storage_folder(), folder_);
    auto config = std::make_shared<config::PTreeConfig>();
    config->set("server_config_name", "Test");
    util::GlobalConfig::getInstance()->setConfig(config);
    EXPECT_EQ(storage_folder(), root_ + "/data/VembaTest/");
    EXPECT_EQ(app_data_folder(), folder_);
    auto registry = local_registry::create("userinfo.xml", local_registry::kXml);
    EXPECT_EQ(registry->file().path(), root_ + "/data/VembaTest/userinfo.xml");
    EXPECT_TRUE(registry->save());
    EXPECT_TRUE(fs::exists(root_ + "/data/VembaTest/userinfo.xml"));

    remove_app_data_file("userinfo.xml");
    EXPECT_FALSE(fs::exists(root_ + "/data/VembaTest/userinfo.xml"));
}

TEST_F(LocalStorage, WithoutADataFolderDriverNothingIsReadOrWritten) {
    driver::unregisterDriver(&data_folder_);
    const std::string workingFolder = fs::current_path();
    EXPECT_EQ(storage_folder(), "");
    local_app_data_file f("orphan.dat", true);
    EXPECT_EQ(f.path(), "");
    EXPECT_FALSE(f.save("data"));
    std::string out = "unchanged";
    EXPECT_FALSE(f.load(out));
    EXPECT_EQ(out, "unchanged");
    remove_app_data_file("orphan.dat");
    for (const auto& e : fs::directory_iterator(workingFolder))
        EXPECT_EQ(e.path().filename().string().find("orphan"), std::string::npos);
    EXPECT_FALSE(fs::exists(root_ + "/data"));
}

boost::property_tree::ptree sampleTree() {
    boost::property_tree::ptree t;
    t.put("userinfo.name", "Ann & <Bob>");
    t.put("userinfo.phone", "+15551234");
    t.put("userinfo.settings.<xmlattr>.version", "2");
    t.put("userinfo.settings.autostart", "true");
    t.put("userinfo.blob", "\"quoted\"\ttab");
    return t;
}

TEST_F(LocalStorage, XmlRegistryFileFormAndRoundTrip) {
    auto registry = local_registry::create("userinfo.xml", local_registry::kXml);
    registry->tree() = sampleTree();
    ASSERT_TRUE(registry->save());
    const std::string path = folder_ + "userinfo.xml";
    EXPECT_EQ(readFile(path),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<userinfo><name>Ann &amp; &lt;Bob&gt;</name><phone>+15551234</phone>"
              "<settings version=\"2\"><autostart>true</autostart></settings>"
              "<blob>&quot;quoted&quot;\ttab</blob></userinfo>");
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);

    auto again = local_registry::create("userinfo.xml", local_registry::kXml);
    ASSERT_TRUE(again->load());
    EXPECT_EQ(again->tree(), sampleTree());
}

TEST_F(LocalStorage, JsonRegistryFileFormAndRoundTrip) {
    auto registry = local_registry::create("vcfg.json", local_registry::kJson);
    registry->tree().put("video.width", "640");
    registry->tree().put("video.name", "cam \"one\"/\\");
    registry->tree().put("empty", "");
    ASSERT_TRUE(registry->save());
    EXPECT_EQ(readFile(folder_ + "vcfg.json"),
              "{\n"
              "    \"video\": {\n"
              "        \"width\": \"640\",\n"
              "        \"name\": \"cam \\\"one\\\"\\/\\\\\"\n"
              "    },\n"
              "    \"empty\": \"\"\n"
              "}\n");
    auto again = local_registry::create("vcfg.json", local_registry::kJson);
    ASSERT_TRUE(again->load());  // the text ends in the reader's NUL
    EXPECT_EQ(again->tree(), registry->tree());
}

TEST_F(LocalStorage, MissingRegistryFileLeavesTheTreeEmpty) {
    auto registry = local_registry::create("call_log.dat", local_registry::kXml);
    EXPECT_FALSE(registry->load());
    EXPECT_TRUE(registry->tree().empty());
}

// A file that is there but cannot be read is not replaced by the next save
// either: here one larger than any store may be (tests run as root, so a
// file without read permission would still be read).
TEST_F(LocalStorage, UnreadableFileIsKeptAside) {
    auto registry = local_registry::create("big.xml", local_registry::kXml);
    const std::string path = registry->file().path();
    writeFile(path, "<kept>yes</kept>");
    fs::resize_file(path, kMaxAppDataFileSize + 1);  // sparse
    EXPECT_FALSE(registry->load());
    EXPECT_FALSE(fs::exists(path));

    ASSERT_TRUE(registry->save());
    std::vector<std::string> aside;
    for (const auto& file : filesIn(folder_))
        if (file.rfind("big.xml.unreadable-", 0) == 0) aside.push_back(file);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::file_size(folder_ + aside[0]), kMaxAppDataFileSize + 1);
    std::string head(16, ' ');
    std::ifstream(folder_ + aside[0], std::ios::binary).read(head.data(), 16);
    EXPECT_EQ(head, "<kept>yes</kept>");
}

TEST_F(LocalStorage, UnparsableFileIsKeptAsideAndTheTreeStays) {
    struct Case {
        int32_t format;
        std::string text;
    } cases[] = {
        {local_registry::kXml, "<userinfo><name>x</nam"},
        {local_registry::kXml, "not xml at all"},
        {local_registry::kJson, "{\"a\": "},
        {local_registry::kJson, std::string(100000, '[') + std::string(100000, ']')},
        {local_registry::kXml,
         [] {
             std::string deep;
             for (int i = 0; i < 100000; ++i) deep += "<a>";
             return deep;
         }()},
        // Zeros inside the file, as a torn write can leave them.
        {local_registry::kXml, std::string("<username>u</username>\0<password>p</password>", 45)},
        // End tags hidden in a comment, a CDATA section or an attribute value
        // do not make room for real levels (the reader would overflow the stack).
        {local_registry::kXml, "<!--" + repeat("</", 50000) + "-->" + repeat("<a>", 50000)},
        {local_registry::kXml,
         "<r><![CDATA[" + repeat("</", 50000) + "]]>" + repeat("<a>", 50000) + "</r>"},
        {local_registry::kXml, "<r v='" + repeat("</", 50000) + "'>" + repeat("<a>", 50000)},
        // Files whose tree would be saved in a form that does not load again
        // (or loads as another tree): text outside the root element, a
        // character reference that decodes to NUL.
        {local_registry::kXml, "<![CDATA[z]]><r/>"},
        {local_registry::kXml, "<r>a&#x;b</r>"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "store" + std::to_string(n++);
        auto registry = local_registry::create(name, c.format);
        registry->tree().put("kept", "yes");
        writeFile(folder_ + name, c.text);
        EXPECT_FALSE(registry->load()) << name;
        EXPECT_EQ(registry->tree().get<std::string>("kept", ""), "yes") << name;
        EXPECT_FALSE(fs::exists(folder_ + name)) << name;

        // The next save writes a fresh file; the unreadable one stays beside
        // it, untouched.
        ASSERT_TRUE(registry->save());
        std::string aside;
        for (const auto& file : filesIn(folder_))
            if (file.rfind(name + ".unreadable-", 0) == 0) aside = file;
        ASSERT_FALSE(aside.empty()) << name;
        EXPECT_EQ(readFile(folder_ + aside), c.text) << name;
        EXPECT_TRUE(registry->load()) << name;
    }
}

TEST_F(LocalStorage, RealLevelsCountAndLookAlikeTagsDoNot) {
    // As deep as allowed, with start tags in a comment, a CDATA section, an
    // attribute value and a processing instruction on the way.
    const std::string hidden = repeat("<a>", 1000);
    std::string text = "<?pi " + hidden + "?><!--" + hidden + "-->";
    for (int level = 0; level < local_registry::kMaxDepth; ++level)
        text += "<a v='" + hidden + "'><![CDATA[" + hidden + "]]>";
    for (int level = 0; level < local_registry::kMaxDepth; ++level) text += "</a>";
    auto registry = local_registry::create("deep.xml", local_registry::kXml);
    writeFile(registry->file().path(), text);
    EXPECT_TRUE(registry->load());
    // One level more is refused.
    writeFile(registry->file().path(), "<b>" + text + "</b>");
    EXPECT_FALSE(registry->load());
}

TEST_F(LocalStorage, TreesThatWouldNotLoadAgainAreNotSaved) {
    struct Case {
        int32_t format;
        std::function<void(boost::property_tree::ptree&)> change;
    } cases[] = {
        {local_registry::kXml, [](auto& t) { t.put("r.<xmlattr>.a<b", "1"); }},
        {local_registry::kXml, [](auto& t) { t.put_value("text outside the root"); }},
        {local_registry::kXml, [](auto& t) { t.put("r", std::string("a\0b", 3)); }},
        {local_registry::kJson, [](auto& t) { t.put("bad", "\xFF"); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "store" + std::to_string(n++);
        auto registry = local_registry::create(name, c.format);
        registry->tree().put("kept", "yes");
        ASSERT_TRUE(registry->save()) << name;
        const std::string before = readFile(registry->file().path());
        c.change(registry->tree());
        EXPECT_FALSE(registry->save()) << name;
        EXPECT_EQ(readFile(registry->file().path()), before) << name;
    }
}

TEST_F(LocalStorage, KillInTheMiddleOfASaveLoopLeavesAParsableStore) {
    const std::string name = "userinfo.xml";
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        auto registry = local_registry::create(name, local_registry::kXml);
        for (int i = 0;; ++i) {
            registry->tree().clear();
            registry->tree().put("store.count", i);
            // Sizes vary so that a torn file would not parse.
            registry->tree().put("store.payload", std::string(1000 + (i * 7919) % 200000, 'p'));
            if (!registry->save()) _exit(2);
            char c = 1;
            if (write(pipe_fds[1], &c, 1) != 1) _exit(3);
        }
    }
    close(pipe_fds[1]);
    char c;
    for (int i = 0; i < 20; ++i) ASSERT_EQ(read(pipe_fds[0], &c, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipe_fds[0]);
    EXPECT_TRUE(WIFSIGNALED(status));

    auto registry = local_registry::create(name, local_registry::kXml);
    ASSERT_TRUE(registry->load());
    int count = registry->tree().get<int>("store.count", -1);
    EXPECT_GE(count, 19);
    EXPECT_EQ(registry->tree().get<std::string>("store.payload").size(),
              1000u + (count * 7919) % 200000);
}

}  // namespace
}  // namespace zindrok::local_storage
