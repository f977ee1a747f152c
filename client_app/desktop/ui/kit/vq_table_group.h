#pragma once

#include <QFrame>
#include <QList>

class QVBoxLayout;

namespace vemba_qt {

class VQLineEdit;
class VQNavLink;
class VQPlainTextEdit;
class VQProfLink;
class VQSwitchButton;
class VQTableItem;

// A titled list of rows drawn as one rounded, bordered box with separators,
// in the style of a grouped settings table.
class VQTableGroup : public QFrame {
    Q_OBJECT
  public:
    VQTableGroup(const QString& title, QWidget* parent);

    QSize sizeHint() const override { return QFrame::sizeHint(); }

    // Wraps `widget` in a new last row (the row owns it).
    void add_item(QWidget* widget);
    // Removes and deletes every row with its widget.
    void clear_items();

    VQPlainTextEdit* add_plain_text_edit();
    VQLineEdit* add_line_edit(const QString& caption, const QString& hint);
    VQNavLink* add_nav_link(const QString& caption, const QString& value, int target_page,
                            int value_placement);
    VQProfLink* add_prof_link();
    VQSwitchButton* add_switch_button(const QString& label, bool initial);

    const QList<VQTableItem*>& rows() const { return rows_; }
    QWidget* title_label() const { return title_; }

  private:
    QVBoxLayout* row_layout_;
    QFrame* row_frame_;
    QList<VQTableItem*> rows_;
    QWidget* title_ = nullptr;
};

}  // namespace vemba_qt
