#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client_base/log/console_writer.h"
#include "client_base/log/file_writer.h"
#include "client_base/log/memory_writer.h"
#include "client_base/log/udp_writer.h"
#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"

namespace zindrok::log {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

Record record(int level, const char* text) {
    Record r;
    r.time = pr::time_val(1767225600, 5);
    r.thread_id = 77;
    r.level = static_cast<uint8_t>(level);
    r.module = "pr";
    r.text = text;
    return r;
}

class FileWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        clock_.install();
        char tmpl[] = "/tmp/vemba_fw_XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/log.txt";
    }
    void TearDown() override {
        FileWriter::setFreeSpaceQuery({});
        std::filesystem::remove_all(dir_);
    }

    pr::fake_clock clock_{1330938247045};  // 2012-03-05 09:04:07.045 UTC
    std::string dir_;
    std::string path_;
};

TEST_F(FileWriterTest, InitMovesAnExistingLogAsideWithoutReplacingEarlierOnes) {
    const char* stamp = ".2012_03_05_09_04_07";
    writeFile(path_, "first\n");
    FileWriter w(path_.c_str());
    ASSERT_TRUE(w.init());
    EXPECT_EQ(w.rotatedPath(), path_ + stamp);
    EXPECT_EQ(readFile(path_ + stamp), "first\n");
    EXPECT_EQ(readFile(path_), "");

    // Two more starts within the same second.
    for (const char* suffix : {".1", ".2"}) {
        ASSERT_TRUE(w.write(record(kInfo, "line")));
        ASSERT_TRUE(w.init());
        EXPECT_EQ(w.rotatedPath(), path_ + stamp + suffix);
    }
    EXPECT_EQ(readFile(path_ + stamp), "first\n");
    EXPECT_THAT(readFile(path_ + stamp + ".1"), HasSubstr("<pr.INFO> line\n"));
    EXPECT_THAT(readFile(path_ + stamp + ".2"), HasSubstr("<pr.INFO> line\n"));

    clock_.advance(1000);
    ASSERT_TRUE(w.init());
    EXPECT_EQ(w.rotatedPath(), path_ + ".2012_03_05_09_04_08");
}

