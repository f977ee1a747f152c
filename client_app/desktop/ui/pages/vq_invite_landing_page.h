#pragma once

#include "client_app/desktop/ui/tabs/vq_tab_page.h"

class QLabel;
class QPushButton;

namespace vemba_qt {

// Tab page 104: the start of an invitation, asking the core for the
// contacts to invite by e-mail or by SMS.
class VQInviteLandingPage : public VQTabPage {
    Q_OBJECT
  public:
    VQInviteLandingPage(zindrok::vemba_pc::VembaEngine* engine, VQTabWidget* tab_widget);

    QLabel* explanation_label() const { return explanation_; }
    QLabel* logo_label() const { return logo_; }
    QPushButton* email_button() const { return email_; }
    QPushButton* sms_button() const { return sms_; }

  public slots:
    void handle_invite_via_email();
    void handle_invite_via_sms();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QLabel* explanation_;
    QLabel* logo_;
    QPushButton* email_;
    QPushButton* sms_;
};

}  // namespace vemba_qt
