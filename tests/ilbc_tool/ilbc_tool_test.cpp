// ilbc_tool as a user runs it: bad input named and refused, with no output
// left where nothing useful was written; espeak-ng speech coded and decoded
// back in its shape, with frames lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/media/speech.h"

namespace {

constexpr size_t kFrameBytes = 38;
constexpr size_t kFrameSamples = 160;

std::string tool() {
    const char* path = std::getenv("ILBC_TOOL");
    if (!path) ADD_FAILURE() << "ILBC_TOOL is not set";
    return path ? path : "";
}

// Runs ilbc_tool with the arguments; its exit status, with standard output
// and standard error in *said.
int run(const std::string& dir, const std::string& args, std::string* said) {
    const std::string text = dir + "/said";
    const int rc = std::system((tool() + " " + args + " >'" + text + "' 2>&1").c_str());
    std::ifstream f(text);
    said->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// -1 when there is no such file.
long size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// A tone of `samples` samples, coded by the tool: its stream.
std::vector<uint8_t> coded_tone(const std::string& dir, size_t samples) {
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i) pcm[i] = int16_t((i * 37) % 4000 - 2000);
    media_test::write_raw(dir + "/tone.pcm", pcm);
    std::string said;
    EXPECT_EQ(run(dir, "encode '" + dir + "/tone.pcm' '" + dir + "/tone.ilbc'", &said), 0) << said;
    std::ifstream in(dir + "/tone.ilbc", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

TEST(IlbcTool, BadInputIsNamedAndRefused) {
    const std::string dir = media_test::scratch_dir("ilbc_tool");
    const std::vector<uint8_t> stream = coded_tone(dir, 3 * kFrameSamples);
    ASSERT_EQ(stream.size(), 3 * kFrameBytes);
    auto with_tail = stream;
    with_tail.resize(stream.size() + 10, 0x5A);
    const std::string three = dir + "/three.ilbc", tail = dir + "/tail.ilbc",
                      odd = dir + "/odd.pcm", empty = dir + "/empty", short_frame = dir + "/37",
                      missing = dir + "/missing.pcm", out = dir + "/out";
    write_bytes(three, stream);
    // A frame of zero bytes does not unpack: its start-state position is 0.
    auto broken = stream;
    broken.insert(broken.begin() + 2 * kFrameBytes, kFrameBytes, 0);
    const std::string bad_third = dir + "/bad_third.ilbc", bad_first = dir + "/bad_first.ilbc";
    write_bytes(bad_third, broken);
    broken.erase(broken.begin(), broken.begin() + 2 * kFrameBytes);
    write_bytes(bad_first, broken);
    write_bytes(tail, with_tail);
    write_bytes(odd, std::vector<uint8_t>(321, 1));
    write_bytes(empty, {});
    write_bytes(short_frame, std::vector<uint8_t>(37, 0));
    // Two frames that do not unpack: both are named, and the --lost list
    // the tool gives decodes the rest.
    auto two_broken = stream;
    two_broken.insert(two_broken.begin() + 2 * kFrameBytes, kFrameBytes, 0);
    two_broken.insert(two_broken.begin(), kFrameBytes, 0);
    const std::string bad_two = dir + "/bad_two.ilbc";
    write_bytes(bad_two, two_broken);
    // Refused as a whole: exit status not 0, no output, an older one as it
    // was; what could not be decoded is named.
    struct Case {
        std::string args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"encode '" + missing + "' '" + out + "'", "cannot open " + missing},
        {"decode '" + missing + "' '" + out + "'", "cannot open " + missing},
        {"encode '" + odd + "' '" + out + "'", odd + " is not 16-bit samples"},
        {"encode '" + empty + "' '" + out + "'", "no sample to code in " + empty},
        {"decode '" + empty + "' '" + out + "'", "no whole frame to decode in " + empty},
        {"decode '" + short_frame + "' '" + out + "'",
         "no whole frame to decode in " + short_frame + " (37 bytes)"},
        {"decode '" + tail + "' '" + out + "'",
         tail + " ends in a part frame of 10 bytes after 3 whole frames"},
        {"decode '" + bad_third + "' '" + out + "'",
         "frame 2 of " + bad_third + " does not unpack (--lost 2 plays it as lost)"},
        {"decode '" + bad_first + "' '" + out + "'",
         "frame 0 of " + bad_first + " does not unpack (--lost 0 plays it as lost)"},
        {"decode '" + bad_two + "' '" + out + "'",
         "frames 0,3 of " + bad_two + " do not unpack (--lost 0,3 plays them as lost)"},
        {"decode '" + bad_two + "' '" + out + "' --lost 0", "frame 3 of " + bad_two},
        {"decode '" + three + "' '" + out + "' --lost 1,3",
         "--lost names frame 3, but " + three + " holds 3 frames"},
        {"decode '" + three + "' '" + out + "' --lost 1,,2", "--lost wants frame indices"},
        {"decode '" + three + "' '" + out + "' --lost x", "--lost wants frame indices"},
        {"decode '" + three + "' '" + out + "' --lost", "--lost wants frame indices"},
        {"encode '" + three + "' '" + out + "' --lost 1", "--lost is for decode only"},
        {"decode '" + three + "' '" + out + "' --rate 16000", "unknown option \"--rate\""},
        {"transcode '" + three + "' '" + out + "'", "wants encode or decode"},
        {"decode '" + three + "'", "wants encode or decode"},
        {"decode '" + three + "' '" + dir + "/no/such/folder'", "cannot create"},
    };
    const std::vector<uint8_t> older(7, 'o');
    for (const bool had_older : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args + (had_older ? " (over an older file)" : ""));
            std::remove(out.c_str());
            if (had_older) write_bytes(out, older);
            std::string said;
            EXPECT_NE(run(dir, c.args, &said), 0);
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
            EXPECT_EQ(size_of(out), had_older ? 7 : -1);
        }
    }
    // The frames named as lost decode the rest.
    std::string said;
    EXPECT_EQ(run(dir, "decode '" + bad_two + "' '" + out + "' --lost 0,3", &said), 0) << said;
    EXPECT_EQ(size_of(out), long(5 * kFrameSamples * 2));
    // A frame played as lost is not unpacked.
    EXPECT_EQ(run(dir, "decode '" + bad_third + "' '" + out + "' --lost 2", &said), 0) << said;
    EXPECT_EQ(size_of(out), long(4 * kFrameSamples * 2));
    // Nothing left under a temporary name.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().rfind("out.", 0), 0u) << entry.path();
}

