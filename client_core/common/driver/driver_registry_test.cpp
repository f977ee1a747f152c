#include "client_core/common/driver/driver_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "client_core/common/driver/dev_info.h"

namespace zindrok::driver {
namespace {

class TestDriver : public GenericDriver {
  public:
    explicit TestDriver(int32_t type) : type_(type) {}
    int32_t getDriverType() const override { return type_; }

  private:
    int32_t type_;
};

class TestDevInfo : public init::DevInfo {
  public:
    std::string get_device_id() const override { return "dev"; }
};

TEST(DriverRegistry, SecondDriverOfATypeIsRefusedButUnregisterEmptiesTheSlot) {
    TestDevInfo first, second;
    EXPECT_EQ(registerDriver(&first), kRegistered);
    EXPECT_EQ(registerDriver(&second), kSlotTaken);
    EXPECT_EQ(getDriver(kDevInfo), &first);
    unregisterDriver(&second);
    EXPECT_EQ(getDriver(kDevInfo), nullptr);
    EXPECT_EQ(registerDriver(&second), kRegistered);
    EXPECT_EQ(getDriver(14), &second);
    unregisterDriver(&second);
}

TEST(DriverRegistry, NullAndOutOfTableDriversAreRefused) {
    EXPECT_EQ(registerDriver(nullptr), kNullDriver);
    unregisterDriver(nullptr);
    for (int32_t type : {-1, 19, 1000, INT32_MIN}) {
        TestDriver d(type);
        EXPECT_EQ(registerDriver(&d), kBadType) << type;
        unregisterDriver(&d);  // must not touch memory outside the table
        EXPECT_EQ(getDriver(type), nullptr) << type;
    }
    TestDriver zero(0), last(18);
    EXPECT_EQ(registerDriver(&zero), kRegistered);
    EXPECT_EQ(registerDriver(&last), kRegistered);
    EXPECT_EQ(getDriver(0), &zero);
    EXPECT_EQ(getDriver(18), &last);
    unregisterDriver(&zero);
    unregisterDriver(&last);
}

TEST(DriverRegistry, DesktopSetLeavesTheUnregisteredTypesEmpty) {
    std::vector<std::unique_ptr<TestDriver>> drivers;
    for (int32_t type : {1, 3, 6, 7, 8, 9, 10, 11, 12, 14, 15, 17, 18}) {
        drivers.push_back(std::make_unique<TestDriver>(type));
        ASSERT_EQ(registerDriver(drivers.back().get()), kRegistered);
    }
    for (int32_t type : {0, 2, 4, 5, 13, 16}) EXPECT_EQ(getDriver(type), nullptr) << type;
    for (auto& d : drivers) EXPECT_EQ(getDriver(d->getDriverType()), d.get());
    for (auto& d : drivers) unregisterDriver(d.get());
    for (int32_t type = 0; type < kDriverSlots; ++type) EXPECT_EQ(getDriver(type), nullptr);
}

TEST(DriverRegistry, LookupsFromOtherThreadsSeeARegisteredDriver) {
    TestDevInfo dev;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            auto* d = static_cast<init::DevInfo*>(getDriver(kDevInfo));
            if (d != nullptr) {
                EXPECT_EQ(d->get_device_id(), "dev");
            }
        }
    });
    for (int i = 0; i < 1000; ++i) {
        registerDriver(&dev);
        unregisterDriver(&dev);
    }
    stop = true;
    reader.join();
}

}  // namespace
}  // namespace zindrok::driver
