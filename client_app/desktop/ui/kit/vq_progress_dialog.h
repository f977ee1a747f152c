#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vemba_qt {

// The progress window of an update download. Closing it before the bar is
// full (Cancel, the close box) emits canceled() once; reaching the maximum
// closes it without.
class VQProgressDialog : public QDialog {
    Q_OBJECT
  public:
    explicit VQProgressDialog(QWidget* parent);

    void set_text(const QString& text);

  signals:
    void canceled();

  public slots:
    void set_range(int minimum, int maximum);
    void set_value(int value);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private slots:
    void do_cancel();

  private:
    QLabel* label_;
    QProgressBar* bar_;
    QPushButton* cancel_button_;
    bool canceled_on_close_ = false;
};

}  // namespace vemba_qt
