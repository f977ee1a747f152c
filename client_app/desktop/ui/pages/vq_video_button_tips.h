#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace vemba_qt {

// The bubble above the Video button of the video call page, with a close
// button.
class VQVideoButtonTips : public QFrame {
    Q_OBJECT
  public:
    VQVideoButtonTips(const QString& text, QWidget* parent);

    void set_text(const QString& text);
    QString text() const;
    QPushButton* close_button() const { return close_button_; }

  signals:
    void clicked();

  private:
    QLabel* label_;
    QPushButton* close_button_;
};

}  // namespace vemba_qt
