#include "client_app/generic/drivers/video/screen/screen_manager_common.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client_base/log/record.h"
#include "client_base/log/writer.h"
#include "client_core/common/driver/driver_registry.h"

namespace zindrok::video {
namespace {

// Keeps the text of every TRACE line of the module "ScreenManager".
class TraceTexts : public log::Writer {
  public:
    explicit TraceTexts(std::vector<std::string>& texts) : log::Writer("trace"), texts_(texts) {}
    bool write(const log::Record& record) override {
        if (record.level == log::kTrace && record.module == std::string("ScreenManager"))
            texts_.push_back(record.text);
        return true;
    }

  private:
    std::vector<std::string>& texts_;
};

class ScreenManagerCommonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::initialize();
        log::addWriter_(new TraceTexts(texts_), "trace");
    }
    void TearDown() override { log::uninit(); }
    std::vector<std::string> logged_texts() const { return texts_; }

    std::vector<std::string> texts_;
};

TEST_F(ScreenManagerCommonTest, IsTheScreenDriverAndKeepsTheStatusItIsGiven) {
    ScreenManagerCommon screen;
    EXPECT_EQ(screen.getDriverType(), driver::kScreenManager);
    screen.setStatus(3);
    EXPECT_EQ(screen.getStatus(), 3);
    screen.setStatus(-7);
    EXPECT_EQ(screen.getStatus(), -7);
}

TEST_F(ScreenManagerCommonTest, RequestsOnlyLogTheirNameAtTrace) {
    ScreenManagerCommon screen;
    screen.setStatus(5);
    const std::pair<const char*, std::function<void()>> requests[] = {
        {"keepOn", [&] { screen.keepOn(); }},
        {"normal", [&] { screen.normal(); }},
        {"enableAutoOff", [&] { screen.enableAutoOff(); }},
        {"disableAutoOff", [&] { screen.disableAutoOff(); }},
    };
    for (const auto& [name, request] : requests) request();
    EXPECT_TRUE(logged_texts().empty());  // the module logs WARN and above by default

    log::configFromString("ScreenManager=trace");
    for (const auto& [name, request] : requests) request();
    screen.setStatus(9);
    EXPECT_EQ(logged_texts(), (std::vector<std::string>{"keepOn", "normal", "enableAutoOff",
                                                        "disableAutoOff", "setStatus 9"}));
    EXPECT_EQ(screen.getStatus(), 9);
}

}  // namespace
}  // namespace zindrok::video
