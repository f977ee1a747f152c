#pragma once

#include <QWidget>
#include <vector>

namespace vemba_qt {

class VQCheckButton;

// A segmented switch: a row of checkable segments of which exactly one is
// selected once a selection has been made. Every click and every select()
// emits selected(), also for the segment already selected.
class VQButtonGroup : public QWidget {
    Q_OBJECT
  public:
    VQButtonGroup(int count, QWidget* parent);

    // Adds the next segment; returns its index, or -1 when the group is full.
    int add_button(const QString& text);

    int current() const { return current_; }
    // The segment at `index`, or null when there is none.
    VQCheckButton* button(int index) const;

  signals:
    void selected(int index);

  public slots:
    // Indices of segments not added yet are ignored with a warning.
    void select(int index);

  private:
    int count_;
    int added_ = 0;
    int current_ = -1;
    std::vector<VQCheckButton*> buttons_;  // owned by the row layout's widget (this)
};

}  // namespace vemba_qt
