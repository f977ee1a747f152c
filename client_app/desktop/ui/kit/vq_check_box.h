#pragma once

#include <QVector>

#include "client_app/desktop/ui/kit/vq_table_group.h"

namespace vemba_qt {

class VQCheckOption;

// A single-choice list shown as a titled table group: a click moves the check
// mark and reports the choice; the setters move it silently.
class VQCheckBox : public VQTableGroup {
    Q_OBJECT
  public:
    VQCheckBox(const QString& title, QWidget* parent);

    void add_option(const QString& text, int value);
    // Out-of-range indexes are ignored.
    void set_selected_index(int index);
    // Marks the first option carrying `value`; none: nothing changes.
    void set_selected_value(int value);
    // Empties the list; options added later count from 0 again.
    void clear_options();

    int current() const { return current_; }
    int count() const { return count_; }
    VQCheckOption* option(int index) const { return options_.value(index); }

  signals:
    void selected(int index, const QString& text, int value);

  private slots:
    void handle_selection(int index);

  private:
    void move_mark(int index);

    int current_ = -1;
    int count_ = 0;
    QVector<VQCheckOption*> options_;
};

}  // namespace vemba_qt
