#include "client_app/desktop/ui/main/vq_main_dialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QShortcut>
#include <QVBoxLayout>

#include "client_app/desktop/engine/desktop_config.h"
#include "client_app/desktop/engine/vemba_engine.h"
#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_app/desktop/ui/framework/vq_sliding_stacked_widget.h"
#include "client_app/desktop/ui/kit/main_dialog.h"
#include "client_app/desktop/ui/kit/vq_modal_dialog.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/kit/vq_timer.h"
#include "client_app/desktop/ui/main/vq_main_page.h"
#include "client_app/desktop/ui/pages/vq_alerts_page.h"
#include "client_app/desktop/ui/pages/vq_audio_call_page.h"
#include "client_app/desktop/ui/pages/vq_audio_settings_page.h"
#include "client_app/desktop/ui/pages/vq_call_notify_page.h"
#include "client_app/desktop/ui/pages/vq_calling_session.h"
#include "client_app/desktop/ui/pages/vq_camera_settings_page.h"
#include "client_app/desktop/ui/pages/vq_country_selector_page.h"
#include "client_app/desktop/ui/pages/vq_invite_page.h"
#include "client_app/desktop/ui/pages/vq_invite_preview_page.h"
#include "client_app/desktop/ui/pages/vq_register_page.h"
#include "client_app/desktop/ui/pages/vq_skin_page.h"
#include "client_app/desktop/ui/pages/vq_sort_display_page.h"
#include "client_app/desktop/ui/pages/vq_verify_enter_code_page.h"
#include "client_app/desktop/ui/pages/vq_verify_landing_page.h"
#include "client_app/desktop/ui/pages/vq_video_call_page.h"
#include "client_app/desktop/ui/tips/vq_tips_page.h"
#include "client_base/log/vemba_log.h"
#include "client_core/session/account/user_info.h"
#include "platform/desktop/window_attention.h"