// Speech coded and decoded keeps its shape and level; with frames lost the
// decoder's concealment fills their places, and the rest decodes as before.
TEST(IlbcTool, SpeechRoundTripWithLostFrames) {
    const std::string dir = media_test::scratch_dir("ilbc_tool");
    const std::vector<int16_t> speech = media_test::speech(8000);
    ASSERT_GT(speech.size(), 8000u) << "espeak-ng and sox must be installed";
    const std::vector<int16_t> sent(
        speech.begin(), speech.begin() + long(speech.size() / kFrameSamples * kFrameSamples));
    media_test::write_raw(dir + "/speech.pcm", sent);
    std::string said;
    ASSERT_EQ(run(dir, "encode '" + dir + "/speech.pcm' '" + dir + "/speech.ilbc'", &said), 0)
        << said;
    EXPECT_EQ(size_of(dir + "/speech.ilbc"), long(sent.size() / kFrameSamples * kFrameBytes));
    ASSERT_EQ(run(dir, "decode '" + dir + "/speech.ilbc' '" + dir + "/clean.pcm'", &said), 0)
        << said;
    const std::vector<int16_t> clean = media_test::read_raw(dir + "/clean.pcm");
    ASSERT_EQ(clean.size(), sent.size());
    const auto alignment = media_test::align(sent, clean, 2 * kFrameSamples);
    std::printf("clean: correlation %.3f at lag %zu\n", alignment.correlation, alignment.lag);
    EXPECT_GE(alignment.correlation, 0.8) << "lag " << alignment.lag;
    EXPECT_NEAR(20 * std::log10(media_test::rms(clean) / media_test::rms(sent)), 0.0, 3.0);

    // Three lost frames, each amid loud speech (the frame before it loud).
    std::vector<size_t> lost;
    for (size_t n = 1; n < sent.size() / kFrameSamples && lost.size() < 3; ++n) {
        if ((lost.empty() || n >= lost.back() + 10) &&
            media_test::rms(sent.data() + (n - 1) * kFrameSamples, 2 * kFrameSamples) > 2000) {
            lost.push_back(n);
        }
    }
    ASSERT_EQ(lost.size(), 3u);
    const std::string list =
        std::to_string(lost[0]) + "," + std::to_string(lost[1]) + "," + std::to_string(lost[2]);
    ASSERT_EQ(
        run(dir, "decode '" + dir + "/speech.ilbc' '" + dir + "/lossy.pcm' --lost " + list, &said),
        0)
        << said;
    const std::vector<int16_t> lossy = media_test::read_raw(dir + "/lossy.pcm");
    ASSERT_EQ(lossy.size(), clean.size());
    for (size_t n = 0; n < sent.size() / kFrameSamples; ++n) {
        const bool is_lost = n == lost[0] || n == lost[1] || n == lost[2];
        const double level = media_test::rms(lossy.data() + n * kFrameSamples, kFrameSamples);
        const bool same = std::equal(lossy.begin() + long(n * kFrameSamples),
                                     lossy.begin() + long((n + 1) * kFrameSamples),
                                     clean.begin() + long(n * kFrameSamples));
        if (is_lost) {
            // Concealment, not silence, in the speech's place.
            EXPECT_GT(level, 100.0) << "frame " << n;
            EXPECT_FALSE(same) << "frame " << n;
        } else if (n < lost[0]) {
            EXPECT_TRUE(same) << "frame " << n;
        }
    }
    const auto lossy_alignment = media_test::align(sent, lossy, 2 * kFrameSamples);
    std::printf("three frames lost: correlation %.3f\n", lossy_alignment.correlation);
    EXPECT_GE(lossy_alignment.correlation, 0.7);
}

TEST(IlbcTool, HelpAndAPartFramePaddedWithSilence) {
    const std::string dir = media_test::scratch_dir("ilbc_tool");
    std::string said;
    EXPECT_EQ(run(dir, "--help", &said), 0);
    EXPECT_EQ(said.rfind("usage: ilbc_tool encode IN.pcm OUT.ilbc", 0), 0u) << said;
    // 1000 samples: six whole frames and 40 samples, padded to a seventh.
    media_test::write_raw(dir + "/in.pcm", std::vector<int16_t>(1000, 500));
    EXPECT_EQ(run(dir, "encode '" + dir + "/in.pcm' '" + dir + "/out.ilbc'", &said), 0);
    EXPECT_NE(said.find("ends in a part frame of 40 samples: padded with silence"),
              std::string::npos)
        << said;
    EXPECT_EQ(size_of(dir + "/out.ilbc"), long(7 * kFrameBytes));
    EXPECT_EQ(run(dir, "decode '" + dir + "/out.ilbc' '" + dir + "/out.pcm'", &said), 0) << said;
    EXPECT_EQ(size_of(dir + "/out.pcm"), long(7 * kFrameSamples * 2));
}

}  // namespace
