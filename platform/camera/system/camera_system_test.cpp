#include "platform/camera/system/camera_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace vemba::camera {
namespace {

TEST(CameraSystemTest, TheVariableSelectsTheSyntheticCamera) {
    ASSERT_EQ(setenv(kSyntheticCameraVariable, "/tmp/some clip.bgr:64x48", 1), 0);
    std::vector<DeviceInfo> listed = make_camera_system()->list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Synthetic camera");

    ASSERT_EQ(setenv(kSyntheticCameraVariable, "clip.bgr:64by48", 1), 0);
    EXPECT_TRUE(make_camera_system()->list().empty());
    unsetenv(kSyntheticCameraVariable);
}

}  // namespace
}  // namespace vemba::camera