namespace vemba_qt {

using zindrok::vemba_pc::DesktopConfig;

namespace {

constexpr int kCallPageId = 2;
const char kNormalIcon[] = ":/images/vemba_logo_big.png";
const char kAlertTrayIcon[] = ":/images/vemba_alert_systemtray.png";
const char kAlertWindowIcon[] = ":/images/vemba_alert_taskbar.png";

VQMainDialog* g_instance = nullptr;
// Shared by both call pages; lives until exit.
VQCallingSession* g_calling_session = nullptr;

void make_instance(VQMainDialog* window) {
    g_instance = window;
    set_main_dialog_instance(window);
}

}  // namespace

QWidget* VQMainDialog::create(zindrok::vemba_pc::VembaEngine* engine, int skin_id) {
    auto* window = new VQMainDialog(engine, skin_id, nullptr);
    make_instance(window);
    return window;
}

VQMainDialog* VQMainDialog::instance() { return g_instance; }

VQCallingSession* VQMainDialog::calling_session() const { return g_calling_session; }

VQMainDialog::VQMainDialog(zindrok::vemba_pc::VembaEngine* engine, int skin_id,
                           QWidget* overlay_host)
    : VQSkinnedDialog(skin_id, overlay_host, nullptr), engine_(engine) {
    ZK_LOG_DEBUG(win_ui, "%s", "vemba_qt::VQMainDialog::VQMainDialog");
    is_in_tray_ = false;
    create_tray_icon();
    if (overlay_host == nullptr) {
        build_pages();
        // A sign-up or sign-in names the account while the window is up:
        // the title follows at once, not only at the next activation.
        if (engine_ != nullptr) {
            auto& completed = engine_->user.on_login_completed;
            completed = [page_handler = completed](int result) {
                if (VQMainDialog* window = VQMainDialog::instance()) {
                    const auto* user = zindrok::xmpp::UserInfo::getInstance();
                    if (user != nullptr && user->isRegistered()) window->signed_out_ = false;
                    window->update_title();
                }
                return page_handler ? page_handler(result) : 0;
            };
            auto& notice = engine_->user.on_register_user_notice;
            notice = [page_handler = notice](const std::string& key) {
                if (VQMainDialog* window = VQMainDialog::instance()) {
                    window->signed_out_ = window->signed_out_ || key == "signed_out";
                    window->update_title();
                }
                return page_handler ? page_handler(key) : 0;
            };
        }
    }

    if (VQPage* incoming = VQPage::page(1)) {
        connect(incoming, SIGNAL(call_coming()), this, SLOT(start_flash_window()));
        connect(incoming, SIGNAL(call_handled(bool)), this, SLOT(stop_flash_window(bool)));
    }
    connect(tray_icon_, &QSystemTrayIcon::activated, this, &VQMainDialog::handle_tray_icon_actived);
    flash_timer_ = new VQTimer(this);
    connect(flash_timer_, &VQTimer::timeout, this, &VQMainDialog::handle_taskbar_timer_on_time);
    flash_count_ = 0;
    quit_timer_ = new VQTimer(this);
    quit_timer_->set_single_shot(true);
    connect(quit_timer_, &VQTimer::timeout, this, &VQMainDialog::quit);
    // The desktop's way to quit a program from its window (Ctrl+Q).
    auto* quit_key = new QShortcut(QKeySequence(QKeySequence::Quit), this);
    quit_key->setContext(Qt::ApplicationShortcut);
    connect(quit_key, &QShortcut::activated, this, &VQMainDialog::quit);
    update_title();
}

QString VQMainDialog::account_title() {
    const zindrok::xmpp::UserInfo* user = zindrok::xmpp::UserInfo::getInstance();
    if (user == nullptr) return QString();
    const QString name =
        QString::fromStdString(user->getFirstName() + " " + user->getLastName()).trimmed();
    const std::string phone = user->getPhoneNumber();
    QString number;
    if (!phone.empty()) {
        const std::string code = user->getCountryCode();
        number = QString::fromStdString((code.empty() ? "" : "+" + code + " ") + phone);
    }
    if (!name.isEmpty() && !number.isEmpty()) return name + " (" + number + ")";
    return name.isEmpty() ? number : name;
}

// Two accounts' windows side by side tell themselves apart by the account.
void VQMainDialog::update_title() {
    const QString account = signed_out_ ? QString() : account_title();
    setWindowTitle(account.isEmpty() ? tr("Vemba")
                                     : tr("Vemba") + QString::fromUtf8(" \u2013 ") + account);
}

VQMainDialog::~VQMainDialog() {
    // The menu has no parent widget: it goes with its window.
    delete tray_menu_;
    if (g_instance == this) make_instance(nullptr);
}

void VQMainDialog::build_pages() {
    auto* stack = new VQSlidingStackedWidget(content_widget());
    VQPage::set_main_stack(stack);
    if (g_calling_session == nullptr) g_calling_session = new VQCallingSession();
    VQPage* pages[16] = {};
    pages[8] = new VQCountrySelectorPage(engine_, stack);
    pages[0] = new VQMainPage(engine_, stack);
    pages[1] = new VQCallNotifyPage(engine_, stack);
    pages[2] = new VQAudioCallPage(engine_, g_calling_session, stack);
    pages[3] = new VQVideoCallPage(engine_, g_calling_session, stack);
    pages[4] = new VQRegisterPage(engine_, stack);
    pages[5] = new VQAudioSettingsPage(engine_, stack);
    pages[6] = new VQCameraSettingsPage(engine_, stack);
    pages[7] = new VQTipsPage(engine_, stack);
    pages[9] = new VQAlertsPage(engine_, stack);
    pages[10] = new VQInvitePage(engine_, stack);
    pages[11] = new VQInvitePreviewPage(engine_, stack);
    pages[12] = new VQSkinPage(engine_, stack);
    pages[13] = new VQVerifyLandingPage(engine_, stack);
    pages[14] = new VQVerifyEnterCodePage(engine_, stack);
    pages[15] = new VQSortDisplayPage(engine_, stack);
    for (VQPage* page : pages) stack->addWidget(page);
    auto* layout = new QVBoxLayout(content_widget());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack, 1);
}

void VQMainDialog::create_tray_icon() {
    show_action_ = new QAction(tr("Show Vemba"), this);
    connect(show_action_, &QAction::triggered, this, &VQMainDialog::showNormal);
    connect(show_action_, &QAction::triggered, this, &VQMainDialog::set_not_in_tray);
    quit_action_ = new QAction(tr("Quit"), this);
    connect(quit_action_, &QAction::triggered, this, &VQMainDialog::quit);
    tray_menu_ = new QMenu();
    tray_menu_->addAction(show_action_);
    tray_menu_->addSeparator();
    tray_menu_->addAction(quit_action_);
    tray_icon_ = new QSystemTrayIcon(this);
    tray_icon_->setContextMenu(tray_menu_);
    tray_icon_->setToolTip(tr("Vemba Video Calls"));
}

void VQMainDialog::setVisible(bool visible) {
    if (show_action_ != nullptr) show_action_->setEnabled(!visible);
    VQSkinnedDialog::setVisible(visible);
}

