#include "client_app/desktop/ui/kit/vq_check_box.h"

#include <QLabel>

#include "client_app/desktop/ui/kit/vq_check_option.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

VQCheckBox::VQCheckBox(const QString& title, QWidget* parent) : VQTableGroup(title, parent) {}

void VQCheckBox::add_option(const QString& text, int value) {
    auto* option = new VQCheckOption(text, value, count_, this);
    ++count_;
    options_.append(option);
    add_item(option);
    connect(option, &VQCheckOption::checked, this, &VQCheckBox::handle_selection);
}

void VQCheckBox::move_mark(int index) {
    if (current_ != -1) options_[current_]->mark()->hide();
    current_ = index;
    options_[current_]->mark()->show();
}

void VQCheckBox::handle_selection(int index) {
    if (index < 0 || index >= count_) return;
    move_mark(index);
    const VQCheckOption* option = options_[index];
    emit selected(index, option->text(), option->value());
}

void VQCheckBox::set_selected_index(int index) {
    if (index < 0 || index >= count_) {
        ZK_LOG_WARN(win_ui, "%s: index %d outside the %d options; ignored",
                    "vemba_qt::VQCheckBox::set_selected_index", index, count_);
        return;
    }
    move_mark(index);
}

void VQCheckBox::set_selected_value(int value) {
    for (int i = 0; i < options_.size(); ++i) {
        if (options_[i]->value() == value) {
            move_mark(i);
            return;
        }
    }
}

void VQCheckBox::clear_options() {
    clear_items();
    current_ = -1;
    count_ = 0;
    options_.clear();
}

}  // namespace vemba_qt
