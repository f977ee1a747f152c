#pragma once

#include <QPlainTextEdit>

namespace vemba_qt {

// A multi-line editor that keeps at most `max_length` characters (no limit
// while it is -1 or 0); typing beyond it has no effect and a paste is cut.
class VQPlainTextEdit : public QPlainTextEdit {
    Q_OBJECT
  public:
    explicit VQPlainTextEdit(QWidget* parent);

    int max_length = -1;

  private slots:
    void handle_text_changed();
};

}  // namespace vemba_qt
