#include "tests/smtp/smtp_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "client_base/testing/eventually.h"

namespace vemba::testing::smtp {

send_result send_in_fake_time(zindrok::smtp::CSmtp& mail, zindrok::pr::fake_clock& clock,
                              bool advance_time) {
    send_result result;
    std::atomic<bool> done{false};
    const int64_t fake_start = clock.steady_ms();
    const auto real_start = std::chrono::steady_clock::now();
    std::thread sender([&] {
        try {
            mail.send();
            result.code = 0;
        } catch (const zindrok::smtp::ECSmtp& e) {
            result.code = e.code();
        }
        done.store(true);
    });
    if (advance_time) {
        vemba_testing::eventually([&] {
            if (!done.load()) clock.advance(100);
            return done.load();
        });
    } else {
        vemba_testing::eventually([&] { return done.load(); }, std::chrono::seconds(30));
    }
    if (!done.load()) {
        result.finished = false;
        ADD_FAILURE() << "the send did not end by itself; moving the clock to end it";
        while (!done.load()) {
            clock.advance(10000);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    sender.join();
    result.fake_ms = clock.steady_ms() - fake_start;
    result.real_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - real_start)
                         .count();
    return result;
}

int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

temp_folder::temp_folder() {
    char name[] = "/tmp/vemba-smtp-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
    EXPECT_FALSE(path_.empty()) << "no temporary folder";
}

temp_folder::~temp_folder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string temp_folder::write_file(const std::string& name, size_t size, unsigned seed) const {
    const std::string file = path_ + "/" + name;
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

std::string unique_name(const std::string& prefix) {
    static std::atomic<int> counter{0};
    return prefix + "-" + std::to_string(getpid()) + "-" +
           std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-" +
           std::to_string(counter.fetch_add(1));
}

}  // namespace vemba::testing::smtp
