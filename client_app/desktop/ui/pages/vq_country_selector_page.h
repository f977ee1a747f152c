#pragma once

#include <map>
#include <string>

#include "client_app/desktop/ui/framework/vq_page.h"
#include "client_core/session/xmpp/schema/session.pb.h"

namespace vemba_qt {

class VQContactList;
class VQSearchBox;

// One country as the selector keeps it for its callers.
struct CountryItem {
    std::string code;  // dial code, digits without "+"
    std::string name;
    std::string id;
};

// Page 8: a searchable list of countries with their dial codes. A caller
// fills it, marks its current choice, connects to country_selected and
// switches here; a click emits the choice and goes back.
class VQCountrySelectorPage : public VQPage {
    Q_OBJECT
  public:
    VQCountrySelectorPage(zindrok::vemba_pc::VembaEngine* engine, QWidget* parent);

    void set_countries(
        const google::protobuf::RepeatedPtrField<zindrok::xmpp::CountryCode>& countries);
    void set_selected(const std::string& code, const std::string& name);

    VQContactList* list() const { return list_; }
    VQSearchBox* search_box() const { return search_box_; }

  signals:
    void country_selected(std::string code, std::string name, std::string id);

  public slots:
    void handle_country_selected(const std::string& key, const std::string& name);
    void handle_search(const QString& text);

  private:
    VQContactList* list_;
    VQSearchBox* search_box_;
    std::map<std::string, CountryItem> countries_;
};

}  // namespace vemba_qt
