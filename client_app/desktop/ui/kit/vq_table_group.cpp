#include "client_app/desktop/ui/kit/vq_table_group.h"

#include <QLabel>
#include <QVBoxLayout>

#include "client_app/desktop/ui/kit/label_factory.h"
#include "client_app/desktop/ui/kit/vq_line_edit.h"
#include "client_app/desktop/ui/kit/vq_nav_link.h"
#include "client_app/desktop/ui/kit/vq_plain_text_edit.h"
#include "client_app/desktop/ui/kit/vq_prof_link.h"
#include "client_app/desktop/ui/kit/vq_switch_button.h"
#include "client_app/desktop/ui/kit/vq_table_item.h"

namespace vemba_qt {

namespace {

constexpr const char* kSingleRow = "border:1 solid #ADB2B9;border-radius:6;";
constexpr const char* kFirstRow =
    "border:1 solid #ADB2B9;border-top-right-radius:6;border-top-left-radius:6";
constexpr const char* kMiddleRow = "border:1 solid #ADB2B9;border-top:0;";
constexpr const char* kLastRow =
    "border:1 solid #ADB2B9;border-top:0;border-bottom-right-radius:6;border-bottom-left-radius:6";

}  // namespace

VQTableGroup::VQTableGroup(const QString& title, QWidget* parent) : QFrame(parent) {
    setStyleSheet("background-color:rgba(0, 0, 0, 0)");
    setMinimumWidth(200);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // A one-character title (a single blank, say) means no title.
    if (title.size() > 1) {
        auto* label = new QLabel(title, this);
        label->setStyleSheet("font-size:13px;font-weight:bold;color:#4c566c");
        add_white_shadow(label);
        layout->addWidget(label);
        title_ = label;
    }
    row_frame_ = new QFrame(this);
    layout->addWidget(row_frame_);
    row_layout_ = new QVBoxLayout(row_frame_);
    row_layout_->setContentsMargins(0, 0, 0, 0);
    row_layout_->setSpacing(0);
}

void VQTableGroup::add_item(QWidget* widget) {
    const int before = rows_.size();
    auto* row = new VQTableItem(this);
    row->set_widget(widget);
    if (before == 0) row->setStyleSheet(kSingleRow);
    if (before == 1) rows_.first()->setStyleSheet(kFirstRow);
    if (before >= 2) rows_.last()->setStyleSheet(kMiddleRow);
    if (before >= 1) row->setStyleSheet(kLastRow);
    rows_.append(row);
    row_layout_->addWidget(row, 0);
}

void VQTableGroup::clear_items() {
    for (VQTableItem* row : rows_) {
        row_layout_->removeWidget(row);
        delete row;
    }
    rows_.clear();
}

VQPlainTextEdit* VQTableGroup::add_plain_text_edit() {
    auto* edit = new VQPlainTextEdit(this);
    add_item(edit);
    return edit;
}

VQLineEdit* VQTableGroup::add_line_edit(const QString& caption, const QString& hint) {
    auto* edit = new VQLineEdit(caption, hint, this);
    add_item(edit);
    return edit;
}

VQNavLink* VQTableGroup::add_nav_link(const QString& caption, const QString& value, int target_page,
                                      int value_placement) {
    auto* link = new VQNavLink(caption, value, target_page, value_placement, this);
    add_item(link);
    return link;
}

VQProfLink* VQTableGroup::add_prof_link() {
    auto* link = new VQProfLink(this);
    add_item(link);
    return link;
}

VQSwitchButton* VQTableGroup::add_switch_button(const QString& label, bool initial) {
    auto* button = new VQSwitchButton(label, initial, this);
    add_item(button);
    return button;
}

}  // namespace vemba_qt
