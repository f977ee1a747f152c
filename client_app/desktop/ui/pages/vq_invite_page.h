#pragma once

#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_core/session/xmpp/schema/session.pb.h"

class QPushButton;

namespace vemba_qt {

class VQContactList;
class VQSearchBox;

// Page 10: picks the address-book contacts to invite by e-mail or by SMS
// from the candidates the core offers, and hands the choice back.
class VQInvitePage : public VQPage {
    Q_OBJECT
  public:
    VQInvitePage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);

    VQContactList* list() const { return list_; }
    VQSearchBox* search_box() const { return search_box_; }
    QPushButton* preview_button() const { return preview_; }
    bool email_mode() const { return email_mode_; }

  public slots:
    void handle_cancel_btn_clicked();
    void handle_select_all_btn_clicked();
    void handle_unselect_all_btn_clicked();
    void flip_selection_mode_if_necessary();
    void handle_preview_btn_clicked();
    void handle_invite_list_changed();
    void handle_search(QString text);

  private:
    using Contacts = google::protobuf::RepeatedPtrField<zindrok::xmpp::Contact>;
    int show_candidates(bool email_mode, const Contacts& contacts);

    VQContactList* list_;
    VQSearchBox* search_box_;
    QPushButton* preview_;
    bool email_mode_ = true;
};

}  // namespace vemba_qt
