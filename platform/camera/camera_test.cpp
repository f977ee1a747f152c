#include "platform/camera/camera.h"

#include <gtest/gtest.h>

namespace vemba::camera {
namespace {

TEST(CameraFormatTest, FourccTextAndSizes) {
    EXPECT_EQ(fourcc_text(kFourccBgr24), "BGR3");
    EXPECT_EQ(fourcc_text(make_fourcc('Y', 'U', 'Y', 'V')), "YUYV");
    EXPECT_EQ(fourcc_text(0x01020341), "A...");

    Capability steps{kFourccBgr24, 320, 240, 1280, 1024, 160, 120, 0, 0};
    EXPECT_TRUE(offers_size(steps, 640, 480));
    EXPECT_TRUE(offers_size(steps, 1280, 960));
    EXPECT_FALSE(offers_size(steps, 650, 480));
    EXPECT_FALSE(offers_size(steps, 1440, 480));
    Capability fixed{kFourccBgr24, 320, 240, 1280, 1024, 0, 0, 0, 0};
    EXPECT_TRUE(offers_size(fixed, 320, 240));
    EXPECT_FALSE(offers_size(fixed, 640, 480));
}

}  // namespace
}  // namespace vemba::camera
