// h264dec as a user runs it: on damaged copies of the fuzz corpus's streams
// its exit status and what it says are the same without workers and with 1,
// 2 and 4, run after run; a refused or failed run leaves no file behind and
// an older file of the name as it was.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/codec_oracle/oracle_util.h"

namespace {

using codec_oracle::Bytes;

std::string h264dec() {
    const char* path = std::getenv("H264DEC");
    if (path == nullptr) ADD_FAILURE() << "H264DEC is not set";
    return path != nullptr ? path : "";
}

Bytes corpus_stream(const std::string& name) {
    const char* source = std::getenv("VEMBA_SOURCE_DIR");
    return codec_oracle::read_file(std::string(source != nullptr ? source : ".") +
                                   "/fuzz/corpus/h264/" + name);
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Outcome {
    int status = -1;
    std::string said;
};

Outcome decode(const std::string& options, const std::string& in, const std::string& out,
               const std::string& said) {
    Outcome o;
    const int rc = std::system(
        (h264dec() + " " + options + " '" + in + "' '" + out + "' 2>'" + said + "'").c_str());
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.said = codec_oracle::read_text(said);
    return o;
}

// A copy of `stream` with seeded damage to units past the first three (the
// parameter sets): bits flipped, units cut short, lost or sent twice.
Bytes damaged(const Bytes& stream, uint32_t seed) {
    std::vector<Bytes> units = codec_oracle::split_annexb_reference(stream);
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const int hits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < hits && units.size() > 3; ++k) {
        const size_t i = 3 + pick(units.size() - 3);
        Bytes& u = units[i];
        switch (rng() % 5) {
            case 0:
            case 1:
                for (int b = 0; b < 3 && u.size() > 2; ++b)
                    u[1 + pick(u.size() - 1)] ^= static_cast<uint8_t>(1 << (rng() % 8));
                break;
            case 2:
                if (u.size() > 3) u.resize(2 + pick(u.size() - 2));
                break;
            case 3:
                units.erase(units.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            default:
                units.insert(units.begin() + static_cast<std::ptrdiff_t>(i), Bytes(u));
                break;
        }
    }
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// Streams with pictures nobody refers to (decoded in jobs of their own),
// slices held side by side and field pairs.
const char* const kStreams[] = {"b_pyramid_cabac.annexb", "slices_workers.annexb",
                                "field_pairs_b_cabac.annexb", "mbaff_slices.annexb"};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kCopies = 24;
#else
constexpr uint32_t kCopies = 120;
#endif

TEST(H264decTool, DamagedStreamsGiveTheSameOutcomeAtEveryWorkerCount) {
    codec_oracle::TempDir dir;
    const std::string in = dir.file("in.264"), out = dir.file("out.yuv"), said = dir.file("said");
    std::vector<Bytes> streams;
    for (const char* name : kStreams) {
        streams.push_back(corpus_stream(name));
        ASSERT_FALSE(streams.back().empty()) << name;
    }
    std::string differing;
    int failed = 0;
    for (uint32_t seed = 1; seed <= kCopies; ++seed) {
        write_file(in, damaged(streams[seed % streams.size()], seed));
        const Outcome alone = decode("", in, out, said);
        failed += alone.status != 0 ? 1 : 0;
        for (int round = 0; round < 2; ++round) {
            for (const char* workers : {"1", "2", "4"}) {
                const Outcome o = decode(std::string("--threads ") + workers, in, out, said);
                if (o.status != alone.status || o.said != alone.said)
                    differing += "\nseed " + std::to_string(seed) + ", " + workers +
                                 " workers: exit " + std::to_string(o.status) + " (alone " +
                                 std::to_string(alone.status) + ")\n" + o.said + "alone:\n" +
                                 alone.said;
            }
        }
    }
    EXPECT_EQ(differing, "");
    // Most copies are damaged where it shows.
    EXPECT_GT(failed, static_cast<int>(kCopies) / 2);
}

// Names in `dir` that begin with `prefix`: the output and any temporary
// sibling of it.
std::vector<std::string> files_named(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

TEST(H264decTool, ARefusedOrFailedRunLeavesNoFileBehind) {
    codec_oracle::TempDir dir;
    const Bytes clean = corpus_stream("b_pyramid_cabac.annexb");
    ASSERT_FALSE(clean.empty());
    const std::string good = dir.file("good.264"), broken = dir.file("broken.264"),
                      garbage = dir.file("garbage.264"), empty = dir.file("empty.264"),
                      out = dir.file("out.yuv"), said = dir.file("said");
    write_file(good, clean);
    // A stream that breaks off in its first picture, after its parameter sets.
    const std::vector<Bytes> units = codec_oracle::split_annexb_reference(clean);
    ASSERT_GT(units.size(), 4u);
    Bytes cut;
    for (size_t i = 0; i < 4; ++i) {
        cut.insert(cut.end(), {0, 0, 0, 1});
        cut.insert(cut.end(), units[i].begin(), units[i].end());
    }
    cut.resize(cut.size() - units[3].size() / 2);
    write_file(broken, cut);
    write_file(garbage, Bytes(5000, 0x5A));
    write_file(empty, {});
    struct Case {
        std::string options, input;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"", broken, 1, "has status -12"},
        {"--threads 2", broken, 1, "has status -12"},
        {"", garbage, 1, "h264dec: 0 pictures"},
        {"", empty, 1, "h264dec: 0 pictures"},
        {"", dir.file("missing.264"), 2, "cannot read"},
        {"--threads 0", good, 2, "usage"},
    };
    for (const bool over_older : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.options + " " + c.input + (over_older ? " (over an older file)" : ""));
            std::filesystem::remove(out);
            if (over_older) std::ofstream(out) << "older";
            const Outcome o = decode(c.options, c.input, out, said);
            EXPECT_EQ(o.status, c.status) << o.said;
            EXPECT_NE(o.said.find(c.says), std::string::npos) << o.said;
            if (over_older) {
                EXPECT_EQ(codec_oracle::read_text(out), "older");
                EXPECT_EQ(files_named(dir.path(), "out.yuv").size(), 1u);
            } else {
                EXPECT_TRUE(files_named(dir.path(), "out.yuv").empty());
            }
        }
    }
    // A good stream replaces the older file whole.
    const Outcome o = decode("--threads 4", good, out, said);
    EXPECT_EQ(o.status, 0) << o.said;
    EXPECT_GT(codec_oracle::read_file(out).size(), 5u);
    EXPECT_EQ(files_named(dir.path(), "out.yuv").size(), 1u);
    // A pipe given as the output is written as the pictures come, and a
    // link is written through (as /dev/stdout is), never replaced.
    const std::string piped = dir.file("piped.yuv");
    ASSERT_EQ(
        std::system(
            (h264dec() + " '" + good + "' /dev/stdout 2>/dev/null | cat >'" + piped + "'").c_str()),
        0);
    EXPECT_EQ(codec_oracle::read_file(piped), codec_oracle::read_file(out));
    const std::string link = dir.file("link.yuv"), target = dir.file("target.yuv");
    std::ofstream(target) << "older";
    std::filesystem::create_symlink(target, link);
    EXPECT_EQ(decode("", good, link, said).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(codec_oracle::read_file(target), codec_oracle::read_file(out));
}

}  // namespace
