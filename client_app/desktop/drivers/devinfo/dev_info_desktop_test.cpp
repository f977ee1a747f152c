#include "client_app/desktop/drivers/devinfo/dev_info_desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client_base/log/vemba_log.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/messaging/messaging_test_support.h"

namespace zindrok::vemba_pc {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMachineId = "0123456789abcdef0123456789abcdef";
// sha1 of "" cut to 16 bytes.
constexpr const char* kEmptyHash = "da39a3ee5e6b4b0d3255bfef95601890";

class DevInfoDesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char folder[] = "/tmp/devinfo-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        log_.clear();
        log::configFromString("all=trace");
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Sources of a machine whose hardware text can be read.
    DeviceIdSources readable() {
        DeviceIdSources sources;
        sources.board_serial = [] { return std::optional<std::string>(kMachineId); };
        sources.volume_serial = [] { return std::optional<uint32_t>(0x1234); };
        sources.cpuid = [] {
            return std::array<uint32_t, 4>{0x0d, 0x756e6547, 0x6c65746e, 0x49656e69};
        };
        sources.new_uuid = [this]() -> std::optional<QUuid> {
            ++uuids_made_;
            return QUuid(0x01020304, 0x0506, 0x0708, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
                         0x10);
        };
        sources.id_file = folder_ + "/Vemba/devid";
        return sources;
    }
    DeviceIdSources unreadable() {
        DeviceIdSources sources = readable();
        sources.board_serial = [] { return std::optional<std::string>(); };
        return sources;
    }
    std::string idFileContent() {
        std::ifstream in(folder_ + "/Vemba/devid", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::shared_ptr<config::Config> configWith(const std::string& key, const std::string& value) {
        auto config = std::make_shared<config::PTreeConfig>();
        config->set(key, value);
        return config;
    }

    messaging::testing::LogCapture log_;
    std::string folder_;
    int uuids_made_ = 0;
};

TEST_F(DevInfoDesktopTest, ReadableHardwareGivesTheHashedHardwareText) {
    DevInfoWin32 device(std::make_shared<config::PTreeConfig>(), readable());
    // "3" + sha1sum of "00001234" + machine id + "5b3d917f756e65476c65746e49656e69", cut.
    EXPECT_EQ(device.get_device_id(), "3f031517764cc1e3c28cd3bac42093159");
    EXPECT_FALSE(fs::exists(folder_ + "/Vemba/devid"));
    DevInfoWin32 again(std::make_shared<config::PTreeConfig>(), readable());
    EXPECT_EQ(again.get_device_id(), device.get_device_id());
    for (const std::string& line : log_.lines()) {
        EXPECT_EQ(line.find(kMachineId), std::string::npos) << line;
    }
}

TEST_F(DevInfoDesktopTest, AConfiguredIdWithoutHardwareHashesTheEmptyText) {
    DevInfoWin32 device(configWith("device.id", "lab-device"), unreadable());
    EXPECT_EQ(device.get_device_id(), std::string("3") + kEmptyHash);
    EXPECT_EQ(uuids_made_, 0);
}

TEST_F(DevInfoDesktopTest, WithoutHardwareTheStoredIdIsUsedUnchanged) {
    fs::create_directories(folder_ + "/Vemba");
    std::ofstream(folder_ + "/Vemba/devid") << "not even 33 characters";
    DevInfoWin32 device(nullptr, unreadable());
    EXPECT_EQ(device.get_device_id(), "not even 33 characters");
    EXPECT_EQ(idFileContent(), "not even 33 characters");
    EXPECT_EQ(uuids_made_, 0);
}

TEST_F(DevInfoDesktopTest, WithoutHardwareOrStoredIdANewIdIsMadeOnceAndKept) {
    DevInfoWin32 first(nullptr, unreadable());
    // "2" + sha1 of the UUID's fields in "%x" form: "10203045067089abcdef10".
    EXPECT_EQ(first.get_device_id(), "25c7efb696c49d49bb7ec699eac7437e8");
    EXPECT_EQ(idFileContent(), first.get_device_id());
    DevInfoWin32 second(nullptr, unreadable());
    EXPECT_EQ(second.get_device_id(), first.get_device_id());
    EXPECT_EQ(uuids_made_, 1);
}

TEST_F(DevInfoDesktopTest, WithoutAUuidTheLetterSeedIsUsed) {
    DeviceIdSources sources = unreadable();
    sources.new_uuid = [] { return std::optional<QUuid>(); };
    DevInfoWin32 device(nullptr, sources);
    EXPECT_EQ(device.get_device_id().size(), 33u);
    EXPECT_EQ(device.get_device_id()[0], '1');
    EXPECT_EQ(idFileContent(), device.get_device_id());
    EXPECT_TRUE(log_.contains("ERROR|win_ui|CoCreateGuid failed"));
}

TEST_F(DevInfoDesktopTest, AnUnreadableStoredIdIsKeptAsideBeforeTheNewOne) {
    fs::create_directories(folder_ + "/Vemba/devid");  // a folder: not readable as a file
    std::ofstream(folder_ + "/Vemba/devid/inside") << "x";
    DevInfoWin32 device(nullptr, unreadable());
    EXPECT_EQ(idFileContent(), device.get_device_id());
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(folder_ + "/Vemba")) {
        if (entry.path().filename().string().rfind("devid.unreadable-", 0) == 0) {
            ++aside;
            EXPECT_TRUE(fs::exists(entry.path() / "inside"));
        }
    }
    EXPECT_EQ(aside, 1);
}

TEST_F(DevInfoDesktopTest, SeedsKeepTheirShapes) {
    int next = 0;
    const std::string letters = letterSeed([&] { return next++; });
    ASSERT_EQ(letters.size(), 20u);
    for (size_t i = 0; i < letters.size(); ++i) {
        if ((i + 1) % 3 == 0) {
            EXPECT_EQ(letters[i], '-') << i;
        } else {
            EXPECT_TRUE(letters[i] >= 'a' && letters[i] <= 'z') << i;
        }
    }
    EXPECT_EQ(letters.substr(0, 6), "ab-cd-");
    EXPECT_EQ(uuidSeed(QUuid(0xa, 0, 0x1, 0, 0xff, 0, 0, 0, 0, 0, 0x7)), "a010ff000007");
}

TEST_F(DevInfoDesktopTest, TypeTextAndAnswersOfTheDesktop) {
    DevInfoWin32 device(nullptr, readable());
    EXPECT_EQ(device.get_full_type().rfind("PC_Linux_", 0), 0u);
    EXPECT_EQ(device.get_platform_kind(), init::DevInfo::kPc);
    EXPECT_EQ(device.get_device_class(), 3);
    EXPECT_EQ(device.get_type_name(), "PC");
    EXPECT_EQ(device.get_capabilities(), 0x20);
    DevInfoWin32 configured(configWith("device.type", "PC_Test_1"), readable());
    EXPECT_EQ(configured.get_full_type(), "PC_Test_1");
}

}  // namespace
}  // namespace zindrok::vemba_pc
