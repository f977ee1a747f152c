#include "client_app/desktop/ui/kit/vq_prof_link.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "client_app/desktop/ui/kit/plain_text.h"

namespace vemba_qt {

namespace {

const char kArrowNormal[] = "background-image:url(:/images/arrow_normal.png);";
const char kArrowPressed[] = "background-image:url(:/images/arrow_pressed.png);";

}  // namespace

VQProfLink::VQProfLink(QWidget* parent) : VQLinkItem(parent) {
    auto* text_column = new QWidget(content());
    auto* column = new QVBoxLayout(text_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    for (QLabel*& line : lines_) {
        line = show_as_plain_text(new QLabel(text_column));
        column->addWidget(line);
    }
    arrow_ = new QLabel(content());
    arrow_->setFixedSize(9, 13);
    arrow_->setStyleSheet(kArrowNormal);
    auto* row = new QHBoxLayout(content());
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(text_column, 1);
    row->addWidget(arrow_, 0);
}

void VQProfLink::set_texts(const QString& first, const QString& second, const QString& third) {
    lines_[0]->setText(first);
    lines_[1]->setText(second);
    lines_[2]->setText(third);
}

void VQProfLink::mousePressEvent(QMouseEvent* event) {
    VQLinkItem::mousePressEvent(event);
    arrow_->setStyleSheet(kArrowPressed);
}

void VQProfLink::mouseReleaseEvent(QMouseEvent* event) {
    VQLinkItem::mouseReleaseEvent(event);
    arrow_->setStyleSheet(kArrowNormal);
}

}  // namespace vemba_qt
