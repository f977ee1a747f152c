#include "client_app/desktop/ui/kit/vq_line_edit.h"

#include <QHBoxLayout>
#include <QLabel>

#include "client_app/desktop/ui/kit/vq_edit.h"

namespace vemba_qt {

namespace {

const char kBlueCaption[] = "font-weight:bold;font-size:11px;border:0px;color:#385588;";
const char kWhiteCaption[] = "font-weight:bold;font-size:11px;border:0px;color:white;";
const char kGreyCaption[] = "font-weight:bold;font-size:11px;border:0px;color:#68707a;";

}  // namespace

VQLineEdit::VQLineEdit(const QString& caption, const QString& hint, QWidget* parent)
    : VQLinkItem(parent),
      caption_(new QLabel(caption, content())),
      edit_(new VQEdit(hint, content())) {
    // The table group's minimum width of 200 less its margins.
    setMinimumWidth(180);
    caption_->setFixedWidth(80);
    caption_->setStyleSheet(kBlueCaption);
    edit_->setAlignment(Qt::AlignLeft);
    auto* row = new QHBoxLayout(content());
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(caption_, 0);
    row->addWidget(edit_, 1);

    connect(this, &VQLinkItem::clicked, this, &VQLineEdit::handle_clicked);
    connect(edit_, &QLineEdit::textChanged, this, &VQLineEdit::textChanged);
    connect(edit_, &QLineEdit::textEdited, this, &VQLineEdit::textEdited);
    connect(edit_, &QLineEdit::editingFinished, this, &VQLineEdit::editingFinished);
    connect(edit_, &VQEdit::focusIn, this, &VQLineEdit::focusIn);
    connect(edit_, &QLineEdit::returnPressed, this, &VQLineEdit::returnPressed);
    connect(edit_, &VQEdit::clicked, this, &VQLinkItem::clicked);
    // The edit inside takes the keyboard; the row is no tab stop of its own.
    setFocusPolicy(Qt::NoFocus);
}

VQLineEdit::~VQLineEdit() {
    // The field outlives this part of the row by a moment and reports its
    // lost focus while it goes: not to a row that is already gone.
    edit_->disconnect(this);
}

QString VQLineEdit::text() const { return edit_->text(); }

void VQLineEdit::setText(const QString& text) { edit_->setText(text); }

void VQLineEdit::clear() { edit_->reset_to_hint(); }

int VQLineEdit::cursor_position() const { return edit_->cursorPosition(); }

void VQLineEdit::set_cursor_position(int position) {
    if (edit_->text().length() >= position) {
        edit_->setCursorPosition(position);
    }
}

void VQLineEdit::set_read_only(bool read_only) {
    edit_->setReadOnly(read_only);
    set_clickable(!read_only);
}

void VQLineEdit::set_caption_width(int width) { caption_->setFixedWidth(width); }

void VQLineEdit::use_edit_style_sheet() {
    caption_->setStyleSheet(kBlueCaption);
    edit_->use_edit_style_sheet();
}

void VQLineEdit::use_default_style_sheet() {
    caption_->setStyleSheet(kGreyCaption);
    edit_->use_default_style_sheet();
}

void VQLineEdit::set_clickable(bool clickable) {
    VQLinkItem::set_clickable(clickable);
    setFocusPolicy(Qt::NoFocus);
    edit_->set_clickable(clickable);
}

void VQLineEdit::set_focus() { edit_->setFocus(Qt::OtherFocusReason); }

void VQLineEdit::mousePressEvent(QMouseEvent* event) {
    VQLinkItem::mousePressEvent(event);
    if (clickable()) {
        caption_->setStyleSheet(kWhiteCaption);
    }
}

void VQLineEdit::mouseReleaseEvent(QMouseEvent* event) {
    VQLinkItem::mouseReleaseEvent(event);
    if (clickable()) {
        caption_->setStyleSheet(kBlueCaption);
    }
}

void VQLineEdit::handle_clicked() {
    if (!edit_->hasFocus()) {
        edit_->setFocus(Qt::OtherFocusReason);
        edit_->selectAll();
    }
    emit focusIn();
}

}  // namespace vemba_qt
