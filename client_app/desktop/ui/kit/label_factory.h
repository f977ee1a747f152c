#pragma once

// Labels of the verification and support screens. Each returns a new label
// owned by `parent`.

#include <QString>

class QLabel;
class QWidget;

namespace vemba_qt {

class VQLabel;

QLabel* create_support_prompt_label(QWidget* parent);
VQLabel* create_support_link_label(QWidget* parent);
QLabel* create_title_label(const QString& text, QWidget* parent);
QLabel* create_centered_label(const QString& text, bool word_wrap, QWidget* parent);
// The white one-pixel shadow under the titles of grouped lists.
void add_white_shadow(QWidget* widget);
// A centred, word-wrapped, shadowed text line added to `parent`'s layout.
QLabel* add_shadowed_label(QWidget* parent, const QString& text);

}  // namespace vemba_qt