TEST_F(FileWriterTest, ADeviceOrPipeIsWrittenWhereItIsNeverMovedAside) {
    // A pipe stands in for /dev/null: moving a device node away would take it
    // from every other program.
    std::string fifo = dir_ + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // so that opening for writing succeeds
    ASSERT_GE(reader, 0);
    auto w = std::make_unique<FileWriter>(fifo.c_str());
    ASSERT_TRUE(w->init());
    EXPECT_EQ(w->rotatedPath(), "");
    struct stat st {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_TRUE(w->write(record(kWarn, "through the pipe")));
    char buffer[256] = {};
    ASSERT_GT(read(reader, buffer, sizeof buffer - 1), 0);
    EXPECT_THAT(std::string(buffer), HasSubstr("through the pipe"));
    w.reset();
    ::close(reader);
}

TEST_F(FileWriterTest, TheLogFileIsTheUsersAloneWhateverTheUmask) {
    const mode_t old_mask = umask(0);
    FileWriter w(path_.c_str());
    const bool opened = w.init();
    umask(old_mask);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(w.write(record(kWarn, "private")));
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A link planted at the log's name is neither followed nor moved aside: the
// file it names is not created, written or moved, and the writer refuses.
TEST_F(FileWriterTest, ALinkAtTheLogsNameIsNotFollowed) {
    const std::string target = dir_ + "/elsewhere";
    const struct {
        const char* name;
        bool target_exists;
    } cases[] = {{"a link to no file", false}, {"a link to a file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(target);
        if (c.target_exists) writeFile(target, "precious\n");
        ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);

        FileWriter w(path_.c_str());
        EXPECT_FALSE(w.init());
        EXPECT_EQ(w.lastError(), ELOOP);
        EXPECT_FALSE(w.write(record(kWarn, "a line")));
        EXPECT_EQ(w.rotatedPath(), "");
        EXPECT_TRUE(std::filesystem::is_symlink(path_));
        EXPECT_EQ(std::filesystem::exists(target), c.target_exists);
        EXPECT_EQ(readFile(target), c.target_exists ? "precious\n" : "");
        std::filesystem::remove(path_);
    }
}

TEST_F(FileWriterTest, NewFileIsNotRotatedAndLinesAreAppended) {
    FileWriter w(path_.c_str());
    ASSERT_TRUE(w.init());
    EXPECT_EQ(w.rotatedPath(), "");
    ASSERT_TRUE(w.write(record(kWarn, "one")));
    ASSERT_TRUE(w.write(record(kError, "two")));
    EXPECT_EQ(readFile(path_),
              "2026 01 01 00:00:00.005 [0.77]                 <pr.WARN> one\n"
              "2026 01 01 00:00:00.005 [0.77]                <pr.ERROR> two\n");
    EXPECT_EQ(w.lastError(), 0);
}

TEST_F(FileWriterTest, EmptyOrUnopenablePathFails) {
    FileWriter empty(nullptr);
    EXPECT_FALSE(empty.init());
    EXPECT_FALSE(empty.write(record(kInfo, "x")));
    FileWriter missing((dir_ + "/no/such/dir/log.txt").c_str());
    EXPECT_FALSE(missing.init());
    EXPECT_EQ(missing.lastError(), ENOENT);
}

TEST_F(FileWriterTest, StopsOnLowStorageAtEvery1024thLine) {
    int queries = 0;
    int64_t free_bytes = 1048576;  // 1 MiB
    FileWriter::setFreeSpaceQuery([&](const std::string& path) {
        EXPECT_EQ(path, path_);
        ++queries;
        return free_bytes;
    });
    FileWriter w(path_.c_str());
    ASSERT_TRUE(w.init());
    for (int i = 1; i <= 1023; ++i) ASSERT_TRUE(w.write(record(kInfo, "x"))) << i;
    EXPECT_EQ(queries, 0) << "free space is queried only on every 1024th line";
    EXPECT_FALSE(w.write(record(kInfo, "x")));
    EXPECT_EQ(queries, 1);
    EXPECT_FALSE(w.write(record(kInfo, "x")));
    EXPECT_FALSE(w.write(record(kInfo, "x")));
    EXPECT_EQ(queries, 1);

    std::string content = readFile(path_);
    std::string notice = "\nToo low on storage!\n\n";
    ASSERT_GE(content.size(), notice.size());
    EXPECT_EQ(content.substr(content.size() - notice.size()), notice);
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1023 + 3);

    // A new start opens a fresh file and writes again.
    free_bytes = 1LL << 40;
    ASSERT_TRUE(w.init());
    for (int i = 1; i <= 2048; ++i) ASSERT_TRUE(w.write(record(kInfo, "x"))) << i;
    EXPECT_EQ(queries, 3);
    EXPECT_EQ(w.freeSpace(), FileWriter::kFreeSpaceCap);
}

TEST_F(FileWriterTest, RealFreeSpaceOfTheLogsFolder) {
    FileWriter w(path_.c_str());
    EXPECT_GT(w.freeSpace(), 0);
    FileWriter relative("log.txt");
    EXPECT_GT(relative.freeSpace(), 0);
    FileWriter gone("/no/such/dir/log.txt");
    EXPECT_EQ(gone.freeSpace(), 0);
}

TEST(MemoryWriterTest, KeepsTheNewestEntriesFromInfoUp) {
    MemoryWriter w(2);
    EXPECT_TRUE(w.write(record(kInfo, "info")));
    EXPECT_FALSE(w.write(record(kDebug, "debug")));
    EXPECT_FALSE(w.write(record(kTrace, "trace")));
    EXPECT_TRUE(w.write(record(kWarn, "warn")));
    EXPECT_TRUE(w.write(record(kError, "error")));
    EXPECT_THAT(w.entries(), ElementsAre(Pair(kError, "1767225600:5 [77] <pr> error"),
                                         Pair(kWarn, "1767225600:5 [77] <pr> warn")));
    MemoryWriter none(0);
    EXPECT_FALSE(none.write(record(kFatal, "x")));
    EXPECT_TRUE(none.entries().empty());
}

TEST(MemoryWriterTest, LoggerKeepsFiveHundredEntries) {
    initialize();
    removeWriter("stdout");
    for (int i = 0; i < 600; ++i) ZK_LOG_WARN(pr, "line %d", i);
    auto entries = memoryEntries();
    ASSERT_EQ(entries.size(), 500u);
    EXPECT_THAT(entries.front().second, HasSubstr("<pr> line 599"));
    EXPECT_THAT(entries.back().second, HasSubstr("<pr> line 100"));
    uninit();
}

TEST(ConsoleWriterTest, WritesToTheNamedStream) {
    setenv("TZ", "UTC", 1);
    tzset();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ConsoleWriter out("stdout");
    ConsoleWriter err("stderr");
    ConsoleWriter other("anything");
    EXPECT_TRUE(out.write(record(kInfo, "to out")));
    EXPECT_TRUE(err.write(record(kInfo, "to err")));
    EXPECT_TRUE(other.write(record(kInfo, "to err too")));
    std::string o = testing::internal::GetCapturedStdout();
    std::string e = testing::internal::GetCapturedStderr();
    EXPECT_EQ(o, "2026 01 01 00:00:00.005 [0.77]                 <pr.INFO> to out\n");
    EXPECT_THAT(e, HasSubstr("> to err\n"));
    EXPECT_THAT(e, HasSubstr("> to err too\n"));
}

// A UDP socket bound on 127.0.0.1 that receives what the writer sends.
class UdpPeer {
  public:
    explicit UdpPeer(uint16_t port = 0) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        timeval tv{10, 0};  // a lost datagram fails the test instead of hanging it
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~UdpPeer() { close(fd_); }
    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }
    std::string receive() {
        char buf[65536];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
    }

  private:
    int fd_;
    bool bound_;
    uint16_t port_;
};