void VQMainDialog::closeEvent(QCloseEvent* event) {
    // Many Linux desktops have no tray: there the window is the program, and
    // closing it quits (a call is ended first).
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        ZK_LOG_INFO(win_ui, "%s: no system tray; closing the window quits",
                    "vemba_qt::VQMainDialog::closeEvent");
        event->ignore();
        quit();
        return;
    }
    if (tray_icon_ != nullptr) tray_icon_->setVisible(true);
    if (tray_icon_ == nullptr || !tray_icon_->isVisible()) {
        ZK_LOG_DEBUG(win_ui, "System tray icon disappears when the window closes");
        return;
    }
    DesktopConfig& config = DesktopConfig::instance();
    if (config.get_mini_alert(true)) {
        // The text stays whole, so a search finds it.
        // clang-format off
        const QString notice = tr("Vemba will be running in the background and you may Right Click the icon in the system tray to exit.");
        // clang-format on
        const int result = VQModalDialog::show_modal(tr("Vemba"), notice, tr("OK"),
                                                     tr("Don't show this again"), this);
        // Closing the notice or pressing Escape answers nothing: the window
        // stays, and so does the notice for the next close.
        if (result == VQModalDialog::kClosed || result == VQModalDialog::kOther) {
            event->ignore();
            return;
        }
        config.set_mini_alert(result == VQModalDialog::kButton);
    }
    event->ignore();
    hide();
    if (engine_ != nullptr) engine_->user.put_app_in_background();
    is_in_tray_ = true;
    ZK_LOG_DEBUG(win_ui, "%s: is_in_tray = %d", "vemba_qt::VQMainDialog::closeEvent", 1);
}

void VQMainDialog::reject() {
    // On a page with a back button it goes back, as that button does.
    VQSlidingStackedWidget* stack = VQPage::main_stack();
    auto* page = stack != nullptr ? dynamic_cast<VQPage*>(stack->currentWidget()) : nullptr;
    if (page == nullptr || page->nav_bar() == nullptr || !isAncestorOf(page)) return;
    QAbstractButton* back = page->nav_bar()->nav_button();
    if (back != nullptr && back->isVisible() && back->isEnabled()) back->click();
}

void VQMainDialog::set_not_in_tray() {
    ZK_LOG_DEBUG(win_ui, "%s", "vemba_qt::VQMainDialog::set_not_in_tray");
    is_in_tray_ = false;
    if (engine_ != nullptr) engine_->user.put_app_in_foreground();
}

void VQMainDialog::showEvent(QShowEvent* event) {
    ZK_LOG_DEBUG(win_ui, "%s", "vemba_qt::VQMainDialog::showEvent");
    update_title();
    change_to_normal_icon();
    if (engine_ != nullptr) engine_->user.put_app_in_foreground();
    VQSkinnedDialog::showEvent(event);
}

void VQMainDialog::changeEvent(QEvent* event) {
    const bool minimized = windowState() == Qt::WindowMinimized;
    ZK_LOG_DEBUG(win_ui, "%s(): event_type=%d, isActiveWindow=%d, isMinimized:%d",
                 "vemba_qt::VQMainDialog::changeEvent", static_cast<int>(event->type()),
                 isActiveWindow() ? 1 : 0, minimized ? 1 : 0);
    if (tray_icon_ != nullptr) {
        if (!tray_icon_->isVisible()) {
            ZK_LOG_DEBUG(win_ui, "System tray icon disappears");
            tray_icon_->setVisible(true);
            if (tray_icon_->isVisible()) ZK_LOG_DEBUG(win_ui, "Show icon after it disappears");
        }
        tray_icon_->setVisible(true);
    }
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow()) {
            ZK_LOG_DEBUG(win_ui, "%s(): restore window, refresh contacts",
                         "vemba_qt::VQMainDialog::changeEvent");
            change_to_normal_icon();
            update_title();
            if (engine_ != nullptr) engine_->contacts.request_contacts();
            content_widget()->repaint();
        } else if (minimized) {
            ZK_LOG_DEBUG(win_ui, "%s(): window minimized", "vemba_qt::VQMainDialog::changeEvent");
            if (engine_ != nullptr) engine_->user.put_app_in_background();
        }
    }
    VQSkinnedDialog::changeEvent(event);
}

void VQMainDialog::handle_tray_icon_actived(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger) return;
    set_not_in_tray();
    showNormal();
    raise();
    activateWindow();
    change_to_normal_icon();
}

