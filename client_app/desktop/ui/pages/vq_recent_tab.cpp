#include "client_app/desktop/ui/pages/vq_recent_tab.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>
#include <cinttypes>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/main_dialog.h"
#include "client_app/desktop/ui/kit/vq_button_group.h"
#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"
#include "client_app/desktop/ui/kit/vq_dialog.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/kit/vq_wait_indicator_widget.h"
#include "client_app/desktop/ui/pages/vq_contact_list.h"
#include "client_app/desktop/ui/pages/vq_contacts_tab.h"
#include "client_app/desktop/ui/pages/vq_list_with_hint.h"
#include "client_base/log/vemba_log.h"
#include "client_base/sys/clock.h"

namespace vemba_qt {

using zindrok::vemba_pc::DesktopConfig;
using zindrok::xmpp::CallEntry;

namespace {

constexpr int kPageId = 101;
constexpr uint64_t kNewestKey = 99999999999999ULL;  // 10^14 - 1
const char kHintStyle[] = "font-weight:bold;font-size:15px;";

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

VQRecentTab::VQRecentTab(zindrok::vemba_pc::VembaEngine* engine, VQTabWidget* tab_widget)
    : VQTabPage(engine, kPageId, tab_widget) {
    set_bar(true);
    list_ = new VQContactList(0, 0, 0, 1, 3, false, content_panel());
    list_->setObjectName("recents_list");
    auto* hint_panel = new QWidget(this);
    hint_panel->setObjectName("recents_hint_panel");
    hint_panel->setStyleSheet("background-color:white");
    auto* hint_layout = new QVBoxLayout(hint_panel);
    hint_label_ = new QLabel(hint_panel);
    hint_label_->setObjectName("recents_hint");
    hint_layout->addWidget(hint_label_, 0, Qt::AlignTop | Qt::AlignHCenter);
    list_with_hint_ = new VQListWithHint(list_, hint_panel, false, this, hint_panel);
    auto* layout = new QVBoxLayout(content_panel());
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_with_hint_);
    connect(list_, &VQContactList::clicked_row, this, &VQRecentTab::handle_make_call);
    toggle_->select(DesktopConfig::instance().get_recents_toggle(0));
    unread_missed_calls_ = DesktopConfig::instance().get_unread_missed_call(0);

