#pragma once

#include "foundation/collections/RLKeyPath.h"
#include "ui/appkit/RLColumnConfiguration.h"
#include "ui/appkit/RLKeyBindingManager.h"

#include <QList>
#include <QModelIndex>
#include <QTreeView>

#include <functional>

namespace velmora {

// RLIndexPath (foundation): positions from the top of the tree to a row's item; here they count shown rows.

// NSIndexPath(RLAppKit): the path without its first index (empty for a path of length 0 or 1).
RLIndexPath RLIndexPathByRemovingFirstIndex(const RLIndexPath &path);

// The shown rows of an outline as the index-path walks see them: a count, each row's level and expanded state,
// and expanding a row. Walks never read past `numberOfRows`.
struct RLOutlineRows
{
  std::function<int()> numberOfRows;
  std::function<int(int row)> levelForRow;
  std::function<bool(int row)> isRowExpanded;
  std::function<void(int row)> expandRow;
};

// Algorithms on shown rows; pure so they can be checked without a view.
QList<RLIndexPath> RLExpandedIndexPaths(const RLOutlineRows &rows, int startRow, int *lastRow, int indentLevel);
void RLExpandIndexPath(const RLOutlineRows &rows, const RLIndexPath &path, int startRow);
QList<RLIndexPath> RLIndexPathsOfRows(const RLOutlineRows &rows, const QList<int> &selectedRows);
// The row a path names, or -1.
int RLRowForIndexPath(const RLOutlineRows &rows, const RLIndexPath &path);

// The header role under which a model names its columns' identifiers (the section's display text otherwise).
inline constexpr int RLColumnIdentifierRole = Qt::UserRole + 0x524C;

// Items of an outline are model indexes of its model (QPersistentModelIndex when kept). Its columns are the model's
// sections; the column configuration orders, hides and sizes them, and its outline column carries the tree.
class RLOutlineView : public QTreeView, public RLKeyEventHandler, public RLColumnConfiguration
{
  Q_OBJECT
public:
  explicit RLOutlineView(QWidget *parent = nullptr);

  // Also adopts the model's sections as the outline's columns, the first as the outline column.
  void setModel(QAbstractItemModel *model) override;
  // The model section of a column identifier, or -1.
  int sectionForColumnIdentifier(const QString &identifier) const;

  QString message() const { return m_message; }
  void setMessage(const QString &message);

  // Key handling before the outline's own bindings; optional.
  RLKeyEventHandler *keyDelegate = nullptr;
  bool handleKeyEvent(const QKeyEvent *event, QObject *sender) override;

  RLOutlineRows rows() const;
  int numberOfRows() const;
  QModelIndex itemAtRow(int row) const;
  int rowForItem(const QModelIndex &item) const;
  int levelForRow(int row) const;

  QModelIndex selectedItem() const;
  QList<QModelIndex> selectedItems() const;
  QList<int> selectedRows() const;
  QList<QModelIndex> itemsForRows(const QList<int> &rows) const;
  QList<QModelIndex> allItems() const;
  void selectItem(const QModelIndex &item);
  void selectItems(const QList<QModelIndex> &items);
  void selectRows(const QList<int> &rows);
  void scrollItemToVisible(const QModelIndex &item);

  QList<RLIndexPath> expandedIndexPaths() const;
  void expandIndexPath(const RLIndexPath &path);
  void expandIndexPaths(const QList<RLIndexPath> &paths);
  QList<RLIndexPath> selectedIndexPaths() const;
  void selectIndexPaths(const QList<RLIndexPath> &paths);
  // Through the model: none for an empty path or an index out of range.
  QModelIndex itemAtIndexPath(const RLIndexPath &path) const;

signals:
  // A click on a column header.
  void didClickTableColumn(int column);

protected:
  void columnsDidChange() override;
  void paintEvent(QPaintEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  QString sectionIdentifier(int section) const;

  QString m_message;
  bool m_syncing = false;
};

} // namespace velmora
