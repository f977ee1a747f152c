#pragma once

#include <string>

#include "client_app/desktop/ui/tabs/vq_tab_page.h"
#include "client_core/session/xmpp/schema/session.pb.h"

class QLabel;
class QPushButton;
class QWidget;

namespace vemba_qt {

class VQLabel;
class VQLineEdit;
class VQNavLink;
class VQTableGroup;
class VQWaitIndicatorWidget;

// Tab page 102: looks a user of the service up by mobile number or e-mail
// address and adds the user found to the contacts. The core leads the
// dialogue; the page posts requests and shows what comes back.
class VQAddSearchPage : public VQTabPage {
    Q_OBJECT
  public:
    VQAddSearchPage(zindrok::vemba_pc::VembaEngine* engine, VQTabWidget* tab_widget);

    void switch_back_to_add_search_page();
    void set_search_results(const zindrok::xmpp::Contact& contact);

    VQLineEdit* mobile_field() const { return mobile_; }
    VQLineEdit* email_field() const { return email_; }
    VQNavLink* country_link() const { return country_link_; }
    QPushButton* search_button() const { return search_; }
    QPushButton* add_button() const { return add_; }
    VQLabel* result_label() const { return result_label_; }
    QWidget* result_row() const { return result_row_; }
    VQTableGroup* mobile_group() const { return mobile_group_; }
    VQTableGroup* email_group() const { return email_group_; }
    bool phone_search() const { return phone_search_; }
    const std::string& country_code() const { return country_code_; }
    const std::string& country_name() const { return country_name_; }
    const std::string& country_id() const { return country_id_; }

  public slots:
    void handle_search_btn_clicked();
    void handle_cancel_btn_clicked();
    void handle_add_btn_clicked();
    void handle_mobile_text_focused();
    void handle_email_text_focused();
    void format_and_check_mobile();
    void check_email_address();
    void handle_click_country_link();
    void country_selected(std::string code, std::string name, std::string id);
    void handle_confirm_dialog_ok_clicked();

  public:
    void on_leave() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The result's text, cut only where the row has no room for it: the
    // row's own width is stale while it is hidden, the page's is not.
    void fit_result_text();
    using Countries = google::protobuf::RepeatedPtrField<zindrok::xmpp::CountryCode>;
    int reset_form();
    int show_countries(const Countries& countries, const zindrok::xmpp::CountryCode* selected);
    int show_found_self();
    void bind_phone_formatted();
    void request_formatting();
    void set_country(const std::string& code, const std::string& name, const std::string& id);

    QLabel* title_;
    QWidget* result_row_;
    VQLabel* result_label_;
    QString result_text_;
    VQTableGroup* mobile_group_;
    VQNavLink* country_link_;
    VQLineEdit* mobile_;
    QLabel* or_label_;
    VQTableGroup* email_group_;
    VQLineEdit* email_;
    QPushButton* search_;
    QPushButton* add_;
    zindrok::xmpp::Contact found_contact_;
    bool phone_search_ = true;
    std::string country_code_;
    std::string country_name_;
    std::string country_id_;
    VQWaitIndicatorWidget* wait_indicator_ = nullptr;
};

}  // namespace vemba_qt
