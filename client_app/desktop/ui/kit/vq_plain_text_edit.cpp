#include "client_app/desktop/ui/kit/vq_plain_text_edit.h"

#include <QTextCursor>

namespace vemba_qt {

VQPlainTextEdit::VQPlainTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setStyleSheet("QPlainTextEdit{background-color:white;border:0px;padding:4px;}");
    connect(this, &QPlainTextEdit::textChanged, this, &VQPlainTextEdit::handle_text_changed);
}

void VQPlainTextEdit::handle_text_changed() {
    if (max_length <= 0) {
        return;
    }
    const QString text = toPlainText();
    if (text.length() <= max_length) {
        return;
    }
    setPlainText(text.left(max_length));  // changes the text again: now within the limit
    moveCursor(QTextCursor::End);
}

}  // namespace vemba_qt
