#include "client_app/desktop/ui/kit/vq_modal_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "client_app/desktop/ui/kit/plain_text.h"

namespace vemba_qt {

namespace {

const char kBarLook[] = "background-color:rgb(220,230,244)";

}  // namespace

VQModalDialog::VQModalDialog(const QString& title, const QString& text, const QString& button_text,
                             const QString& check_text, QWidget* overlay_host)
    : VQDialog(overlay_host, nullptr) {
    setWindowFlags(Qt::WindowStaysOnTopHint | Qt::WindowSystemMenuHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(350, 120);
    setWindowTitle(title);

    text_label_ = show_as_plain_text(new QLabel(text, this));
    text_label_->setWordWrap(true);
    icon_label_ = new QLabel(this);
    icon_label_->setFixedSize(80, 80);
    icon_label_->setScaledContents(true);
    icon_label_->setContentsMargins(80, 80, 80, 80);
    icon_label_->setPixmap(QPixmap(":/images/vemba_rounded_corner_icon.png"));
    auto* text_row = new QHBoxLayout;
    text_row->setContentsMargins(20, 0, 10, 0);
    text_row->addWidget(text_label_, 1);
    text_row->addWidget(icon_label_, 0);

    separator_line_ = new QLabel(this);
    separator_line_->setStyleSheet(kBarLook);
    separator_line_->setFixedHeight(2);
    auto* separator_row = new QHBoxLayout;
    separator_row->addWidget(separator_line_);

    bottom_bar_ = new QWidget(this);
    bottom_bar_->setStyleSheet(kBarLook);
    bottom_bar_->setFixedHeight(42);
    auto* bar_row = new QHBoxLayout(bottom_bar_);
    if (check_text.isEmpty()) {
        bar_row->addStretch(1);
    } else {
        check_box_ = new QCheckBox(check_text, bottom_bar_);
        check_box_->setChecked(false);
        bar_row->addWidget(check_box_);
        bar_row->addStretch(2);
        bar_row->setContentsMargins(20, 0, 10, 0);
    }

    if (!button_text.isEmpty()) {
        button_ = new QPushButton(button_text, this);
        button_->move(250, 88);
        button_->setFixedSize(90, 25);
        connect(button_, &QPushButton::clicked, this, &VQModalDialog::button_clicked);
    }

    outer_layout_ = new QHBoxLayout;
    outer_layout_->addWidget(this->overlay_host());
    content_widget()->setStyleSheet("background-color:white");
    auto* content_column = new QVBoxLayout(content_widget());
    content_column->setContentsMargins(0, 0, 0, 0);
    content_column->setSpacing(0);
    content_column->addLayout(text_row);
    content_column->addLayout(separator_row);
    content_column->addWidget(bottom_bar_);
    main_layout()->setContentsMargins(0, 0, 0, 0);
    main_layout()->addLayout(outer_layout_);
    if (button_ != nullptr) {
        button_->raise();  // it sits on top of the content, outside the layouts
    }
    result_ = kOther;
}

int VQModalDialog::show_modal(const QString& title, const QString& text, const QString& button_text,
                              const QString& check_text, QWidget* held) {
    VQModalDialog dialog(title, text, button_text, check_text, nullptr);
    if (held != nullptr && held->window()->windowHandle() != nullptr) {
        dialog.setWindowModality(Qt::WindowModal);
        dialog.winId();
        dialog.windowHandle()->setTransientParent(held->window()->windowHandle());
    }
    dialog.exec();
    return dialog.result_;
}

void VQModalDialog::button_clicked() {
    result_ = check_box_ != nullptr && check_box_->isChecked() ? kButtonChecked : kButton;
    close();
}

void VQModalDialog::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (button_ != nullptr && plain && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        event->accept();
        button_->click();
        return;
    }
    VQDialog::keyPressEvent(event);
}

void VQModalDialog::closeEvent(QCloseEvent* event) {
    if (result_ == kOther) {
        result_ = kClosed;
    }
    VQDialog::closeEvent(event);
}

}  // namespace vemba_qt
