#include "platform/device_id/machine_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace vemba::device_id {
namespace {

TEST(MachineIdentity, OnlyThirtyTwoLowerCaseHexDigitsAreAMachineId) {
    char folder[] = "/tmp/machine-id-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/machine-id";
    const std::string good = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string content;
        bool readable;
    } cases[] = {
        {good, true},
        {good + "\n", true},
        {"0123456789ABCDEF0123456789abcdef\n", false},
        {good.substr(1) + "\n", false},
        {good + "0\n", false},
        {good + "\n\n", false},
        {"uninitialized\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::trunc) << c.content;
        auto id = read_machine_id_file(path);
        EXPECT_EQ(id.has_value(), c.readable) << c.content;
        if (c.readable) {
            EXPECT_EQ(*id, good);
        }
    }
    EXPECT_FALSE(read_machine_id_file(std::string(folder) + "/missing"));
    unlink(path.c_str());
    rmdir(folder);
}

TEST(MachineIdentity, HardwareTextKeepsItsFormat) {
    EXPECT_EQ(hardware_text(0x1a2b, "serial", {0x5B3D9172u, 0x756e6547u, 0x6c65746eu, 0x49656e69u}),
              "00001a2bserial00000000756e65476c65746e49656e69");
    EXPECT_EQ(hardware_text(0, "", {0, 0, 0, 0}), "000000005b3d9172000000000000000000000000");
}

TEST(MachineIdentity, KernelNumberIsMajorTimesHundredPlusMinor) {
    EXPECT_EQ(kernel_version_number("6.1.0-13-amd64"), 601);
    EXPECT_EQ(kernel_version_number("5.15.0"), 515);
    EXPECT_EQ(kernel_version_number("4"), 400);
    EXPECT_EQ(kernel_version_number("linux"), 0);
    EXPECT_EQ(kernel_type_text().rfind("PC_Linux_", 0), 0u);
}

}  // namespace
}  // namespace vemba::device_id
