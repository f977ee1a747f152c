#pragma once

// Text that came from a peer or the service (names, numbers, addresses,
// messages, the update's texts) is shown as it came, never read as markup:
// Qt's automatic text format would draw its tags and entities, and an image
// tag would read a file of the disk into memory. Every label that can carry
// such text goes through here.

#include <QString>

class QLabel;

namespace vemba_qt {

// Makes `label` show its text as plain text; returns it.
QLabel* show_as_plain_text(QLabel* label);
// A tool tip that shows `text` as it came, line breaks kept.
QString plain_tool_tip(const QString& text);

}  // namespace vemba_qt
