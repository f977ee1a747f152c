#pragma once

#include <QPointer>
#include <map>
#include <string>

#include "client_app/desktop/ui/tabs/vq_tab_page.h"
#include "client_core/session/xmpp/schema/session.pb.h"

namespace vemba_qt {

class VQConfirmDialog;
class VQContactList;
class VQListWithHint;
class VQWaitIndicatorWidget;

// Page 100, the first tab: the contacts the core sends, users of the service
// first-class (a click calls them), the others offered for an invitation.
// Each contacts update replaces the whole list.
class VQContactsTab : public VQTabPage {
    Q_OBJECT
  public:
    VQContactsTab(zindrok::vemba_pc::VembaEngine* engine, VQTabWidget* tab_widget);

    // A contact's name as the lists show it: first and last name in the
    // order of "sort_order", else either, else the number, the e-mail, or
    // "unknown". UTF-8.
    static std::string create_display_name(const zindrok::xmpp::Contact& contact);
    // The rule above for separate fields (the call log has no Contact).
    static std::string create_display_name(const std::string& first_name,
                                           const std::string& last_name,
                                           const std::string& subscriber_number,
                                           const std::string& email);

    // Engine callbacks.
    int handle_login_completed();
    int show_invite_prompt();

    void on_switched_to() override;
    VQContactList* list() const { return list_; }
    VQListWithHint* list_with_hint() const { return list_with_hint_; }
    bool has_toggle_bar() const { return toggle_bar_; }

  public slots:
    void handle_click_row(const std::string& key, const std::string& name);
    void handle_add_btn_clicked();
    void handle_invite_or_add_btn_clicked();
    void handle_button_switched(int index);
    void do_invite();
    void cancel_invite();
    int handle_update_contacts(
        zindrok::xmpp::ContactsSource source,
        const google::protobuf::RepeatedPtrField<zindrok::xmpp::Contact>& contacts);

  protected:
    void showEvent(QShowEvent* event) override;

  private slots:
    void handle_clear_account();
    void show_diaglog_if_needed();
    void close_diaglog();

  private:
    void set_toggle_bar();
    void set_plain_bar_with_add_button();

    VQContactList* list_ = nullptr;
    VQListWithHint* list_with_hint_ = nullptr;
    std::map<std::string, zindrok::xmpp::Contact> address_book_;
    zindrok::xmpp::Contact pending_contact_;
    QPointer<VQConfirmDialog> tip_dialog_;
    QPointer<VQWaitIndicatorWidget> wait_indicator_;
    bool toggle_bar_ = false;
};

}  // namespace vemba_qt
