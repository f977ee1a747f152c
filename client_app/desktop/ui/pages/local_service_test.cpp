// The settings tab against the local service as ./run.sh starts it (the
// prosody fixture): its configuration file points the client at the service,
// whose update server finds the client up to date and serves the tips.
#include <QAbstractButton>
#include <QPushButton>
#include <QtTest/QTest>
#include <boost/property_tree/json_parser.hpp>
#include <cstdlib>

#include "client_app/desktop/ui/pages/page_test_support.h"
#include "client_app/desktop/ui/pages/vq_settings_tab.h"
#include "client_app/desktop/ui/tips/vq_tips_page.h"
#include "client_core/common/config/ptree_config.h"
#include "client_core/common/util/global_config.h"

namespace vemba_qt::test {
namespace {

class LocalServiceTest : public PageTest {
  protected:
    void SetUp() override {
        PageTest::SetUp();
        const char* build = std::getenv("VEMBA_BINARY_DIR");
        ASSERT_NE(build, nullptr);
        auto config = std::make_shared<zindrok::config::PTreeConfig>();
        boost::property_tree::read_json(std::string(build) + "/service/fixture/client-config.json",
                                        config->tree());
        zindrok::util::GlobalConfig::getInstance()->setConfig(config);
    }
    void TearDown() override {
        PageTest::TearDown();
        zindrok::util::GlobalConfig::deleteInstance();
    }
};

TEST_F(LocalServiceTest, CheckForUpdateSaysUpToDateAndTipsShowTheServicesPage) {
    auto* settings = static_cast<VQSettingsTab*>(VQPage::page(103));
    settings->set_front_page(VQSlidingStackedWidget::immediate);
    settle();
    QTest::mouseClick(settings->check_update_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] {
        return dialog_text().contains("You are already running the latest version of Vemba.");
    })) << dialog_text().toStdString();
    QTest::mouseClick(dialog_button("OK"), Qt::LeftButton);
    settle();

    auto* tips = static_cast<VQTipsPage*>(VQPage::page(VQTipsPage::kPageId));
    tips->handle_display_faq();
    ASSERT_TRUE(wait_until([&] {
        return tips->web_view()->property("title").toString() == "Vemba Tips";
    })) << tips->web_view()->property("title").toString().toStdString();
}

}  // namespace
}  // namespace vemba_qt::test
