// The country selector in the main window: filling, searching by name in
// any case, two countries with dial code 1, one emission per click and the
// way back to the caller.
#include <QAbstractButton>
#include <QParallelAnimationGroup>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "client_app/desktop/ui/framework/vq_sliding_stacked_widget.h"
#include "client_app/desktop/ui/kit/vq_edit.h"
#include "client_app/desktop/ui/kit/vq_nav_bar.h"
#include "client_app/desktop/ui/pages/page_test_support.h"
#include "client_app/desktop/ui/pages/vq_contact_list.h"
#include "client_app/desktop/ui/pages/vq_contact_list_model.h"
#include "client_app/desktop/ui/pages/vq_country_selector_page.h"
#include "client_app/desktop/ui/pages/vq_search_box.h"

Q_DECLARE_METATYPE(std::string)

namespace vemba_qt::test {
namespace {

class CountrySelectorTest : public PageTest {
  protected:
    VQCountrySelectorPage* page() { return static_cast<VQCountrySelectorPage*>(VQPage::page(8)); }
    void finish_slide() {
        VQPage::main_stack()->animation_group()->setCurrentTime(VQSlidingStackedWidget::kSlideMs);
        settle();
    }
    void fill() {
        google::protobuf::RepeatedPtrField<zindrok::xmpp::CountryCode> countries;
        for (const auto& [code, name, id] :
             std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"49", "Germany", "DE"},
                 {"1", "United States", "US"},
                 {"1", "Canada", "CA"},
                 {"44", "United Kingdom", "GB"},
                 {"1", "Canada", "XX"}}) {
            auto* country = countries.Add();
            country->set_country_code(code);
            country->set_country_name(name);
            country->set_country_id(id);
        }
        page()->set_countries(countries);
    }
    void open_from_main_page() {
        VQPage::page(0)->set_front_page(8, VQSlidingStackedWidget::right_to_left);
        finish_slide();
        ASSERT_EQ(VQPage::main_stack()->currentIndex(), 8);
    }
};

TEST_F(CountrySelectorTest, ListsCountriesByNameWithTheirCodesAndTheCurrentChoice) {
    fill();
    page()->set_selected("1", "United States");
    open_from_main_page();
    VQContactList* list = page()->list();
    EXPECT_EQ(row_names(list), (std::vector<std::string>{"C", "Canada", "G", "Germany", "U",
                                                         "United Kingdom", "United States"}));
    const auto& rows = list->list_model()->rows();
    EXPECT_EQ(rows[1].detail, "+1");
    EXPECT_EQ(list->current_key(), "1\tUnited States");
    save_artifact("country_selector");

    struct Case {
        const char* typed;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"uNiTeD", {"U", "United Kingdom", "United States"}},
        {"ADA", {"C", "Canada"}},
        {"49", {}},  // codes are not searched
        {"", {"C", "Canada", "G", "Germany", "U", "United Kingdom", "United States"}}};
    VQEdit* edit = page()->search_box()->edit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        edit->selectAll();
        edit->setFocus();
        if (*c.typed != 0)
            QTest::keyClicks(edit, c.typed);
        else
            QTest::mouseClick(page()->search_box()->clear_button(), Qt::LeftButton);
        settle();
        EXPECT_EQ(row_names(list), c.rows);
    }
    // A refill keeps the search.
    QTest::keyClicks(edit, "king");
    fill();
    EXPECT_EQ(row_names(list), (std::vector<std::string>{"U", "United Kingdom"}));
}

TEST_F(CountrySelectorTest, AClickEmitsTheCountryOnceAndGoesBack) {
    qRegisterMetaType<std::string>("std::string");
    fill();
    open_from_main_page();
    QSignalSpy chosen(page(), &VQCountrySelectorPage::country_selected);
    VQContactList* list = page()->list();
    struct Case {
        const char* name;
        const char* id;
    };
    for (const Case& c : {Case{"Canada", "XX"}, Case{"United States", "US"}}) {
        SCOPED_TRACE(c.name);
        chosen.clear();
        if (VQPage::main_stack()->currentIndex() != 8) open_from_main_page();
        click_cell(list, row_named(list, c.name), 1);
        finish_slide();
        ASSERT_EQ(chosen.count(), 1);
        EXPECT_EQ(chosen[0][0].value<std::string>(), "1");
        EXPECT_EQ(chosen[0][1].value<std::string>(), c.name);
        EXPECT_EQ(chosen[0][2].value<std::string>(), c.id);
        EXPECT_EQ(VQPage::main_stack()->currentIndex(), 0);
        EXPECT_EQ(list->current_key(), std::string("1\t") + c.name);
    }
    // Cancel goes back and emits nothing.
    chosen.clear();
    open_from_main_page();
    QTest::mouseClick(page()->nav_bar()->nav_button(), Qt::LeftButton);
    finish_slide();
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_EQ(VQPage::main_stack()->currentIndex(), 0);
}

}  // namespace
}  // namespace vemba_qt::test
