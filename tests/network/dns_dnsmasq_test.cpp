// The DNS resolver against a real DNS server: dnsmasq on 127.0.0.1:53 inside
// the private namespaces that netns_run.sh sets up (its resolv.conf points there).
#include <gtest/gtest.h>
#include <netdb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_core/common/network/dns_resolver.h"
#include "client_core/common/network/test_support.h"

extern char** environ;

namespace zindrok::network {
namespace {

using testing::eventually;
using testing::FakeClockNetworkTest;
using testing::NetworkTest;
using testing::run_on_poll;

// One dnsmasq serving names from a hosts file, and nothing else.
class dnsmasq {
  public:
    dnsmasq() {
        char dir[] = "/tmp/vemba-dns-XXXXXX";
        dir_ = ::mkdtemp(dir);
        ::chmod(dir_.c_str(), 0755);  // dnsmasq reads it after dropping root
        hosts_ = dir_ + "/hosts";
        log_ = dir_ + "/log";
        conf_ = dir_ + "/dnsmasq.conf";
        std::ofstream(conf_) << "# every setting is on the command line\n";
        std::ofstream(hosts_) << "10.1.0.3 multi.vemba.test\n"
                                 "10.1.0.1 multi.vemba.test\n"
                                 "10.1.0.2 multi.vemba.test\n"
                                 "10.2.0.1 late.vemba.test\n"
                                 "127.0.0.9 ready.vemba.test\n";
    }
    ~dnsmasq() {
        stop();
        std::remove(hosts_.c_str());
        std::remove(log_.c_str());
        std::remove(conf_.c_str());
        ::rmdir(dir_.c_str());
    }

    // Starts the server and returns once it answers.
    void start() {
        const std::string hosts_arg = "--addn-hosts=" + hosts_;
        const std::string log_arg = "--log-facility=" + log_;
        const std::string conf_arg = "--conf-file=" + conf_;
        std::vector<std::string> args = {"dnsmasq",
                                         "--keep-in-foreground",
                                         conf_arg,
                                         "--no-resolv",
                                         "--no-hosts",
                                         "--listen-address=127.0.0.1",
                                         "--bind-interfaces",
                                         "--port=53",
                                         "--pid-file=",
                                         hosts_arg,
                                         "--log-queries",
                                         log_arg};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(::posix_spawnp(&pid_, "dnsmasq", nullptr, nullptr, argv.data(), environ), 0);
        ASSERT_TRUE(eventually([] { return lookup_ok("ready.vemba.test"); }))
            << "dnsmasq does not answer";
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

    static bool lookup_ok(const char* name) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const bool ok = ::getaddrinfo(name, nullptr, &hints, &list) == 0;
        if (list) ::freeaddrinfo(list);
        return ok;
    }

    // The addresses the server answered for `name`, in the order it sent them
    // (from its query log: "... <name> is <address>" lines).
    std::vector<unsigned int> answered(const std::string& name) const {
        std::ifstream in(log_);
        std::vector<unsigned int> addresses;
        std::string line;
        const std::string marker = " " + name + " is ";
        while (std::getline(in, line)) {
            const size_t at = line.find(marker);
            unsigned a, b, c, d;
            if (at != std::string::npos && std::sscanf(line.c_str() + at + marker.size(),
                                                       "%u.%u.%u.%u", &a, &b, &c, &d) == 4) {
                addresses.push_back(a << 24 | b << 16 | c << 8 | d);
            }
        }
        return addresses;
    }

