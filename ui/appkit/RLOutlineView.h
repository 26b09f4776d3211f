#pragma once

#include "foundation/collections/RLKeyPath.h"
#include "ui/appkit/RLColumnConfiguration.h"
#include "ui/appkit/RLKeyBindingManager.h"
#include "ui/appkit/RLRowUpdates.h"

#include <QList>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QTreeView>

#include <functional>

namespace velmora {

class RLOutlineView;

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

// The tree of an outline that shows a data source. Items are the data source's own values (an object as its shared
// pointer in a QVariant, or any value); an invalid QVariant is the root. Two items are the same item when
// RLValuesEqual says so (objects by identity).
class RLOutlineDataSource
{
public:
  virtual ~RLOutlineDataSource() = default;
  virtual int numberOfChildrenOfItem(RLOutlineView *outlineView, const QVariant &item) = 0;
  virtual QVariant childOfItem(RLOutlineView *outlineView, int index, const QVariant &item) = 0;
  // Whether the item can have children (asked before its children are read).
  virtual bool isItemExpandable(RLOutlineView *outlineView, const QVariant &item) = 0;
  virtual QVariant objectValue(RLOutlineView *outlineView, const QString &columnIdentifier, const QVariant &item) = 0;
};

// Whether reloading an item reads its children again too.
enum class RLReloadChildren { No, Yes };

// Items of an outline are model indexes of its model (QPersistentModelIndex when kept). Its columns are the model's
// sections; the column configuration orders, hides and sizes them, and its outline column carries the tree.
//
// The model is either one of the caller's (which announces its own changes) or the outline's own model over an
// RLOutlineDataSource. That one reads a parent's children when the parent is first shown and keeps them; a change
// of the data source's tree reaches the outline per parent, as a table's rows reach a table (see RLTableView): the
// data source changes, then the outline is told with insertItemsAtIndexes, removeItemsAtIndexes, moveItemAtIndex or
// reloadItem for that parent, optionally grouped in beginUpdates()/endUpdates(). Each call applies at once, as the
// same Qt row signals under that parent, in the same order as a table's; a parent whose children were never read
// takes no signal (its children are read when it is shown). Expanded items, selection and the row at the top of a
// scrolled view follow the items. A call that names a position the parent does not have fails with
// RLAppKitRowOutOfRangeError and makes the outline reload at the end of the group; the checked parents' numbers of
// children are compared with the data source there too. With a model of the caller's these calls fail
// (RLAppKitNoDataSourceError) and change nothing.
class RLOutlineView : public QTreeView, public RLKeyEventHandler, public RLColumnConfiguration
{
  Q_OBJECT
public:
  explicit RLOutlineView(QWidget *parent = nullptr);

  // Also adopts the model's sections as the outline's columns, the first as the outline column.
  void setModel(QAbstractItemModel *model) override;
  // Shows the data source (not owned) through the outline's own model, with one section per column identifier.
  void setDataSource(std::weak_ptr<RLOutlineDataSource> dataSource, const QStringList &columnIdentifiers);
  std::shared_ptr<RLOutlineDataSource> dataSource() const;
  // The model index of a data-source item whose children have been read (the root's children first), or none; and
  // the data-source item of a model index.
  QModelIndex indexOfDataSourceItem(const QVariant &item) const;
  QVariant dataSourceItem(const QModelIndex &index) const;

  // Changes of the data source's tree; see the class comment. An invalid parent is the root.
  void beginUpdates();
  void endUpdates();
  RLResult<> insertItemsAtIndexes(const RLIndexSet &indexes, const QModelIndex &parent,
                                  RLTableViewAnimation animation = RLTableViewAnimation::None);
  RLResult<> removeItemsAtIndexes(const RLIndexSet &indexes, const QModelIndex &parent,
                                  RLTableViewAnimation animation = RLTableViewAnimation::None);
  RLResult<> moveItemAtIndex(int from, const QModelIndex &oldParent, int to, const QModelIndex &newParent);
  // Asks the data source again for the item's values; with its children, reads them again and applies the
  // difference to the children read before (items that stay keep their rows' state), recursively.
  RLResult<> reloadItem(const QModelIndex &item, RLReloadChildren reloadChildren = RLReloadChildren::No);
  // Asks the data source for everything again: the one change that resets the model.
  void reloadData() override;
  // Steps of a collection difference or a key-value change record for the children of `parent`, in one group;
  // stops at the first step that fails.
  template <class T>
  RLResult<> performChangeSteps(const std::vector<RLChangeStep<T>> &steps, const QModelIndex &parent);
  // The model section of a column identifier, or -1.
  int sectionForColumnIdentifier(const QString &identifier) const;

  QString message() const { return m_message; }
  void setMessage(const QString &message);

  // Key handling before the outline's own bindings; optional and not owned.
  std::shared_ptr<RLKeyEventHandler> keyDelegate() const { return m_keyDelegate.lock(); }
  void setKeyDelegate(std::weak_ptr<RLKeyEventHandler> delegate) { m_keyDelegate = std::move(delegate); }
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
  class DataSourceModel;
  QString sectionIdentifier(int section) const;
  RLResult<> applyChangeStep(int kind, qint64 at, qint64 to, const QModelIndex &parent);
  enum class ChildChange { Insert, Remove };
  RLResult<> changeChildren(ChildChange change, const RLIndexSet &indexes, const QModelIndex &parent);
  // The outline's own model, or none with a caller's model; the error says so.
  RLResult<DataSourceModel *> ownModel() const;
  // One change under `parents`, in a group: `apply` runs when the change fits; one that does not puts the outline out
  // of step with the data source, and it reloads at the end of the group.
  RLResult<> applyChange(std::initializer_list<QModelIndex> parents, const RLResult<> &fits,
                         const std::function<void()> &apply);
  void noteTouchedParent(const QModelIndex &parent);

  QString m_message;
  bool m_syncing = false;
  std::weak_ptr<RLKeyEventHandler> m_keyDelegate;
  // A child of the outline, replaced when another model is set.
  DataSourceModel *m_ownModel = nullptr;
  int m_updateDepth = 0;
  bool m_needsReload = false;
  bool m_readingDataSource = false;
  RLScrollAnchor m_scrollAnchor;
  // Parents that took changes in the current group, checked against the data source at its end.
  std::vector<QPersistentModelIndex> m_touchedParents;
  bool m_rootTouched = false;
};

template <class T>
RLResult<> RLOutlineView::performChangeSteps(const std::vector<RLChangeStep<T>> &steps, const QModelIndex &parent)
{
  // The parent is held as a persistent index: steps under it do not move it.
  const QPersistentModelIndex kept(parent);
  beginUpdates();
  RLResult<> result;
  for (const RLChangeStep<T> &step : steps) {
    result = applyChangeStep(int(step.kind), step.at, step.to, kept);
    if (!result)
      break;
  }
  endUpdates();
  return result;
}

} // namespace velmora
