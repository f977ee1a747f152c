#include "client_app/desktop/engine/desktop_config.h"

#include <boost/property_tree/ptree.hpp>

#include "client_base/log/vemba_log.h"
#include "client_core/common/storage/local_app_data_file.h"
#include "client_core/common/storage/local_registry.h"
#include "client_core/session/account/country/country_codes.h"
#include "platform/desktop/autostart.h"
#include "platform/desktop/regional_settings.h"

namespace zindrok::vemba_pc {

namespace {

using local_storage::local_registry;

// The keys of "vcfg.xml".
constexpr const char* kSoundEffect = "sound_effect";
constexpr const char* kMiniAlert = "mini_alert";
constexpr const char* kUnreadMissedCall = "unread_missed_call";
constexpr const char* kMsgListenPort = "msg_listen_port";
constexpr const char* kSkinId = "skin_id";
constexpr const char* kPopedReverseLoopupDialog = "poped_reverse_loopup_dialog";
constexpr const char* kVideoTipsNum = "video_tips_num";
constexpr const char* kSortOrder = "sort_order";
constexpr const char* kSpinnerOnContacts = "spinner_on_contacts";
constexpr const char* kScreenHeight = "screen_height";
constexpr const char* kContactsToggle = "contacts_toggle";
constexpr const char* kRecentsToggle = "recents_toggle";
constexpr const char* kNextCheckUpdateTime = "next_check_update_time";
constexpr const char* kWindowWidth = "window_width";
constexpr const char* kWindowHeight = "window_height";
constexpr const char* kWindowPositionX = "window_position_x";
constexpr const char* kWindowPositionY = "window_position_y";

// Every key lives under one root element, so the file is one well-formed XML
// document however many keys it holds.
std::string path_of(const std::string& key) { return std::string("vcfg.") + key; }

const char* device_key_prefix(int kind) {
    switch (kind) {
        case DesktopConfig::kAudioInput:
            return "device.audio.in";
        case DesktopConfig::kAudioOutput:
            return "device.audio.out";
        case DesktopConfig::kVideo:
            return "device.video";
        default:
            return "invalid";
    }
}

}  // namespace

DesktopConfig& DesktopConfig::instance() {
    // Never destroyed: users may run during static destruction.
    static DesktopConfig* config = new DesktopConfig();
    return *config;
}

std::shared_ptr<local_registry> DesktopConfig::open_store() {
    auto store = local_registry::create(kFileName, local_registry::kXml);
    // False for a first run (no file) and for a file kept aside; the tree is
    // empty either way.
    store->load();
    return store;
}

DesktopConfig::DesktopConfig() : store_(open_store()) {}

DesktopConfig::~DesktopConfig() = default;

template <class T>
std::optional<T> DesktopConfig::get(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    // Text that does not convert to T reads as absent.
    boost::optional<T> value = store_->tree().get_optional<T>(path_of(key));
    if (!value) return std::nullopt;
    return *value;
}

template <class T>
T DesktopConfig::get_or(const std::string& key, T def) {
    return get<T>(key).value_or(def);
}

template <class Edit>
void DesktopConfig::edit_and_save(Edit edit) {
    std::shared_ptr<local_registry> store;
    {
        std::lock_guard<std::mutex> guard(lock_);
        edit(store_->tree());
        store = store_;
    }
    // A failed save is logged by the store; the values stay in memory.
    store->save();
}

template <class T>
void DesktopConfig::put_and_save(const std::string& key, const T& value) {
    edit_and_save([&](boost::property_tree::ptree& tree) { tree.put(path_of(key), value); });
}

bool DesktopConfig::get_sound_effect(bool def) { return get_or(kSoundEffect, def); }
void DesktopConfig::set_sound_effect(bool on) { put_and_save(kSoundEffect, on); }
bool DesktopConfig::get_mini_alert(bool def) { return get_or(kMiniAlert, def); }
void DesktopConfig::set_mini_alert(bool on) { put_and_save(kMiniAlert, on); }

#define VEMBA_DESKTOP_INT_SETTING(name, key)                                     \
    int DesktopConfig::get_##name(int def) { return get_or<int32_t>(key, def); } \
    void DesktopConfig::set_##name(int value) { put_and_save<int32_t>(key, value); }
VEMBA_DESKTOP_INT_SETTING(unread_missed_call, kUnreadMissedCall)
VEMBA_DESKTOP_INT_SETTING(msg_listen_port, kMsgListenPort)
VEMBA_DESKTOP_INT_SETTING(skin_id, kSkinId)
VEMBA_DESKTOP_INT_SETTING(poped_reverse_loopup_dialog, kPopedReverseLoopupDialog)
VEMBA_DESKTOP_INT_SETTING(video_tips_num, kVideoTipsNum)
VEMBA_DESKTOP_INT_SETTING(sort_order, kSortOrder)
VEMBA_DESKTOP_INT_SETTING(spinner_on_contacts, kSpinnerOnContacts)
VEMBA_DESKTOP_INT_SETTING(screen_height, kScreenHeight)
VEMBA_DESKTOP_INT_SETTING(contacts_toggle, kContactsToggle)
VEMBA_DESKTOP_INT_SETTING(recents_toggle, kRecentsToggle)
#undef VEMBA_DESKTOP_INT_SETTING

int64_t DesktopConfig::get_next_check_update_time(int64_t def) {
    return get_or(kNextCheckUpdateTime, def);
}
void DesktopConfig::set_next_check_update_time(int64_t value) {
    put_and_save(kNextCheckUpdateTime, value);
}

QSize DesktopConfig::get_window_size(int def_width, int def_height) {
    std::optional<int32_t> width = get<int32_t>(kWindowWidth);
    std::optional<int32_t> height = get<int32_t>(kWindowHeight);
    if (!width || !height) return QSize(def_width, def_height);
    return QSize(*width, *height);
}

void DesktopConfig::set_window_size(int width, int height) {
    edit_and_save([&](boost::property_tree::ptree& tree) {
        tree.put<int32_t>(path_of(kWindowWidth), width);
        tree.put<int32_t>(path_of(kWindowHeight), height);
    });
}

QPoint DesktopConfig::get_window_position(int def_x, int def_y) {
    std::optional<int32_t> x = get<int32_t>(kWindowPositionX);
    std::optional<int32_t> y = get<int32_t>(kWindowPositionY);
    if (!x || !y) return QPoint(def_x, def_y);
    return QPoint(*x, *y);
}

void DesktopConfig::set_window_position(int x, int y) {
    edit_and_save([&](boost::property_tree::ptree& tree) {
        tree.put<int32_t>(path_of(kWindowPositionX), x);
        tree.put<int32_t>(path_of(kWindowPositionY), y);
    });
}

std::string DesktopConfig::device_id_key(int kind) {
    return std::string(device_key_prefix(kind)) + ".id";
}

std::string DesktopConfig::device_name_key(int kind) {
    return std::string(device_key_prefix(kind)) + ".name";
}

int DesktopConfig::get_device_id(int kind, int def) {
    return get_or<int32_t>(device_id_key(kind), def);
}

QString DesktopConfig::get_device_name(int kind, const QString& def) {
    std::optional<std::string> name = get<std::string>(device_name_key(kind));
    return name ? QString::fromStdString(*name) : def;
}

void DesktopConfig::set_device(int kind, int id, const QString& name) {
    edit_and_save([&](boost::property_tree::ptree& tree) {
        tree.put<int32_t>(path_of(device_id_key(kind)), id);
        tree.put(path_of(device_name_key(kind)), name.toStdString());
    });
}

void DesktopConfig::reset_first_run_flags() {
    set_poped_reverse_loopup_dialog(1);
    set_spinner_on_contacts(1);
}

QString DesktopConfig::get_country_code() {
    // The dial code of the locale's territory; the United States' (as for the
    // locale name) when the locale names no territory or one the table lacks.
    std::string territory = vemba::desktop::regional_territory_code();
    const zindrok::countrycodes::Country* country =
        zindrok::countrycodes::findCountryByIsoCode(territory.c_str());
    return QString::fromUtf8(country != nullptr ? country->dial_code : "1");
}

QString DesktopConfig::get_locale_name() {
    return QString::fromStdString(vemba::desktop::regional_locale_name());
}

QString DesktopConfig::get_short_time_format() {
    return QString::fromStdString(vemba::desktop::regional_short_time_format());
}

bool DesktopConfig::is_run_on_startup() { return vemba::desktop::is_autostart_enabled(); }

void DesktopConfig::set_run_on_startup(bool on) {
    vemba::desktop::set_autostart(on, vemba::desktop::current_program_path());
}

void DesktopConfig::reset() {
    local_storage::remove_app_data_file(kFileName);
    std::shared_ptr<local_registry> fresh = open_store();
    std::lock_guard<std::mutex> guard(lock_);
    store_ = std::move(fresh);
    ZK_LOG_DEBUG(win_engine, "desktop settings reset");
}

}  // namespace zindrok::vemba_pc
