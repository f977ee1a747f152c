#include "client_core/common/network/test_support.h"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "client_base/log/vemba_log.h"
#include "client_base/log/writer.h"
#include "client_base/pr/runtime.h"

namespace zindrok::network::testing {

namespace {

std::mutex g_lines_mutex;
std::vector<std::string> g_lines;

class capture_writer : public log::Writer {
  public:
    capture_writer() : Writer("capture") {}
    bool write(const log::Record& record) override {
        std::lock_guard<std::mutex> lock(g_lines_mutex);
        g_lines.emplace_back(record.text);
        return true;
    }
};

}  // namespace

std::vector<std::string> log_lines() {
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    return g_lines;
}

int count_log(const std::string& text) {
    int n = 0;
    for (const std::string& line : log_lines()) n += line == text;
    return n;
}

bool logged(const std::string& text) { return count_log(text) > 0; }

void run_on_poll(const std::shared_ptr<network_service>& service, const std::function<void()>& fn) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    service->post([fn, done] {
        fn();
        done->set_value();
    });
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

void NetworkTest::SetUp() {
    if (use_fake_clock_) {
        clock_ = std::make_unique<pr::fake_clock>();
        clock_->install();
    }
    pr::initialize();
    log::initialize();
    log::removeWriter("stdout");
    log::addWriter_(new capture_writer, "capture");
    log::setModuleLevel(log::mod::network, log::kMaskTrace);
    ASSERT_TRUE(initialize());
    service_ = network_service::get_instance();
    ASSERT_TRUE(service_);
}

void NetworkTest::TearDown() {
    shutdown();
    service_.reset();
    log::uninit();
    pr::shutdown();
    clock_.reset();
}

}  // namespace zindrok::network::testing
