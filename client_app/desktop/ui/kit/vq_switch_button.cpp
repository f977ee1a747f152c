#include "client_app/desktop/ui/kit/vq_switch_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "client_app/desktop/ui/kit/button_factory.h"

namespace vemba_qt {

VQSwitchButton::VQSwitchButton(const QString& label, bool initial, QWidget* parent)
    : QFrame(parent), switch_(create_switch_button(this)) {
    setStyleSheet("border:0px;background-color:white;");
    auto* text = new QLabel(label, this);
    text->setFixedWidth(100);
    text->setStyleSheet("font-weight:bold;font-size:11px;border:0px;color:#385588;");
    switch_->setFixedSize(70, 20);
    switch_->setCheckable(true);
    connect(switch_, &QPushButton::clicked, this, &VQSwitchButton::handle_btn_clicked);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(text, 0);
    layout->addWidget(switch_, 0, Qt::AlignRight);
    switch_->setChecked(initial);
    handle_btn_clicked();
}

void VQSwitchButton::handle_btn_clicked() {
    const bool on = switch_->isChecked();
    switch_->setText(on ? tr("On") : tr("Off"));
    emit value_changed(on);
}

}  // namespace vemba_qt
