#pragma once

#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <map>
#include <vector>

class QHBoxLayout;
class QStackedWidget;

namespace vemba_qt {

class VQTabPage;

// One button of the main page's tab bar: a tinted icon with its label, and a
// red badge with a count when the badge text is not empty.
class VQTabButton : public QPushButton {
    Q_OBJECT
  public:
    VQTabButton(int index, const QString& text, const QString& image_path, QWidget* parent);

    void set_selected(bool selected);
    bool selected() const { return selected_; }
    int index() const { return index_; }
    QString badge_text() const { return badge_text_; }
    // Where the badge is drawn on a button of this size (empty without a
    // badge).
    QRect badge_rect() const;
    // Where the icon is drawn.
    QRect icon_rect() const;

  signals:
    void switch_to(int id);

  public slots:
    void set_text(const QString& text);
    void handle_clicked();
    void set_notification(const QString& text);
    void clear_notification();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect badge_rect_in(const QRect& area) const;
    QPoint icon_origin_in(const QRect& area) const;

    int index_;
    bool selected_ = false;
    QPixmap icon_;
    QPixmap selected_icon_;
    QString text_;
    QString badge_text_;
};

// The main page's tabs: a stack of tab pages above a bar of tab buttons. A
// button click only announces the index; the tab pages bring themselves to the
// front when the core answers. The keys do what a click does: Ctrl+Tab and
// Ctrl+PgDown the next tab, Ctrl+Shift+Tab and Ctrl+PgUp the one before,
// Ctrl+1 to Ctrl+9 the tab of that number.
class VQTabWidget : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kButtonBarHeight = 50;

    explicit VQTabWidget(QWidget* parent);

    void add_page(VQTabPage* page);
    // `notification_source` (may be null) emits set_notification(QString).
    VQTabButton* add_tab(const QString& text, const QString& image_path,
                         QObject* notification_source);
    void select_button(VQTabButton* button);
    void set_current_page(VQTabPage* page);
    QWidget* current_widget() const;
    const std::vector<VQTabButton*>& buttons() const { return buttons_; }
    int current_button_index() const { return current_button_index_; }

  signals:
    void currentChanged(int id);

  private:
    // Announces the tab `step` places from the current one, around the ends.
    void step_tab(int step);

    QStackedWidget* page_stack_ = nullptr;
    QHBoxLayout* button_row_ = nullptr;
    QWidget* button_bar_ = nullptr;
    std::vector<VQTabButton*> buttons_;
    int current_button_index_ = -1;
    std::map<VQTabPage*, int> page_index_;
    std::map<VQTabButton*, int> button_index_;
};

}  // namespace vemba_qt
