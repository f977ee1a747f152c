#pragma once

#include <QFrame>

class QAbstractButton;
class QLabel;

namespace vemba_qt {

// The red header bar of a page: a centred title (or any centre widget), an
// optional back-style navigation button on the left and an optional function
// button on the right.
class VQNavBar : public QFrame {
    Q_OBJECT
  public:
    // An empty button text leaves that button out; without a navigation
    // button the target page id is -1.
    VQNavBar(const QString& title, const QString& nav_button_text, int target_page,
             const QString& func_button_text, QWidget* parent);
    // A bar with `centre` in place of the title and no navigation button.
    VQNavBar(QWidget* centre, const QString& func_button_text, QWidget* parent);

    QLabel* title_label() const { return title_; }
    QAbstractButton* nav_button() const { return nav_button_; }
    QAbstractButton* func_button() const { return func_button_; }
    int target_page() const { return target_page_; }

  signals:
    void switch_to(int page);
    void nav_btn_clicked();
    void func_btn_clicked();

  private slots:
    void handle_nav_btn_clicked();

  private:
    void make_func_button(const QString& text);

    QLabel* title_ = nullptr;
    QAbstractButton* nav_button_ = nullptr;
    QAbstractButton* func_button_ = nullptr;
    int target_page_ = -1;
};

}  // namespace vemba_qt