    if (engine != nullptr) {
        engine->contacts.on_update_call_log = [this](const auto& entries) {
            return handle_update_call_log(entries);
        };
        engine->contacts.on_display_call_log = [this] { return handle_display_call_log(); };
        engine->call.on_callee_missed_call = [this] { return handle_callee_missed_call(); };
    }
}

void VQRecentTab::set_bar(bool with_clear) {
    auto* toggle = new VQButtonGroup(2, this);
    toggle_ = toggle;
    toggle->setObjectName("recents_toggle");
    toggle->add_button(tr("All"));
    toggle->add_button(tr("Missed"));
    connect(toggle, &VQButtonGroup::selected, this, &VQRecentTab::handle_button_switched);
    // The bar comes first: selecting filters the list, once there is one.
    set_nav_bar_with_widget(toggle, with_clear ? tr("Clear") : QString(), false);
    if (with_clear)
        connect(nav_bar(), &VQNavBar::func_btn_clicked, this, &VQRecentTab::confirm_clear_all);
    if (list_ != nullptr) toggle->select(DesktopConfig::instance().get_recents_toggle(0));
}

std::string VQRecentTab::entry_map_key(uint64_t start_time) {
    char text[32];
    if (start_time > kNewestKey)
        std::snprintf(text, sizeof text, "%" PRIu64 "9", kNewestKey);  // after every 14-digit key
    else
        std::snprintf(text, sizeof text, "%014" PRIu64, kNewestKey - start_time);
    return text;
}

std::string VQRecentTab::time_text(uint64_t start_time, int64_t now_ms) {
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(now_ms);
    const QDateTime start = QDateTime::fromSecsSinceEpoch(
        static_cast<qint64>(std::min<uint64_t>(start_time, INT64_MAX / 1000)));
    const QDate day = start.date();
    const QString time =
        locale.toString(start.time(), DesktopConfig::instance().get_short_time_format());
    if (day == now.date()) return utf8(time + "\r\n" + tr("Today"));
    if (day == now.addDays(-1).date()) return utf8(time + "\r\n" + tr("Yesterday"));
    if (day > now.addDays(-7).date())
        return utf8(time + "\r\n" + locale.dayName(day.dayOfWeek(), QLocale::LongFormat));
    return utf8(locale.toString(day, QLocale::ShortFormat));
}

std::string VQRecentTab::duration_text(const CallEntry& entry) {
    if (entry.call_type() == CallEntry::CALL_TYPE_MISSED) return std::string();
    const uint32_t seconds = entry.duration();
    char text[48];
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%01u:%02u", seconds / 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%01u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    std::string duration = text;
    if (entry.call_type() == CallEntry::CALL_TYPE_OUTGOING ||
        entry.call_type() == CallEntry::CALL_TYPE_OUTGOING_UNANSWERED)
        duration += kOutboundMarker;
    return duration;
}

int VQRecentTab::handle_update_call_log(
    const google::protobuf::RepeatedPtrField<CallEntry>& entries) {
    loaded_ = true;
    if (wait_indicator_ != nullptr) {
        VQWaitIndicatorWidget::stop();
        wait_indicator_ = nullptr;
    }
    const int64_t now_ms = zindrok::pr::wall_ms();
    list_->clear();
    ZK_LOG_DEBUG(win_ui, "%d recent calls", entries.size());
    for (const CallEntry& entry : entries) {
        const std::string name = VQContactsTab::create_display_name(
            entry.first_name(), entry.last_name(), entry.phone_number(), entry.email());
        ZK_LOG_DEBUG(win_ui, "%s: %s type=%d, duration=%d",
                     "vemba_qt::VQRecentTab::handle_update_call_log", name.c_str(),
                     static_cast<int>(entry.call_type()), static_cast<int>(entry.duration()));
        const bool missed = entry.call_type() == CallEntry::CALL_TYPE_MISSED;
        list_->add_item(entry_map_key(entry.start_time()), entry.account_id(), name,
                        time_text(entry.start_time(), now_ms), duration_text(entry),
                        missed ? (ITEM_BOLD | ITEM_ALERT) : ITEM_BOLD);
    }
    list_->refresh();
    const bool has_clear = nav_bar() != nullptr && nav_bar()->func_button() != nullptr;
    if (!entries.empty() && !has_clear)
        set_bar(true);
    else if (entries.empty() && has_clear)
        set_bar(false);
    return entries.size();
}

void VQRecentTab::show_all() {
    hint_label_->setText(tr("No recent calls"));
    hint_label_->setStyleSheet(kHintStyle);
    list_->set_filter(2);
}

void VQRecentTab::show_missed() {
    hint_label_->setText(tr("No recent missed calls"));
    hint_label_->setStyleSheet(kHintStyle);
    list_->set_filter(3);
}

void VQRecentTab::show_video_msg() { list_->set_filter(4); }

void VQRecentTab::handle_button_switched(int index) {
    if (index == 0) {
        show_all();
        DesktopConfig::instance().set_recents_toggle(0);
    } else if (index == 1) {
        show_missed();
        DesktopConfig::instance().set_recents_toggle(1);
    }
}

void VQRecentTab::confirm_clear_all() {
    auto* dialog = new VQConfirmDialog(tr("Confirm"), tr("Do you want to clear all \r\nrecents?"),
                                       tr("Clear All"), tr("Cancel"), true);
    connect(dialog, &VQConfirmDialog::left_button_clicked, this, &VQRecentTab::do_clear_all);
    dialog->show(false);
}

void VQRecentTab::do_clear_all() {
    if (engine() != nullptr) engine()->contacts.delete_call_log();
    set_unread(0);
    if (engine() != nullptr) engine()->contacts.request_call_log();
}

void VQRecentTab::set_unread(int count) {
    unread_missed_calls_ = count;
    set_unread_badge(count);
    DesktopConfig::instance().set_unread_missed_call(count);
}

void VQRecentTab::set_unread_badge(int count) { notification_delegate_.set_count(count); }

int VQRecentTab::handle_callee_missed_call() {
    const int current = current_page_id();
    const int switching_to = switching_to_page_id();
    const VQDialog* window = main_dialog_instance();
    const bool out_of_sight = window == nullptr || window->isMinimized() || !window->isVisible();
    if ((current != kPageId && switching_to != kPageId) || out_of_sight) {
        set_unread(unread_missed_calls_ + 1);
    } else {
        ZK_LOG_DEBUG(win_ui, "%s(): current_page_id=%d, switching_to=%d",
                     "vemba_qt::VQRecentTab::handle_callee_missed_call", current, switching_to);
    }
    return 0;
}

int VQRecentTab::handle_display_call_log() {
    if (!loaded_ && wait_indicator_ == nullptr) {
        wait_indicator_ = new VQWaitIndicatorWidget(this);
        wait_indicator_->start();
    }
    set_unread(0);
    set_front_page(VQSlidingStackedWidget::immediate);
    return 0;
}

void VQRecentTab::handle_make_call(const std::string& key, const std::string& name) {
    if (engine() != nullptr) engine()->call.make_call(key, name);
}

void VQRecentTab::handle_clear_account() {
    list_->clear();
    list_->viewport()->update();
    set_unread(0);
}

}  // namespace vemba_qt
