#include "client_app/desktop/ui/kit/vq_nav_bar.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "client_app/desktop/ui/kit/button_factory.h"
#include "client_app/desktop/ui/kit/plain_text.h"

namespace vemba_qt {

namespace {

const char kBarLook[] =
    "  background-color:qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(53, 119, 182), "
    "stop: 1 rgb(36, 95, 151));  border-bottom: 1px solid rgb(27, 74, 118);";

const char kTitleLook[] =
    "  background-color: rgba(0,0,0,0);   font-size:   16px;                 font-weight: bold;    "
    "             "
    "border: 0px;                       color: white;";

void apply_bar_look(QFrame* bar) {
    bar->setFixedHeight(45);
    bar->setStyleSheet(kBarLook);
}

}  // namespace

VQNavBar::VQNavBar(const QString& title, const QString& nav_button_text, int target_page,
                   const QString& func_button_text, QWidget* parent)
    : QFrame(parent) {
    apply_bar_look(this);
    if (!nav_button_text.isEmpty()) {
        QPushButton* back = create_back_button(this);
        back->setText(nav_button_text);
        nav_button_ = back;
        target_page_ = target_page;
    }
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(0);
    shadow->setColor(QColor(20, 56, 92, 255));
    shadow->setOffset(0, -1);
    title_ = show_as_plain_text(new QLabel(title, this));
    title_->setStyleSheet(kTitleLook);
    title_->setGraphicsEffect(shadow);
    make_func_button(func_button_text);

    auto* row = new QHBoxLayout(this);
    row->setSpacing(5);
    row->setContentsMargins(8, 0, 8, 0);
    // Equal stretches on both sides keep the title in the middle of the bar.
    if (nav_button_ == nullptr && func_button_ == nullptr) {
        row->addWidget(title_, 0, Qt::AlignCenter);
    } else {
        if (nav_button_ != nullptr) {
            row->addWidget(nav_button_, 1, Qt::AlignLeft);
        } else {
            row->addStretch(1);
        }
        row->addWidget(title_, 1, Qt::AlignCenter);
        if (func_button_ != nullptr) {
            row->addWidget(func_button_, 1, Qt::AlignRight);
        } else {
            row->addStretch(1);
        }
    }
    if (nav_button_ != nullptr) {
        connect(nav_button_, &QAbstractButton::clicked, this, &VQNavBar::handle_nav_btn_clicked);
        connect(nav_button_, &QAbstractButton::clicked, this, &VQNavBar::nav_btn_clicked);
    }
}

VQNavBar::VQNavBar(QWidget* centre, const QString& func_button_text, QWidget* parent)
    : QFrame(parent) {
    apply_bar_look(this);
    make_func_button(func_button_text);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->setContentsMargins(8, 0, 8, 0);
    row->addStretch(1);
    row->addWidget(centre, 0, Qt::AlignCenter);
    if (func_button_ != nullptr) {
        row->addWidget(func_button_, 1, Qt::AlignRight);
    } else {
        row->addStretch(1);
    }
}

void VQNavBar::make_func_button(const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    QPushButton* func = create_func_button(this);
    func->setText(text);
    func_button_ = func;
    connect(func_button_, &QAbstractButton::clicked, this, &VQNavBar::func_btn_clicked);
}

void VQNavBar::handle_nav_btn_clicked() { emit switch_to(target_page_); }

}  // namespace vemba_qt
