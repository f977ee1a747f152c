#pragma once

#include <QFrame>

class QPushButton;

namespace vemba_qt {

// A settings row's labelled on/off switch; the switch reads "On" or "Off".
class VQSwitchButton : public QFrame {
    Q_OBJECT
  public:
    VQSwitchButton(const QString& label, bool initial, QWidget* parent);

    QPushButton* button() const { return switch_; }

  signals:
    void value_changed(bool value);

  private slots:
    void handle_btn_clicked();

  private:
    QPushButton* switch_;
};

}  // namespace vemba_qt
