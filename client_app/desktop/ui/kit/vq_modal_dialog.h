#pragma once

#include "client_app/desktop/ui/kit/vq_dialog.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace vemba_qt {

// A small stand-alone message window with an optional do-not-show-again check
// box, run modally. Result codes: 0 the button with the box absent or not
// ticked, 1 the button with the box ticked, 2 closed through the close event,
// 3 ended any other way (Escape).
class VQModalDialog : public VQDialog {
    Q_OBJECT
  public:
    static constexpr int kButton = 0;
    static constexpr int kButtonChecked = 1;
    static constexpr int kClosed = 2;
    static constexpr int kOther = 3;

    VQModalDialog(const QString& title, const QString& text, const QString& button_text,
                  const QString& check_text, QWidget* overlay_host);

    // Runs the dialog. With `held`, it holds that window alone (window-modal),
    // so the program's other windows, such as an incoming call's pop-up,
    // still take input; without, it holds the whole application.
    static int show_modal(const QString& title, const QString& text, const QString& button_text,
                          const QString& check_text, QWidget* held = nullptr);

    int result_code() const { return result_; }
    QPushButton* button() const { return button_; }
    QCheckBox* check_box() const { return check_box_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Return and Enter press the button wherever the focus is: on the box
    // they would tick it instead.
    void keyPressEvent(QKeyEvent* event) override;

  private slots:
    void button_clicked();

  private:
    QLabel* text_label_;
    QLabel* icon_label_;
    QPushButton* button_ = nullptr;
    QCheckBox* check_box_ = nullptr;
    QWidget* bottom_bar_;
    QLabel* separator_line_;
    int result_ = kOther;
};

}  // namespace vemba_qt
