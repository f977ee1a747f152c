// Bounded reads of regular files: the whole content or a failure that says
// why, never a wait on a pipe and never more than the bound.
#include "client_base/sys/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace zindrok::pr {
namespace {

namespace fs = std::filesystem;
using stage = file_read_failure::stage;

class RegularFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "regular_file_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string file(const std::string& name, const std::string& content) const {
        const std::string path = (fs::path(dir_) / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::string dir_;
};

TEST_F(RegularFileTest, ReadsUpToTheBoundAndSaysWhyItReadsNoMore) {
    const std::string fifo = (fs::path(dir_) / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        stage expected;
    };
    const Case cases[] = {
        {"at the bound", file("ten", "0123456789"), stage::none},
        {"empty", file("empty", ""), stage::none},
        {"one byte more", file("eleven", "0123456789a"), stage::too_large},
        {"missing", (fs::path(dir_) / "missing").string(), stage::open},
        {"a folder", dir_, stage::not_regular},
        {"a pipe", fifo, stage::not_regular},
    };
    for (const Case& c : cases) {
        std::string content = "kept";
        file_read_failure failure;
        const bool read = read_regular_file(c.path, 10, &content, &failure);
        EXPECT_EQ(read, c.expected == stage::none) << c.what;
        EXPECT_EQ(failure.what, c.expected) << c.what;
        if (read) {
            std::ifstream in(c.path, std::ios::binary);
            EXPECT_EQ(content, std::string(std::istreambuf_iterator<char>(in), {})) << c.what;
        } else {
            EXPECT_EQ(content, "kept") << c.what;
        }
    }
    file_read_failure failure;
    std::string content;
    read_regular_file(file("eleven", "0123456789a"), 10, &content, &failure);
    EXPECT_EQ(failure.size, 11u);
    read_regular_file((fs::path(dir_) / "missing").string(), 10, &content, &failure);
    EXPECT_EQ(failure.error, ENOENT);
}

TEST_F(RegularFileTest, TheCallersCheckRefusesBeforeAnythingIsRead) {
    const std::string path = file("config", "{}");
    std::string content;
    file_read_failure failure;
    EXPECT_FALSE(read_regular_file(path, 10, &content, &failure, [](const struct stat& st) {
        return st.st_size == 2 ? "two bytes" : nullptr;
    }));
    EXPECT_EQ(failure.what, stage::refused);
    EXPECT_STREQ(failure.refusal, "two bytes");
    EXPECT_TRUE(read_regular_file(path, 10, &content, &failure,
                                  [](const struct stat&) -> const char* { return nullptr; }));
    EXPECT_EQ(content, "{}");
}

}  // namespace
}  // namespace zindrok::pr
