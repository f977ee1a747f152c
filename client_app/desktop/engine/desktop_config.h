// The desktop client's own preferences and small state ("vcfg.xml" in the
// storage folder), and the user's regional settings and start-with-session
// switch. Each read names its key and the value to answer when the key is
// absent or unreadable; each write saves the whole file at once. In the file
// a dotted key is a path of nested elements under the root element "vcfg"
// ("device.video.id" is <vcfg><device><video><id>).
#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zindrok::local_storage {
class local_registry;
}

namespace zindrok::vemba_pc {

class DesktopConfig {
  public:
    // Device kinds.
    static constexpr int kAudioInput = 0;
    static constexpr int kAudioOutput = 1;
    static constexpr int kVideo = 2;

    static constexpr const char* kFileName = "vcfg.xml";

    // The process-wide instance, created (and its file loaded) on first use.
    static DesktopConfig& instance();

    // A store over "vcfg.xml", loaded. A file that does not parse is kept
    // aside by the store; this one then starts empty.
    DesktopConfig();
    ~DesktopConfig();

    DesktopConfig(const DesktopConfig&) = delete;
    DesktopConfig& operator=(const DesktopConfig&) = delete;

    bool get_sound_effect(bool def);
    void set_sound_effect(bool on);
    bool get_mini_alert(bool def);
    void set_mini_alert(bool on);

    int get_unread_missed_call(int def);
    void set_unread_missed_call(int value);
    int get_msg_listen_port(int def);
    void set_msg_listen_port(int value);
    int get_skin_id(int def);
    void set_skin_id(int value);
    int get_poped_reverse_loopup_dialog(int def);
    void set_poped_reverse_loopup_dialog(int value);
    int get_video_tips_num(int def);
    void set_video_tips_num(int value);
    int get_sort_order(int def);
    void set_sort_order(int value);
    int get_spinner_on_contacts(int def);
    void set_spinner_on_contacts(int value);
    int get_screen_height(int def);
    void set_screen_height(int value);
    int get_contacts_toggle(int def);
    void set_contacts_toggle(int value);
    int get_recents_toggle(int def);
    void set_recents_toggle(int value);

    // Seconds since 1970-01-01 UTC.
    int64_t get_next_check_update_time(int64_t def);
    void set_next_check_update_time(int64_t value);

    // Both stored values, or both defaults when either is missing.
    QSize get_window_size(int def_width, int def_height);
    void set_window_size(int width, int height);
    QPoint get_window_position(int def_x, int def_y);
    void set_window_position(int x, int y);

    // "device.audio.in.id", "device.audio.out.id", "device.video.id";
    // "invalid.id" for any other kind (and ".name" likewise).
    static std::string device_id_key(int kind);
    static std::string device_name_key(int kind);
    int get_device_id(int kind, int def);
    // Names are stored as UTF-8.
    QString get_device_name(int kind, const QString& def);
    void set_device(int kind, int id, const QString& name);

    // poped_reverse_loopup_dialog = 1, then spinner_on_contacts = 1.
    void reset_first_run_flags();

    // Regional settings of the user's session (never "vcfg.xml").
    QString get_country_code();
    QString get_locale_name();
    QString get_short_time_format();
    // Start with the user's session, minimised.
    bool is_run_on_startup();
    void set_run_on_startup(bool on);

    // Deletes "vcfg.xml" and starts over with an empty store: every getter
    // answers its default until a setter runs.
    void reset();

  private:
    template <class T>
    std::optional<T> get(const std::string& key);
    template <class T>
    T get_or(const std::string& key, T def);
    // Runs `edit` on the tree under the lock, then saves the file once.
    template <class Edit>
    void edit_and_save(Edit edit);
    template <class T>
    void put_and_save(const std::string& key, const T& value);
    static std::shared_ptr<local_storage::local_registry> open_store();

    // Guards the store pointer and its tree: one get, put or save at a time.
    std::mutex lock_;
    std::shared_ptr<local_storage::local_registry> store_;
};

}  // namespace zindrok::vemba_pc
