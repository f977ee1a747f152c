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

}  // namespace vemba_qt
