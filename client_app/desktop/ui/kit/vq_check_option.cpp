#include "client_app/desktop/ui/kit/vq_check_option.h"

#include <QHBoxLayout>
#include <QLabel>

namespace vemba_qt {

VQCheckOption::VQCheckOption(const QString& text, int value, int index, QWidget* parent)
    : VQLinkItem(parent),
      text_(text),
      value_(value),
      index_(index),
      label_(new QLabel(text, content())),
      mark_(new QLabel(content())) {
    mark_->setFixedSize(11, 12);
    mark_->setStyleSheet(
        "border:0;margin:0;padding:0;background-image:url(:/images/check_flag.png)");
    mark_->hide();
    auto* layout = new QHBoxLayout(content());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_, 1, Qt::AlignLeft);
    layout->addWidget(mark_, 0, Qt::AlignRight);
    connect(this, &VQLinkItem::clicked, this, &VQCheckOption::handle_click);
}

void VQCheckOption::handle_click() { emit checked(index_); }

}  // namespace vemba_qt
