#include "client_app/desktop/drivers/video/capture/videoinput/library_state.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace zindrok::video {
namespace {

TEST(LibraryStateTest, UseIsCountedPerThread) {
    setLibraryVerbose(false);
    EXPECT_FALSE(comUnInit());  // this thread never counted
    EXPECT_TRUE(comInit());
    EXPECT_TRUE(comInit());
    std::thread other([] {
        EXPECT_TRUE(comInit());
        EXPECT_TRUE(comUnInit());  // its own count reached 0
    });
    other.join();
    EXPECT_FALSE(comUnInit());
    EXPECT_TRUE(comUnInit());
    EXPECT_FALSE(comUnInit());
}

TEST(LibraryStateTest, VerboseLinesOnlyWhileVerbose) {
    testing::internal::CaptureStdout();
    setLibraryVerbose(false);
    viVerbose("hidden %d\n", 1);
    viPrint("always %d\n", 2);
    setLibraryVerbose(true);
    viVerbose("shown %d\n", 3);
    comInit();
    comUnInit();
    setLibraryVerbose(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "always 2\nshown 3\ncomInit == 0\ncomInit = 1\ncomUnInit == 0\n");
}

TEST(LibraryStateTest, Utf8ToUtf16CutsWholeCharacters) {
    struct Case {
        std::string in;
        size_t max;
        std::u16string out;
    };
    const Case cases[] = {
        {"abc", 120, u"abc"},
        {"abc", 2, u"ab"},
        {"\xC3\xA9t\xC3\xA9", 120, u"\u00E9t\u00E9"},
        {"a\xF0\x9F\x98\x80", 2, u"a"},  // the pair does not fit
        {"a\xF0\x9F\x98\x80", 3, u"a\U0001F600"},
        {"\xE2\x82", 120, u"\uFFFD"},        // cut short
        {"\xC0\xAF", 120, u"\uFFFD\uFFFD"},  // overlong
        {"\xED\xA0\x80", 120, u"\uFFFD"},    // an encoded surrogate
        {"\xFF", 120, u"\uFFFD"},
    };
    for (const Case& c : cases) {
        char16_t out[130];
        size_t n = utf8ToUtf16(c.in, out, c.max);
        EXPECT_EQ(std::u16string(out), c.out) << c.in;
        EXPECT_EQ(n, c.out.size());
    }
    EXPECT_EQ(utf16ToUtf8(u"Cam\u00E9ra \U0001F600"), "Cam\xC3\xA9ra \xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace zindrok::video
