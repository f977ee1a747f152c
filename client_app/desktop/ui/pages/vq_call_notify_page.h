#pragma once

#include <QPointer>
#include <string>

#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_app/desktop/ui/pages/vq_call_notify_dialog.h"

class QLabel;
class QPushButton;

namespace vemba_qt {

class VQLabel;

// Page 1: an incoming call with Answer and Decline. When the main window is
// out of sight the page also opens the always-on-top pop-up. Tells the main
// window that a call rings (it flashes the taskbar) and that it was handled.
class VQCallNotifyPage : public VQPage {
    Q_OBJECT
  public:
    VQCallNotifyPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);

    // Engine callbacks.
    int handle_call_received(const std::string& display_name, const std::string& account_id);
    int handle_call_disconnecting();

    VQCallNotifyDialog* popup() const { return popup_; }
    QPushButton* answer_button() const { return answer_button_; }
    QPushButton* decline_button() const { return decline_button_; }
    VQLabel* name_label() const { return name_label_; }
    QLabel* text_label() const { return text_label_; }
    const std::string& caller_account_id() const { return caller_account_id_; }

  signals:
    void call_coming();
    void call_handled(bool active);

  public slots:
    void accept_call();
    void reject_call();
    void handle_notify_dialog_answer();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void close_popup();
    bool window_out_of_sight() const;

    VQLabel* name_label_;
    QLabel* text_label_;
    QLabel* white_area_;
    QPushButton* answer_button_;
    QPushButton* decline_button_;
    QPointer<VQCallNotifyDialog> popup_;
    std::string caller_display_name_;
    std::string caller_account_id_;
};

}  // namespace vemba_qt
