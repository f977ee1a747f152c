#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>
#include <utility>

class QPushButton;
class QPropertyAnimation;

namespace vemba_qt {

class VQLabel;

// Where the incoming-call pop-up starts and ends its slide: it comes in from
// the taskbar's side and ends in the work area's corner by the taskbar
// (bottom right, top right with the taskbar on top, bottom left with it on
// the left). Without a work area it ends 50 pixels above the screen's bottom.
std::pair<QPoint, QPoint> call_notify_path(QSize screen, std::optional<QRect> work_area,
                                           QSize dialog);

// The small always-on-top pop-up of an incoming call with Answer and
// Decline; either button closes it.
class VQCallNotifyDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kSlideMs = 1000;

    VQCallNotifyDialog(const QString& caller_name, QWidget* parent);

    // Shows it at the start of its path and slides it to the end.
    virtual void show_animated();

    void set_caller_name(const QString& caller_name);

    QPushButton* answer_button() const { return answer_button_; }
    QPushButton* decline_button() const { return decline_button_; }
    QPropertyAnimation* animation() const { return animation_; }

  signals:
    void answer_button_clicked();
    void decline_button_clicked();

  private slots:
    void handle_buttons_clicked();

  private:
    VQLabel* name_;
    QPushButton* answer_button_;
    QPushButton* decline_button_;
    QPropertyAnimation* animation_ = nullptr;
};

// The style sheets of the Answer and Decline buttons, shared with the page.
QString answer_button_style();
QString decline_button_style();

}  // namespace vemba_qt
