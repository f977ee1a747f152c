#include "client_app/desktop/ui/kit/plain_text.h"

#include <QLabel>
#include <QTextDocument>

namespace vemba_qt {

QLabel* show_as_plain_text(QLabel* label) {
    if (label != nullptr) label->setTextFormat(Qt::PlainText);
    return label;
}

QString plain_tool_tip(const QString& text) {
    // A tool tip has no text format of its own: it reads markup whenever
    // the text looks like some, so the text goes in escaped, as rich text.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace vemba_qt
