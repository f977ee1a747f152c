#include "client_app/desktop/ui/kit/vq_progress_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "client_app/desktop/ui/kit/plain_text.h"

namespace vemba_qt {

VQProgressDialog::VQProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowSystemMenuHint | Qt::WindowStaysOnTopHint) {
    setFixedSize(400, 150);
    setWindowTitle(tr("Vemba Updater"));
    label_ = show_as_plain_text(new QLabel(this));
    bar_ = new QProgressBar(this);
    cancel_button_ = new QPushButton(tr("Cancel"), this);
    cancel_button_->setFocus(Qt::OtherFocusReason);
    connect(cancel_button_, &QPushButton::clicked, this, &VQProgressDialog::do_cancel);

    auto* column = new QVBoxLayout(this);
    column->addWidget(label_, 0, Qt::AlignHCenter);
    column->addWidget(bar_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_button_);
    column->addLayout(buttons);
}

void VQProgressDialog::set_text(const QString& text) { label_->setText(text); }

void VQProgressDialog::set_range(int minimum, int maximum) { bar_->setRange(minimum, maximum); }

void VQProgressDialog::set_value(int value) {
    bar_->setValue(value);
    if (bar_->value() == bar_->maximum()) {
        close();
    }
}

void VQProgressDialog::do_cancel() {
    canceled_on_close_ = false;
    close();
    // The close handling has announced it already unless the window was
    // closed before; one click, one canceled().
    if (!canceled_on_close_) {
        emit canceled();
    }
}

void VQProgressDialog::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    if (event->isAccepted() && bar_->value() != bar_->maximum()) {
        canceled_on_close_ = true;
        emit canceled();
    }
}

}  // namespace vemba_qt
