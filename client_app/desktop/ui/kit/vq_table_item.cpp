#include "client_app/desktop/ui/kit/vq_table_item.h"

#include <QVBoxLayout>

namespace vemba_qt {

VQTableItem::VQTableItem(QWidget* parent) : QFrame(parent) {}

VQTableItem::~VQTableItem() { delete widget_; }

void VQTableItem::set_widget(QWidget* widget) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(widget);
    widget_ = widget;
}

}  // namespace vemba_qt
