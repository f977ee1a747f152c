#include "client_app/desktop/drivers/data_folder/desktop_data_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "client_core/common/config/ptree_config.h"
#include "client_core/common/storage/local_registry.h"
#include "client_core/common/util/global_config.h"

namespace zindrok::vemba_pc {
namespace {

namespace fs = std::filesystem;

TEST(DesktopDataFolder, TheCoreStoresLandInTheXdgDataFolder) {
    char tmpl[] = "/tmp/vemba_data_folder_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    auto config = std::make_shared<config::PTreeConfig>();
    config->set("server_config_name", "Test");
    util::GlobalConfig::getInstance()->setConfig(config);

    DesktopDataFolder driver;
    ASSERT_EQ(driver::registerDriver(&driver), driver::kRegistered);
    auto registry =
        local_storage::local_registry::create("userinfo.xml", local_storage::local_registry::kXml);
    EXPECT_TRUE(registry->save());
    driver::unregisterDriver(&driver);

    const std::string folder = root + "/data/VembaTest";
    EXPECT_TRUE(fs::exists(folder + "/userinfo.xml"));
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    util::GlobalConfig::deleteInstance();
    fs::remove_all(root);
}

}  // namespace
}  // namespace zindrok::vemba_pc
