#pragma once

#include <QFrame>

class QPushButton;

namespace vemba_qt {

class VQEdit;

// The red search strip over a list: magnifier, edit field with the hint
// "Search", and a clear button.
class VQSearchBox : public QFrame {
    Q_OBJECT
  public:
    explicit VQSearchBox(QWidget* parent);

    // Back to the hint; announces an empty text.
    void reset();
    VQEdit* edit() const { return edit_; }
    QPushButton* clear_button() const { return clear_button_; }

  signals:
    void text_edited(const QString& text);

  public slots:
    void handle_clear_btn();

  private:
    VQEdit* edit_;
    QPushButton* clear_button_;
};

}  // namespace vemba_qt
