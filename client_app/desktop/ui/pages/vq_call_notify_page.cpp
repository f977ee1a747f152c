#include "client_app/desktop/ui/pages/vq_call_notify_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/kit/button_factory.h"
#include "client_app/desktop/ui/kit/main_dialog.h"
#include "client_app/desktop/ui/kit/plain_text.h"
#include "client_app/desktop/ui/kit/vq_confirm_dialog.h"
#include "client_app/desktop/ui/kit/vq_dialog.h"
#include "client_app/desktop/ui/kit/vq_label.h"
#include "client_app/desktop/ui/pages/vq_call_notify_dialog.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

namespace {

constexpr int kPageId = 1;
constexpr int kSettingsTabId = 103;
const char kLabelStyle[] =
    "QLabel {  border:0px;  text-align:center;  font-size:34px;  color:white;  "
    "border-image:url(:/images/confirm_dialog_bg.png) 0 0 0 0 stretch;}";
const char kTextStyle[] =
    "QLabel {  border: 0px;  text-align:center;  font-size:16px;  color:white;  "
    "border-image:url(:/images/confirm_dialog_bg.png) 0 0 0 0 stretch;}";

// The main window's own operations, reached by name: it is built above the
// pages.
void call_main_window(const char* method) {
    QWidget* window = main_dialog_instance();
    if (window == nullptr || !QMetaObject::invokeMethod(window, method))
        ZK_LOG_WARN(win_ui, "%s: the main window has no %s", "vemba_qt::VQCallNotifyPage", method);
}

bool main_window_says(QWidget* window, const char* method) {
    bool answer = false;
    if (window != nullptr) QMetaObject::invokeMethod(window, method, Q_RETURN_ARG(bool, answer));
    return answer;
}

}  // namespace

