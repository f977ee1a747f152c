// The facade's drivers, and its hand-over of events and of the account reset
// to its parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_app/desktop/drivers/audio/audio_mode_manager_win32.h"
#include "client_app/desktop/drivers/audio/win_buffer_delay.h"
#include "client_app/desktop/drivers/audio/win_microphone.h"
#include "client_app/desktop/drivers/audio/win_player.h"
#include "client_app/desktop/drivers/audio/win_recorder.h"
#include "client_app/desktop/drivers/devinfo/dev_info_desktop.h"
#include "client_app/desktop/drivers/network/win_connectivity.h"
#include "client_app/desktop/drivers/sounds/sound_eff_player_windows.h"
#include "client_app/desktop/drivers/video/capture/win_capturer.h"
#include "client_app/desktop/drivers/video/render/win_renderer.h"
#include "client_app/desktop/engine/country_codes_win32.h"
#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/generic/drivers/video/screen/screen_manager_common.h"
#include "client_base/pr/thread.h"
#include "client_core/common/config/config.h"
#include "client_core/common/contacts/contact_store.h"
#include "client_core/common/driver/dev_info.h"
#include "client_core/common/driver/driver_registry.h"
#include "client_core/common/driver/generic_driver.h"
#include "client_core/common/storage/local_storage_test_support.h"
#include "client_core/session/xmpp/catalogue/media_engine_message_factory.h"

namespace zindrok::vemba_pc {
namespace {

namespace ev = xmpp::event;

constexpr int32_t kFilledKinds[] = {1, 3, 6, 7, 8, 9, 10, 11, 12, 14, 15, 17, 18};

TEST(EngineDrivers, CreateRegistersThirteenDriversAndDestroyTakesThemAllOut) {
    VembaEngine engine;
    EXPECT_EQ(engine.capturer, nullptr);
    engine.create_drivers();
    for (int32_t kind : kFilledKinds) {
        driver::GenericDriver* found = driver::getDriver(kind);
        ASSERT_NE(found, nullptr) << kind;
        EXPECT_EQ(found->getDriverType(), kind);
    }
    EXPECT_EQ(driver::getDriver(driver::kSecondCapturer), nullptr);
    EXPECT_EQ(driver::getDriver(driver::kH264Capture), nullptr);
    // The registry holds the driver part of the objects the facade keeps.
    EXPECT_EQ(driver::getDriver(driver::kCapturer),
              static_cast<driver::GenericDriver*>(engine.capturer));
    EXPECT_EQ(driver::getDriver(driver::kPlayer),
              static_cast<driver::GenericDriver*>(engine.player));
    EXPECT_EQ(driver::getDriver(driver::kScreenManager),
              static_cast<driver::GenericDriver*>(engine.screen_manager));
    EXPECT_EQ(driver::getDriver(driver::kSoundEffPlayer),
              static_cast<driver::GenericDriver*>(engine.sound_effect_player));
    EXPECT_TRUE(engine.sound_effect_player->isEnabled());
    // The renderer is the call page's video widget; until the page lays it
    // out it has no parent, and the driver table alone owns it.
    EXPECT_EQ(driver::getDriver(driver::kRenderer),
              static_cast<driver::GenericDriver*>(engine.renderer));
    EXPECT_EQ(engine.renderer->parentWidget(), nullptr);
    EXPECT_EQ(engine.renderer->getFormat(), 0x10424752u);
    EXPECT_TRUE(pr::thread::is_current_thread_known());

    auto* countries = dynamic_cast<driver::CountryCodes*>(driver::getDriver(driver::kCountryCodes));
    ASSERT_NE(countries, nullptr);
    EXPECT_EQ(countries->getIsoCountryCode(), "us");
    auto* screen = dynamic_cast<video::ScreenManager*>(driver::getDriver(driver::kScreenManager));
    ASSERT_NE(screen, nullptr);
    screen->setStatus(3);
    EXPECT_EQ(screen->getStatus(), 3);

    engine.destroy_drivers();
    for (int32_t kind = 0; kind < driver::kDriverSlots; ++kind)
        EXPECT_EQ(driver::getDriver(kind), nullptr) << kind;
    const void* members[] = {engine.sound_effect_player,
                             engine.capturer,
                             engine.renderer,
                             engine.recorder,
                             engine.microphone,
                             engine.player,
                             engine.audio_mode_manager,
                             engine.buffer_delay,
                             engine.connectivity,
                             engine.country_codes,
                             engine.screen_manager,
                             engine.contact_store,
                             engine.device_info};
    for (const void* member : members) EXPECT_EQ(member, nullptr);
    engine.destroy_drivers();  // nothing left to do
}

TEST(EngineDrivers, CountryCodeIsUsWhateverTheLocale) {
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    countrycodes::CountryCodesWin32 countries;
    EXPECT_EQ(countries.getDriverType(), driver::kCountryCodes);
    EXPECT_EQ(countries.getIsoCountryCode(), "us");
}

class EngineFacade : public storage_test::UserFoldersTest {};

TEST_F(EngineFacade, EveryEventReachesAllThreePartsInOrderAndTheFacadeAnswersZero) {
    VembaEngine engine;
    std::vector<std::string> calls;
    engine.user.on_login_error = [&] {
        calls.push_back("user");
        return 7;
    };
    engine.call.on_call_error = [&](const std::string&) {
        calls.push_back("call");
        return 8;
    };
    engine.contacts.on_search_and_add_main = [&] {
        calls.push_back("contacts");
        return 9;
    };
    auto event = [](int32_t type) -> MsgPtr {
        return xmpp::MediaEngineMessageFactory().createShared(type);
    };
    EXPECT_EQ(engine.handle_message(event(ev::LOGIN_ERROR_TYPE)), 0);
    EXPECT_EQ(engine.user.handle_message(event(ev::LOGIN_ERROR_TYPE)), 7);
    EXPECT_EQ(engine.handle_message(event(ev::CALL_ERROR_TYPE)), 0);
    EXPECT_EQ(engine.handle_message(event(ev::SEARCH_AND_ADD_MAIN_TYPE)), 0);
    EXPECT_EQ(engine.handle_message(event(ev::TEST_TYPE)), 0);  // no part takes it
    EXPECT_EQ(engine.handle_message(nullptr), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"user", "user", "call", "contacts"}));
}

