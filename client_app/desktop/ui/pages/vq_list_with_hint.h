#pragma once

#include <QWidget>

namespace vemba_qt {

class VQContactList;
class VQSearchBox;

// A list stacked with an optional search box above it, a hint panel for an
// empty list and an optional no-result panel; shows the ones that fit after
// every refresh of the list.
class VQListWithHint : public QWidget {
    Q_OBJECT
  public:
    VQListWithHint(VQContactList* list, QWidget* hint_panel, bool with_search_box, QWidget* parent,
                   QWidget* no_result_panel);

    VQSearchBox* search_box() const { return search_box_; }
    VQContactList* list() const { return list_; }

    // While set, everything is hidden: a tip is about to cover the page.
    bool reverse_lookup_pending = false;

  public slots:
    void show_sub_widgets();
    void handle_search(const QString& text);

  private:
    void set_shown(bool search_box, bool list, bool hint, bool no_result);

    VQContactList* list_;
    QWidget* hint_panel_;
    QWidget* no_result_panel_;
    VQSearchBox* search_box_ = nullptr;
};

}  // namespace vemba_qt