TEST(UDPWriterTest, SendsOneLinePerDatagramCutAt1400Bytes) {
    setenv("TZ", "UTC", 1);
    tzset();
    UdpPeer peer;
    ASSERT_TRUE(peer.bound());
    UDPWriter w("127.0.0.1", peer.port());
    EXPECT_FALSE(w.write(record(kInfo, "before init")));
    ASSERT_TRUE(w.init());
    ASSERT_TRUE(w.write(record(kInfo, "short")));
    EXPECT_EQ(peer.receive(), "2026 01 01 00:00:00.005 [0.77]                 <pr.INFO> short\n");

    std::string big(2000, 'y');
    ASSERT_TRUE(w.write(record(kInfo, big.c_str())));
    std::string datagram = peer.receive();
    EXPECT_EQ(datagram.size(), 1400u);
    EXPECT_EQ(datagram.back(), 'y') << "the line feed is cut off";
}

TEST(UDPWriterTest, PortZeroSendsToTheDefaultPort) {
    UdpPeer peer(UDPWriter::kDefaultPort);
    if (!peer.bound()) GTEST_SKIP() << "port 45000 is in use on this machine";
    UDPWriter w("127.0.0.1", 0);
    EXPECT_EQ(w.port(), 45000);
    ASSERT_TRUE(w.init());
    ASSERT_TRUE(w.write(record(kWarn, "default port")));
    EXPECT_THAT(peer.receive(), HasSubstr("<pr.WARN> default port\n"));
}

TEST(UDPWriterTest, LoggerSendsToAUdpTargetAndResolvesNamesWithAPort) {
    UdpPeer peer;
    ASSERT_TRUE(peer.bound());
    initialize();
    removeWriter("stdout");
    std::string target = "localhost:" + std::to_string(peer.port());
    ASSERT_TRUE(configFromString("writer=" + target));
    EXPECT_THAT(writerNames(), ElementsAre("MemWriter", target));
    ZK_LOG_ERROR(network, "over udp %d", 42);
    EXPECT_THAT(peer.receive(), HasSubstr("<network.ERROR> over udp 42\n"));
    uninit();
}

TEST(UDPWriterTest, OnlyAddressesAndExplicitPortsAreTargets) {
    const struct {
        const char* value;
        bool target;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"log.txt", false, "", 0},  // a file, never looked up in DNS
        {"vemba", false, "", 0},
        {"127.0.0.1", true, "127.0.0.1", 0},
        {"10.1.2.3:514", true, "10.1.2.3", 514},
        {"logs.example.org:5000", true, "logs.example.org", 5000},
        {"localhost:65535", true, "localhost", 65535},
        {"localhost:65536", false, "", 0},
        {"localhost:", false, "", 0},
        {":5000", false, "", 0},
        {"a:1:2", false, "", 0},
        {"localhost:12x", false, "", 0},
        {"localhost:000080", false, "", 0},
        {"/var/log/vemba.txt", false, "", 0},
        {"dir/1.2.3.4", false, "", 0},
        {"1.2.3", false, "", 0},
        {"-bad:1", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string host;
        uint16_t port = 9;
        EXPECT_EQ(UDPWriter::parseTarget(c.value, &host, &port), c.target) << c.value;
        if (c.target) {
            EXPECT_EQ(host, c.host) << c.value;
            EXPECT_EQ(port, c.port) << c.value;
        }
    }
    std::string long_name(128, 'a');
    EXPECT_FALSE(UDPWriter::parseTarget(long_name + ":1", nullptr, nullptr));
    EXPECT_TRUE(UDPWriter::parseTarget(long_name.substr(1) + ":1", nullptr, nullptr));
}

}  // namespace
}  // namespace zindrok::log
