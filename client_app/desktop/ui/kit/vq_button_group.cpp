#include "client_app/desktop/ui/kit/vq_button_group.h"

#include <QHBoxLayout>

#include "client_app/desktop/ui/kit/vq_check_button.h"
#include "client_base/log/vemba_log.h"

namespace vemba_qt {

namespace {

const char kLeftEndSheet[] =
    ":enabled{  border-image: url(:/images/Switch_Left_Normal.png) 6 6 6 6 stretch;  "
    "background-color: rgba(0, 0, "
    "0, 0);  border: 6px;  padding: 1px;  color: white;  font-size: 12px;  "
    "font-weight:bold;}:checked{  "
    "border-image: url(:/images/Switch_Left_Pressed.png) 6 6 6 6 stretch;  background-color: "
    "rgba(0, 0, 0, 0);  "
    "border: 6px;  padding: 1px;  color: white;  font-size: 12px;  font-weight:bold;}";

const char kRightEndSheet[] =
    ":enabled{  border-image: url(:/images/Switch_Right_Normal.png) 6 6 6 6 stretch;  "
    "background-color: rgba(0, 0, "
    "0, 0);  border: 6px;  padding: 1px;  color: white;  font-size: 12px;  "
    "font-weight:bold;}:checked{  "
    "border-image: url(:/images/Switch_Right_Pressed.png) 6 6 6 6 stretch;  background-color: "
    "rgba(0, 0, 0, 0);  "
    "border: 6px;  padding: 1px;  color: white;  font-size: 12px;  font-weight:bold;}";

}  // namespace

VQButtonGroup::VQButtonGroup(int count, QWidget* parent)
    : QWidget(parent), count_(count > 0 ? count : 0), buttons_(count_, nullptr) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(0, 0, 0, 0);
}

int VQButtonGroup::add_button(const QString& text) {
    if (added_ >= count_) {
        ZK_LOG_WARN(win_ui, "%s(): the group holds %d segments, \"%s\" not added",
                    "vemba_qt::VQButtonGroup::add_button", count_, text.toUtf8().constData());
        return -1;
    }
    auto* segment = new VQCheckButton(text, added_, this);
    segment->setStyleSheet(added_ == 0 ? kLeftEndSheet : kRightEndSheet);
    buttons_[added_] = segment;
    ++added_;
    layout()->addWidget(segment);
    connect(segment, &VQCheckButton::selected, this, &VQButtonGroup::select);
    return segment->index();
}

VQCheckButton* VQButtonGroup::button(int index) const {
    return index >= 0 && index < added_ ? buttons_[index] : nullptr;
}

void VQButtonGroup::select(int index) {
    if (index < 0 || index >= added_) {
        ZK_LOG_WARN(win_ui, "%s(): no segment %d (the group has %d)",
                    "vemba_qt::VQButtonGroup::select", index, added_);
        return;
    }
    if (current_ != -1) {
        buttons_[current_]->setChecked(false);
    }
    current_ = index;
    buttons_[index]->setChecked(true);
    emit selected(index);
}

}  // namespace vemba_qt
