#pragma once

#include <QPointer>
#include <string>

#include "client_app/desktop/ui/kit/vq_notification_delegate.h"
#include "client_app/desktop/ui/tabs/vq_tab_page.h"
#include "client_core/session/xmpp/schema/session.pb.h"

class QLabel;

namespace vemba_qt {

class VQButtonGroup;
class VQContactList;
class VQListWithHint;
class VQWaitIndicatorWidget;

// Page 101, the second tab: the call log, newest first, with times and
// durations and missed calls in red; a click calls the peer again. Keeps the
// count of unread missed calls for the tab's badge across restarts.
class VQRecentTab : public VQTabPage {
    Q_OBJECT
  public:
    VQRecentTab(zindrok::vemba_pc::VembaEngine* engine, VQTabWidget* tab_widget);

    // The map key that lists newer calls first; a start time past the key's
    // 14 digits sorts after every other call.
    static std::string entry_map_key(uint64_t start_time);
    // "2:05 PM\r\nToday", "...\r\nYesterday", "...\r\n<weekday>", or a short
    // date, against `now_ms` (milliseconds since 1970), in local time.
    static std::string time_text(uint64_t start_time, int64_t now_ms);
    // "0:59", "1:00:00"; empty for a missed call; outgoing calls end in
    // "<outbound>".
    static std::string duration_text(const zindrok::xmpp::CallEntry& entry);

    // Engine callbacks.
    int handle_update_call_log(
        const google::protobuf::RepeatedPtrField<zindrok::xmpp::CallEntry>& entries);
    int handle_display_call_log();
    int handle_callee_missed_call();

    void set_unread_badge(int count);
    VQNotificationDelegate* notification_delegate() { return &notification_delegate_; }
    int unread_missed_calls() const { return unread_missed_calls_; }
    VQContactList* list() const { return list_; }
    VQListWithHint* list_with_hint() const { return list_with_hint_; }
    QLabel* hint_label() const { return hint_label_; }
    VQButtonGroup* toggle() const { return toggle_; }

  public slots:
    void show_all();
    void show_missed();
    void show_video_msg();
    void confirm_clear_all();
    void do_clear_all();
    void handle_make_call(const std::string& key, const std::string& name);
    void handle_button_switched(int index);
    void handle_clear_account();

  private:
    // The toggle in the bar, with "Clear" while the log is not empty.
    void set_bar(bool with_clear);
    void set_unread(int count);

    VQContactList* list_ = nullptr;
    VQListWithHint* list_with_hint_ = nullptr;
    QLabel* hint_label_ = nullptr;
    VQNotificationDelegate notification_delegate_{nullptr};
    QPointer<VQWaitIndicatorWidget> wait_indicator_;
    VQButtonGroup* toggle_ = nullptr;  // owned by the bar
    int unread_missed_calls_ = 0;
    bool loaded_ = false;
};

}  // namespace vemba_qt
