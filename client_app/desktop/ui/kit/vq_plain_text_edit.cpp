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
    // A cut inside a surrogate pair drops the whole character: half of one
    // would go out as broken UTF-8.
    int keep = max_length;
    if (text.at(keep - 1).isHighSurrogate()) --keep;
    setPlainText(text.left(keep));  // changes the text again: now within the limit
    moveCursor(QTextCursor::End);
}

}  // namespace vemba_qt
