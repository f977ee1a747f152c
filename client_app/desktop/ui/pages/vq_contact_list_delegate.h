#pragma once

#include <QStyledItemDelegate>

namespace vemba_qt {

class VQContactList;

// Paints every cell of a contact list straight from the model's rows, by the
// list's settings, and gives the column sizes.
class VQContactListDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit VQContactListDelegate(VQContactList* list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The height of a row of this kind in this list.
    int row_height(bool header) const;

  private:
    VQContactList* list_;
};

}  // namespace vemba_qt
