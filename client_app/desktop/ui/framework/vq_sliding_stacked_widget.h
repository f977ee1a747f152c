#pragma once

#include <QStackedWidget>

class QParallelAnimationGroup;

namespace vemba_qt {

// The main window's stack of pages: a change of page slides the new page in
// over 300 ms, both pages moving together, or happens at once.
class VQSlidingStackedWidget : public QStackedWidget {
    Q_OBJECT
  public:
    // Pages pass these as numbers; any value above 3 changes at once.
    enum t_direction {
        left_to_right = 0,
        right_to_left = 1,
        top_to_bottom = 2,
        bottom_to_top = 3,
        immediate = 4,
    };
    static constexpr int kSlideMs = 300;

    explicit VQSlidingStackedWidget(QWidget* parent);
    ~VQSlidingStackedWidget() override;

    // The stack never imposes its pages' sizes on the window.
    QSize sizeHint() const override { return QSize(0, 0); }
    QSize minimumSizeHint() const override { return QSize(0, 0); }

    void slide_in_widget(QWidget* widget, t_direction direction);
    bool active() const { return active_; }
    QParallelAnimationGroup* animation_group() const { return group_; }

  public slots:
    void set_front_page(int idx, vemba_qt::VQSlidingStackedWidget::t_direction direction);
    void set_front_page(int idx);

  protected slots:
    void animation_done_slot();

  private:
    int now_ = 0;
    int next_ = 0;
    bool active_ = false;
    QParallelAnimationGroup* group_ = nullptr;
};

}  // namespace vemba_qt
