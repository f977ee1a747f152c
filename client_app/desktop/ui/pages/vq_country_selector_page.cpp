#include "client_app/desktop/ui/pages/vq_country_selector_page.h"

#include <QVBoxLayout>

#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/pages/vq_contact_list.h"
#include "client_app/desktop/ui/pages/vq_search_box.h"

namespace vemba_qt {

namespace {

// Dial code and name: two countries may share a dial code.
std::string row_key(const std::string& code, const std::string& name) { return code + "\t" + name; }

}  // namespace

VQCountrySelectorPage::VQCountrySelectorPage(zindrok::vemba_pc::VembaEngine* engine,
                                             QWidget* parent)
    : VQPage(engine, 8, parent) {
    set_nav_bar(tr("Country"), tr("Cancel"), QString(), false);
    connect(nav_bar(), &VQNavBar::nav_btn_clicked, this,
            &VQCountrySelectorPage::back_to_previous_page);
    search_box_ = new VQSearchBox(content_panel());
    connect(search_box_, &VQSearchBox::text_edited, this, &VQCountrySelectorPage::handle_search);
    list_ = new VQContactList(0, 3, 0, 2, 0, true, content_panel());
    list_->setObjectName("country_list");
    list_->scroll_to_current_on_show = true;
    connect(list_, &VQContactList::clicked_row, this,
            &VQCountrySelectorPage::handle_country_selected);
    auto* layout = new QVBoxLayout(content_panel());
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(search_box_);
    layout->addWidget(list_);
}

void VQCountrySelectorPage::set_countries(
    const google::protobuf::RepeatedPtrField<zindrok::xmpp::CountryCode>& countries) {
    countries_.clear();
    list_->clear();
    for (const zindrok::xmpp::CountryCode& country : countries) {
        const std::string key = row_key(country.country_code(), country.country_name());
        list_->add_item(key, key, country.country_name(), "+" + country.country_code(),
                        country.country_id(), 0);
        countries_[key] =
            CountryItem{country.country_code(), country.country_name(), country.country_id()};
    }
    list_->refresh();
}

void VQCountrySelectorPage::set_selected(const std::string& code, const std::string& name) {
    list_->set_current_key(row_key(code, name));
}

void VQCountrySelectorPage::handle_country_selected(const std::string& key, const std::string&) {
    const CountryItem item = countries_[key];
    emit country_selected(item.code, item.name, item.id);
    back_to_previous_page();
}

void VQCountrySelectorPage::handle_search(const QString& text) {
    list_->set_search_text(text.toUtf8().toStdString());
}

}  // namespace vemba_qt