void VQMainDialog::quit() {
    const bool in_call = engine_ != nullptr && engine_->call.in_call;
    if (in_call && quit_retries_ < kQuitRetries) {
        ZK_LOG_DEBUG(win_ui, "%s : In call, terminate call first, wait 2s then quit.",
                     "vemba_qt::VQMainDialog::quit");
        ++quit_retries_;
        if (VQPage* call_page = VQPage::page(kCallPageId))
            QMetaObject::invokeMethod(call_page, "terminate_call");
        quit_timer_->start(kQuitRetryMs);
        return;
    }
    if (in_call)
        ZK_LOG_WARN(win_ui, "%s: the call did not end after %d tries; quitting anyway",
                    "vemba_qt::VQMainDialog::quit", kQuitRetries);
    private_quit();
    ZK_LOG_DEBUG(win_ui, "%s: after private_quit()", "vemba_qt::VQMainDialog::quit");
}

void VQMainDialog::private_quit() {
    delete tray_icon_;
    tray_icon_ = nullptr;
    ZK_LOG_DEBUG(win_ui, "%s: icon in system tray deleted.",
                 "vemba_qt::VQMainDialog::private_quit");
    QCoreApplication::quit();
    ZK_LOG_DEBUG(win_ui, "%s: qApp->quit() executed.", "vemba_qt::VQMainDialog::private_quit");
}

void VQMainDialog::sleep() {
    ZK_LOG_DEBUG(win_ui, "sleep VQMaindialog");
    if (engine_ == nullptr) return;
    if (engine_->call.in_call) {
        if (VQPage* call_page = VQPage::page(kCallPageId))
            QMetaObject::invokeMethod(call_page, "terminate_call");
    }
    engine_->user.put_app_in_background();
}

void VQMainDialog::wakeup() {
    ZK_LOG_DEBUG(win_ui, "%s", "vemba_qt::VQMainDialog::wakeup");
    if (engine_ != nullptr) engine_->user.put_app_in_foreground();
}

void VQMainDialog::change_sys_tray(const QString& tray_image, const QString& window_image) {
    ZK_LOG_DEBUG(win_ui, "%s", "vemba_qt::VQMainDialog::change_sys_tray");
    if (tray_icon_ != nullptr) {
        tray_icon_->setIcon(QIcon(tray_image));
        tray_icon_->setVisible(true);
    }
    setWindowIcon(QIcon(window_image));
}

void VQMainDialog::change_to_normal_icon() {
    ZK_LOG_DEBUG(win_ui, "%s", "vemba_qt::VQMainDialog::change_to_normal_icon");
    VQMainDialog* target = instance() != nullptr ? instance() : this;
    target->change_sys_tray(kNormalIcon, kNormalIcon);
}

void VQMainDialog::change_to_alert_icon() {
    ZK_LOG_DEBUG(win_ui, "%s", "vemba_qt::VQMainDialog::change_to_alert_icon");
    VQMainDialog* target = instance() != nullptr ? instance() : this;
    target->change_sys_tray(kAlertTrayIcon, kAlertWindowIcon);
}

void VQMainDialog::flash(bool invert) {
    // The window's own record, not a read-back: the window manager applies
    // each request later, and a tick must not act on a stale mark.
    attention_on_ = invert && !attention_on_;
    vemba::desktop::set_window_attention(static_cast<unsigned long>(winId()), attention_on_);
}

void VQMainDialog::start_flash_window() {
    if (isActiveWindow()) return;
    flash_timer_->start(kFlashIntervalMs);
    ZK_LOG_DEBUG(win_ui, "%s", "vemba_qt::VQMainDialog::start_flash_window");
}

void VQMainDialog::stop_flash_window(bool flash_as_active) {
    if (!flash_timer_->is_active()) return;
    flash_timer_->stop();
    flash_count_ = 0;
    if (!flash_as_active) flash(false);
}

void VQMainDialog::stop_flash_window() { stop_flash_window(false); }

void VQMainDialog::handle_taskbar_timer_on_time() {
    if (isActiveWindow()) {
        if (flash_timer_->is_active()) {
            flash_timer_->stop();
            flash_count_ = 0;
            flash(false);
        }
    } else if (flash_count_ < kFlashTicks) {
        flash(true);
        ++flash_count_;
    } else {
        flash_timer_->stop();
        flash_count_ = 0;
    }
}

void VQMainDialog::change_skin(int skin_id) {
    QWidget* host = overlay_host();
    detach_host();
    disconnect(this, nullptr, this, nullptr);
    auto* next = new VQMainDialog(engine_, skin_id, host);
    make_instance(next);
    // Later, not now: a page's click handler may be what called us.
    hide();
    deleteLater();
    next->show();
}

}  // namespace vemba_qt
