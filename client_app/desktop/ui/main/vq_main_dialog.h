#pragma once

#include <QSystemTrayIcon>

#include "client_app/desktop/ui/kit/vq_skinned_dialog.h"

class QAction;
class QMenu;

namespace zindrok::vemba_pc {
class VembaEngine;
}

namespace vemba_qt {

class VQCallingSession;
class VQTimer;

// The client's one main window: the skinned window holding the main stack of
// pages, its tray icon with the "Show Vemba" and "Quit" menu, taskbar
// flashing while a call rings unseen, hiding to the tray on close, quitting
// after the call has ended, and replacing itself on a skin change.
class VQMainDialog : public VQSkinnedDialog {
    Q_OBJECT
  public:
    static constexpr int kFlashIntervalMs = 1000;
    static constexpr int kFlashTicks = 60;
    static constexpr int kQuitRetryMs = 2000;
    static constexpr int kQuitRetries = 5;

    // Builds the first main window and makes it the instance.
    static QWidget* create(zindrok::vemba_pc::VembaEngine* engine, int skin_id);
    static VQMainDialog* instance();

    // A null `overlay_host` builds the pages; otherwise the host of the
    // window being replaced, with its pages, becomes this window's content.
    VQMainDialog(zindrok::vemba_pc::VembaEngine* engine, int skin_id, QWidget* overlay_host);
    ~VQMainDialog() override;

    void sleep();
    void wakeup();
    void change_sys_tray(const QString& tray_image, const QString& window_image);
    void setVisible(bool visible) override;
    // Replaces this window by one wearing `skin_id`; the pages move over.
    // Called by name from the skin page.
    Q_INVOKABLE virtual void change_skin(int skin_id);

    Q_INVOKABLE bool is_in_tray() const { return is_in_tray_; }
    QSystemTrayIcon* tray_icon() const { return tray_icon_; }
    QMenu* tray_menu() const { return tray_menu_; }
    QAction* show_action() const { return show_action_; }
    QAction* quit_action() const { return quit_action_; }
    VQTimer* flash_timer() const { return flash_timer_; }
    int flash_count() const { return flash_count_; }
    VQTimer* quit_timer() const { return quit_timer_; }
    VQCallingSession* calling_session() const;

  public slots:
    void change_to_normal_icon();
    void change_to_alert_icon();
    void set_not_in_tray();
    void start_flash_window();
    void stop_flash_window(bool flash_as_active);
    void stop_flash_window();
    void handle_tray_icon_actived(QSystemTrayIcon::ActivationReason reason);
    void handle_taskbar_timer_on_time();
    void quit();

  protected:
    void closeEvent(QCloseEvent* event) override;
    // The window is not a question to answer: Escape (which QDialog takes as
    // "reject") never hides it, past the tray's bookkeeping or, without a
    // tray, out of reach; it goes back from a page that has a way back.
    void reject() override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void create_tray_icon();
    // The window's title: the program and the signed-in account.
    void update_title();

  public:
    // "First Last (+code number)", or what of it the account has; empty
    // before any account.
    static QString account_title();

  private:
    void build_pages();
    void private_quit();
    void flash(bool invert);

    zindrok::vemba_pc::VembaEngine* engine_;
    QSystemTrayIcon* tray_icon_ = nullptr;
    bool is_in_tray_ = false;
    // The server refused the account: no account is named until one signs
    // up or in again.
    bool signed_out_ = false;
    QMenu* tray_menu_ = nullptr;
    QAction* show_action_ = nullptr;
    QAction* quit_action_ = nullptr;
    VQTimer* flash_timer_ = nullptr;
    int flash_count_ = 0;
    bool attention_on_ = false;  // what the last flash step asked for
    VQTimer* quit_timer_ = nullptr;
    int quit_retries_ = 0;
};

}  // namespace vemba_qt