VQCallNotifyPage::VQCallNotifyPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent)
    : VQPage(engine, kPageId, parent) {
    auto* top = new QFrame(this);
    top->setFixedHeight(96);
    top->setStyleSheet(
        "QFrame{  border-image:url(:/images/audio_call_bar_top.png) 1 1 1 1 stretch;  "
        "border:1px;}");
    auto* top_layout = new QVBoxLayout(top);
    top_layout->setContentsMargins(0, 20, 0, 5);
    top_layout->setSpacing(5);
    name_label_ = new VQLabel(top);
    name_label_->setObjectName("caller_name");
    name_label_->setStyleSheet(kLabelStyle);
    name_label_->setAlignment(Qt::AlignHCenter);
    name_label_->set_clickable(false);
    text_label_ = new QLabel(tr(""), top);
    text_label_->setStyleSheet(kTextStyle);
    text_label_->setAlignment(Qt::AlignHCenter);
    top_layout->addWidget(name_label_);
    top_layout->addWidget(text_label_);

    auto* top_bar = new QLabel(this);
    top_bar->setFixedHeight(25);
    top_bar->setStyleSheet(
        "  border-image: url(:/images/call_screen_top_bar.png) 1 1 1 1 stretch;  border:1px;");
    auto* bottom_bar = new QLabel(this);
    bottom_bar->setFixedHeight(25);
    bottom_bar->setStyleSheet(
        "  border-image: url(:/images/call_screen_bottom_bar.png) 1 1 1 1 stretch;  border:1px;");
    // Shows the caller's name whole when the bar above has to cut it short.
    white_area_ = show_as_plain_text(new QLabel(this));
    white_area_->setObjectName("caller_name_whole");
    white_area_->setStyleSheet(
        "QLabel {  background-color:white;  color:rgb(31,41,51);  font-size:18px;  "
        "padding:16px;}");
    white_area_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    white_area_->setWordWrap(true);
    connect(name_label_, &VQLabel::cut_short_changed, this, [this](bool cut_short) {
        white_area_->setText(cut_short ? name_label_->full_text() : QString());
    });

    auto* bottom = new QFrame(this);
    bottom->setFixedHeight(96);
    bottom->setStyleSheet(
        "QFrame{  border-image:url(:/images/audio_call_bar_bottom.png) 1 1 1 1 stretch;  "
        "border:1px;}");
    answer_button_ = create_flat_button(bottom);
    answer_button_->setText(tr("Answer"));
    answer_button_->setStyleSheet(answer_button_style());
    answer_button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    decline_button_ = create_flat_button(bottom);
    decline_button_->setText(tr("Decline"));
    decline_button_->setStyleSheet(decline_button_style());
    decline_button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* bottom_layout = new QHBoxLayout(bottom);
    bottom_layout->setContentsMargins(10, 10, 10, 10);
    bottom_layout->setSpacing(10);
    bottom_layout->addWidget(answer_button_);
    bottom_layout->addWidget(decline_button_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    layout->addWidget(top_bar);
    layout->addWidget(white_area_, 1);
    layout->addWidget(bottom_bar);
    layout->addWidget(bottom);

    connect(answer_button_, &QPushButton::clicked, this, &VQCallNotifyPage::accept_call);
    connect(decline_button_, &QPushButton::clicked, this, &VQCallNotifyPage::reject_call);

    if (engine == nullptr) return;
    engine->call.on_call_received = [this](const std::string& name, const std::string& account) {
        return handle_call_received(name, account);
    };
    engine->call.on_call_disconnecting = [this] { return handle_call_disconnecting(); };
}

bool VQCallNotifyPage::window_out_of_sight() const {
    QWidget* window = main_dialog_instance();
    if (window == nullptr) return false;
    if (window->isMinimized() || main_window_says(window, "is_in_tray")) return true;
    bool progress_shown = false;
    if (VQPage* settings = VQPage::page(kSettingsTabId))
        QMetaObject::invokeMethod(settings, "is_progress_dialog_visible",
                                  Q_RETURN_ARG(bool, progress_shown));
    return !window->isActiveWindow() && !progress_shown;
}

int VQCallNotifyPage::handle_call_received(const std::string& display_name,
                                           const std::string& account_id) {
    if (engine() != nullptr)
        engine()->call.on_call_disconnecting = [this] { return handle_call_disconnecting(); };
    VQConfirmDialog::hide_all();
    // The core tells the same call again when it learns the caller's name:
    // the pop-up showing it keeps its place, so a click on its Answer lands.
    const bool same_caller_shown =
        popup_ != nullptr && popup_->isVisible() && account_id == caller_account_id_;
    caller_account_id_ = account_id;
    // The core names a caller by the address book or else by the address;
    // the address stands in for a name that did not come.
    caller_display_name_ = display_name.empty() ? account_id : display_name;
    name_label_->set_elided_text(QString::fromStdString(caller_display_name_));
    white_area_->setText(QString());
    text_label_->setText(tr("would like to Vemba with you..."));
    set_front_page(kPageId, VQSlidingStackedWidget::immediate);
    // Every call starts with neither Answer nor Decline under Return: the
    // button the last call was handled with keeps no focus for this one.
    if (!same_caller_shown) setFocus(Qt::OtherFocusReason);
    if (same_caller_shown) {
        popup_->set_caller_name(QString::fromStdString(caller_display_name_));
        return 0;
    }
    if (!window_out_of_sight()) return 0;
    // One pop-up at a time: its Answer accepts only the caller it shows.
    close_popup();
    popup_ = new VQCallNotifyDialog(QString::fromStdString(caller_display_name_), nullptr);
    connect(popup_, &VQCallNotifyDialog::answer_button_clicked, this,
            &VQCallNotifyPage::handle_notify_dialog_answer);
    connect(popup_, &VQCallNotifyDialog::decline_button_clicked, this,
            &VQCallNotifyPage::reject_call);
    popup_->show_animated();
    call_main_window("change_to_alert_icon");
    return 0;
}

int VQCallNotifyPage::handle_call_disconnecting() {
    close_popup();
    emit call_handled(true);
    return 0;
}

void VQCallNotifyPage::close_popup() {
    if (popup_ == nullptr) return;
    popup_->close();
    // The pop-up's own button may be the sender of what runs now.
    popup_->deleteLater();
    popup_ = nullptr;
}

void VQCallNotifyPage::accept_call() {
    call_main_window("change_to_normal_icon");
    if (engine() != nullptr) engine()->call.accept_call(caller_account_id_);
    close_popup();
    emit call_handled(false);
}

void VQCallNotifyPage::reject_call() {
    call_main_window("change_to_normal_icon");
    if (engine() != nullptr) engine()->call.reject_call(caller_account_id_);
    close_popup();
    emit call_handled(false);
}

void VQCallNotifyPage::handle_notify_dialog_answer() {
    if (QWidget* window = main_dialog_instance()) {
        window->showNormal();
        window->raise();
        window->activateWindow();
        call_main_window("set_not_in_tray");
        window->repaint();
    }
    accept_call();
}

void VQCallNotifyPage::showEvent(QShowEvent* event) {
    VQPage::showEvent(event);
    emit call_coming();
}

}  // namespace vemba_qt
