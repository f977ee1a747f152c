#pragma once

#include <QTableView>
#include <map>
#include <string>

#include "client_app/desktop/ui/pages/contact_item.h"

namespace vemba_qt {

class VQContactListModel;
class VQContactListDelegate;

// The one list widget of the pages (contacts, recents, countries, invitees).
// Its settings are fixed at construction; clicks become signals carrying the
// row's key and name.
class VQContactList : public QTableView {
    Q_OBJECT
  public:
    // selection_kind: 0 plain, 1 multi-select marks in column 0, 2 column 0
    // gray. button1_mode (column 4): 0 none, 1 call button on user rows, 2 a
    // button on every row, 3 check mark on the current key's row.
    // button2_mode (column 3): 0 none, else an empty 40 px column.
    // detail_mode: 0 hidden, 1 time text in column 2, 2 bold prefix in
    // column 0, 3 under the name. subtitle_mode: 3 subtitle under the name,
    // 2 a wide column 0.
    VQContactList(int selection_kind, int button1_mode, int button2_mode, int detail_mode,
                  int subtitle_mode, bool with_headers, QWidget* parent);

    void add_item(const std::string& map_key, const std::string& key, const std::string& name,
                  const std::string& detail, const std::string& subtitle, uint32_t flags);
    void refresh();
    void clear();
    // 1 user rows, 3 alert rows, 4 media rows, anything else all rows.
    void set_filter(int kind);
    void set_search_text(const std::string& text);
    const std::string& search_text() const;
    void set_current_key(const std::string& key);
    const std::string& current_key() const;
    void select_all();
    void unselect_all();
    bool all_selected() const;
    int selected_count() const;
    std::map<std::string, ContactItem> selected_items() const;
    int total_count() const;
    int visible_count() const;

    VQContactListModel* list_model() const { return model_; }
    int selection_kind() const { return selection_kind_; }
    int button1_mode() const { return button1_mode_; }
    int button2_mode() const { return button2_mode_; }
    int detail_mode() const { return detail_mode_; }
    int subtitle_mode() const { return subtitle_mode_; }
    bool with_headers() const { return with_headers_; }

    // When set, showing the list centres the current key's row.
    bool scroll_to_current_on_show = false;

  signals:
    void clicked_row(const std::string& key, const std::string& name);
    void clicked_button1(const std::string& key, const std::string& name);
    void clicked_button2(const std::string& key, const std::string& name);
    void refreshed();

  public slots:
    void handle_clicked(const QModelIndex& index);
    void handle_entered(const QModelIndex& index);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Return or Enter on the current row is a click on its name.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private slots:
    void fit_rows();

  private:
    int selection_kind_;
    int button1_mode_;
    int button2_mode_;
    int detail_mode_;
    int subtitle_mode_;
    bool with_headers_;
    VQContactListModel* model_;
    VQContactListDelegate* delegate_;
};

}  // namespace vemba_qt