TEST_F(EngineFacade, ResetClearsThePartsAndTheDesktopSettingsButKeepsCallbacks) {
    VembaEngine engine;
    DesktopConfig::instance().set_unread_missed_call(5);
    engine.user.logged_in = true;
    engine.user.send_code_mode = false;
    engine.call.in_call = engine.call.muted = engine.call.video_sending = true;
    int called = 0;
    engine.call.on_missed_call = [&] { return ++called; };

    engine.reset();
    EXPECT_FALSE(engine.user.logged_in);
    EXPECT_TRUE(engine.user.send_code_mode);
    EXPECT_FALSE(engine.call.in_call);
    EXPECT_FALSE(engine.call.muted);
    EXPECT_FALSE(engine.call.video_sending);
    EXPECT_EQ(DesktopConfig::instance().get_unread_missed_call(0), 0);
    EXPECT_EQ(engine.call.handle_message(
                  xmpp::MediaEngineMessageFactory().createShared(ev::MISSED_CALL_TYPE)),
              1);
}

TEST(EngineEmail, AddressesAreCheckedByTheCoresValidator) {
    EXPECT_TRUE(is_valid_email("ann.lee@example.org"));
    EXPECT_TRUE(is_valid_email("ANN@EXAMPLE.ORG"));
    EXPECT_FALSE(is_valid_email(""));
    EXPECT_FALSE(is_valid_email("ann.lee"));
    EXPECT_FALSE(is_valid_email("ann@"));
}

}  // namespace
}  // namespace zindrok::vemba_pc