  private:
    std::string dir_, hosts_, log_, conf_;
    pid_t pid_ = 0;
};

struct results {
    std::mutex m;
    std::vector<std::vector<unsigned int>> got;
    size_t size() {
        std::lock_guard<std::mutex> lock(m);
        return got.size();
    }
    dns_resolver::handler handler() {
        return [this](const std::vector<unsigned int>& addresses) {
            std::lock_guard<std::mutex> lock(m);
            got.push_back(addresses);
        };
    }
};

std::shared_ptr<dns_resolver_linux> as_linux(const std::shared_ptr<dns_resolver>& r) {
    return std::static_pointer_cast<dns_resolver_linux>(r);
}

TEST_F(NetworkTest, NameWithSeveralAddressesDeliversAllInTheResolversOrder) {
    dnsmasq server;
    ASSERT_NO_FATAL_FAILURE(server.start());
    results r;
    auto resolver = dns_resolver::create(service_);
    resolver->async_resolve("multi.vemba.test", r.handler());
    ASSERT_TRUE(eventually([&] { return r.size() == 1; }));
    const std::vector<unsigned int> got = r.got[0];
    EXPECT_EQ(std::set<unsigned int>(got.begin(), got.end()),
              (std::set<unsigned int>{0x0A010001u, 0x0A010002u, 0x0A010003u}));
    // The one query this test made: the resolver keeps the server's order.
    EXPECT_EQ(got, server.answered("multi.vemba.test"));
    ASSERT_TRUE(eventually([] { return dns_resolver_linux::workers_running() == 0; }));
}

TEST_F(NetworkTest, UnknownNameDeliversAnEmptyListOnce) {
    dnsmasq server;
    ASSERT_NO_FATAL_FAILURE(server.start());
    results r;
    auto resolver = dns_resolver::create(service_);
    resolver->async_resolve("missing.vemba.test", r.handler());
    ASSERT_TRUE(eventually([&] { return r.size() == 1; }));
    ASSERT_TRUE(eventually([] { return dns_resolver_linux::workers_running() == 0; }));
    run_on_poll(service_, [] {});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r.got[0].empty());
}

TEST_F(FakeClockNetworkTest, RetryFindsTheNameOnceTheServerStartsLate) {
    dnsmasq server;  // not running yet: lookups fail at once
    results r;
    auto resolver = as_linux(dns_resolver::create(service_));
    resolver->async_resolve_with_retry("late.vemba.test", r.handler());

    // Lookups start after 0, 1, 3, 7 ... seconds of (fake) time.
    const int64_t delays[] = {1000, 2000, 4000};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(eventually(
            [&] { return resolver->lookups() == i + 1 && pr::fake_clock::sleepers() == 1; }));
        clock_->advance(delays[i] - 1);
        pr::fake_clock::wait_for_sleepers(1);
        EXPECT_EQ(resolver->lookups(), i + 1);
        if (i == 2) {
            ASSERT_NO_FATAL_FAILURE(server.start());
        }
        clock_->advance(1);
    }
    ASSERT_TRUE(eventually([&] { return r.size() == 1; }));
    EXPECT_EQ(resolver->lookups(), 4);
    EXPECT_EQ(r.got[0], std::vector<unsigned int>{0x0A020001u});
    ASSERT_TRUE(eventually([] { return dns_resolver_linux::workers_running() == 0; }));
}

TEST_F(FakeClockNetworkTest, CancelDuringARetryWaitEndsTheWorkerAtOnce) {
    results r;
    auto resolver = as_linux(dns_resolver::create(service_));
    resolver->async_resolve_with_retry("late.vemba.test", r.handler());
    ASSERT_TRUE(
        eventually([&] { return resolver->lookups() == 1 && pr::fake_clock::sleepers() == 1; }));
    resolver->cancel();
    // No clock move: the wait ends because of the cancel alone.
    ASSERT_TRUE(eventually([] { return dns_resolver_linux::workers_running() == 0; }));
    run_on_poll(service_, [] {});
    EXPECT_EQ(resolver->lookups(), 1);
    EXPECT_EQ(r.size(), 0u);
}

TEST_F(NetworkTest, CancelStopsADeliveryOfAServedName) {
    dnsmasq server;
    ASSERT_NO_FATAL_FAILURE(server.start());
    results r;
    auto resolver = dns_resolver::create(service_);
    run_on_poll(service_, [&] {
        resolver->async_resolve("multi.vemba.test", r.handler());
        resolver->cancel();  // on the poll thread: nothing is delivered any more
    });
    ASSERT_TRUE(eventually([] { return dns_resolver_linux::workers_running() == 0; }));
    run_on_poll(service_, [] {});
    EXPECT_EQ(r.size(), 0u);
}

}  // namespace
}  // namespace zindrok::network
