/*
 * Lets a tree view show a lazily read data source and be addressed by flat row numbers and index
 * paths. The index-path helpers work over RLOutlineRows, a set of callbacks giving the count,
 * level and expansion of the shown rows; rows() builds one from the view's shown items.
 * DataSourceModel mirrors the data source as a tree of nodes, reading children and items on first
 * request, and applies insertions, removals and moves inside beginUpdates/endUpdates groups,
 * during which it reads nothing new. The outermost endUpdates compares each touched parent's child
 * count with the data source and resets the whole model when they differ or when a change was
 * refused.
 */
#include "ui/appkit/RLOutlineView.h"

#include "foundation/collections/RLChangeSteps.h"
#include "foundation/collections/RLCollectionHelpers.h"
#include "foundation/core/RLIndexSet.h"
#include "ui/appkit/RLAppKitSupport.h"
#include "ui/appkit/RLTableView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <limits>

namespace velmora {

RLIndexPath RLIndexPathByRemovingFirstIndex(const RLIndexPath &path)
{
  // A path of one index or none gives the empty path.
  return path.size() <= 1 ? RLIndexPath() : path.mid(1);
}

// Walks the shown rows at one indent level, counting siblings to build the first index, and
// records a path for each expanded row. An expanded row with expanded descendants records only
// their longer paths, since expanding those expands it again. E.g. rows A (expanded), A1
// (expanded), A1a, B give the single path [0,0]. The walk stops at the first shallower row and
// reports that row through lastRow.
QList<RLIndexPath> RLExpandedIndexPaths(const RLOutlineRows &rows, int startRow, int *lastRow, int indentLevel)
{
  QList<RLIndexPath> paths;
  const int count = rows.numberOfRows();
  int counter = 0;
  int row = std::max(0, startRow);
  while (row < count) {
    const int level = rows.levelForRow(row);
    if (level < indentLevel)
      break;
    // Deeper rows are skipped without being counted as siblings at this level.
    if (level > indentLevel) {
      ++row;
      continue;
    }
    if (rows.isRowExpanded(row)) {
      int stopped = row + 1;
      const QList<RLIndexPath> children = RLExpandedIndexPaths(rows, row + 1, &stopped, indentLevel + 1);
      if (children.isEmpty())
        paths.append(RLIndexPath{counter});
      for (const RLIndexPath &child : children)
        paths.append(RLIndexPath{counter} + child);
      // The row where the inner walk stopped is the next sibling candidate: look at it rather than past it.
      row = std::max(stopped, row + 1);
    } else {
      ++row;
    }
    ++counter;
  }
  if (lastRow)
    *lastRow = row;
  return paths;
}

namespace {
// Counts rows at the start row's level until it reaches the path's first index, expands that row
// and continues with the rest of the path among the rows just shown below it. Expanding changes
// which rows are shown, so it relies on the RLOutlineRows callbacks reflecting each expansion
// before the next step; a first index past the last sibling expands nothing.
void expandIndexPathAtLevel(const RLOutlineRows &rows, const RLIndexPath &path, int startRow, int expectedLevel)
{
  if (path.isEmpty())
    return;
  const int count = rows.numberOfRows();
  if (startRow < 0 || startRow >= count)
    return;
  const int scanLevel = rows.levelForRow(startRow);
  // The rest of a path continues among the children just shown; a parent without children ends it.
  if (expectedLevel >= 0 && scanLevel != expectedLevel)
    return;
  int counted = 0;
  for (int row = startRow; row < count; ++row) {
    const int level = rows.levelForRow(row);
    if (level < scanLevel)
      return;
    if (level != scanLevel)
      continue;
    // E.g. the path [1,0] from row 0 expands the second top-level row, then the first of its now
    // shown children.
    if (counted == path.first()) {
      rows.expandRow(row);
      expandIndexPathAtLevel(rows, RLIndexPathByRemovingFirstIndex(path), row + 1, scanLevel + 1);
      return;
    }
    ++counted;
  }
}
} // namespace

void RLExpandIndexPath(const RLOutlineRows &rows, const RLIndexPath &path, int startRow)
{
  expandIndexPathAtLevel(rows, path, startRow, -1);
}

// Builds the path of each shown row in one pass: a deeper row appends 0, while a row at the same
// or a shallower level cuts the path to its level and bumps the last index. E.g. levels 0, 1, 1, 0
// give [0], [0,0], [0,1], [1]. Rows are expected to go at most one level deeper at a time, as
// shown rows do.
QList<RLIndexPath> RLIndexPathsOfRows(const RLOutlineRows &rows, const QList<int> &selectedRows)
{
  QList<RLIndexPath> paths;
  RLIndexPath current;
  const int count = rows.numberOfRows();
  for (int row = 0; row < count; ++row) {
    const int level = rows.levelForRow(row);
    if (row == 0) {
      current = {0};
    } else if (level + 1 > current.size()) {
      current.append(0);
    } else {
      current = current.mid(0, level + 1);
      current.last() += 1;
    }
    if (selectedRows.contains(row))
      paths.append(current);
  }
  return paths;
}

// The inverse of RLIndexPathsOfRows: for each index it counts rows at that level from the parent's
// row onward and fails if a shallower row ends the siblings first. The empty path names row 0 when
// there is any row. E.g. with levels 0, 1, 1, 0, the path [0,1] is row 2 and [1] is row 3.
int RLRowForIndexPath(const RLOutlineRows &rows, const RLIndexPath &path)
{
  const int count = rows.numberOfRows();
  if (path.isEmpty())
    return count > 0 ? 0 : -1;
  int row = 0;
  for (int p = 0; p < path.size(); ++p) {
    if (path.at(p) < 0)
      return -1;
    int counted = -1;
    int found = -1;
    for (; row < count; ++row) {
      const int level = rows.levelForRow(row);
      if (level < p)
        return -1;
      if (level == p && ++counted == path.at(p)) {
        found = row;
        break;
      }
    }
    if (found < 0)
      return -1;
    if (p == path.size() - 1)
      return found;
    row = found + 1;
  }
  return -1;
}

// MARK: - the model over a data source

// The tree as the outline last learnt it: a node per item whose parent's children have been read. A node's item is
// asked for when first needed outside an update group, so items inserted during a group are read in the data
// source's state after the group, at their final positions.
class RLOutlineView::DataSourceModel : public QAbstractItemModel
{
public:
  // Each node owns its children. New children are empty placeholders that learn their item on the
  // first itemOf, so reading a parent costs one count query, not one query per child.
  struct Node
  {
    Node *parent = nullptr;
    QVariant item;
    bool itemRead = false;
    bool childrenRead = false;
    // Whether the children's `row` fields are current; renumbered when next asked.
    bool rowsCurrent = true;
    // The cached position among the parent's children, trusted only while the parent's rowsCurrent
    // is set.
    int row = 0;
    std::vector<std::unique_ptr<Node>> children;
  };

  DataSourceModel(RLOutlineView *view, std::weak_ptr<RLOutlineDataSource> source, QStringList columns)
      : QAbstractItemModel(view), m_view(view), m_source(std::move(source)), m_columns(std::move(columns))
  {
    // The root stands for the data source's top level, whose item is the invalid variant; marking
    // it read keeps itemOf from asking the data source for it.
    m_root.itemRead = true;
  }

  std::shared_ptr<RLOutlineDataSource> source() const { return m_source.lock(); }
  // Inside an update group the data source may be ahead of the calls made so far: nothing new is read from it then,
  // unless a reload asks for its state as it stands.
  bool inUpdateGroup() const { return m_view->m_updateDepth > 0 && !m_view->m_readingDataSource; }

  Node *nodeOf(const QModelIndex &index) const
  {
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : &m_root;
  }
  QModelIndex indexOf(Node *node) const { return node == &m_root ? QModelIndex() : createIndex(rowOf(node), 0, node); }

  // Renumbers all siblings in one pass after insertions, removals or moves, so later lookups in
  // that parent cost nothing until its children change again.
  int rowOf(Node *node) const
  {
    Node *parent = node->parent;
    if (!parent->rowsCurrent) {
      for (size_t i = 0; i < parent->children.size(); ++i)
        parent->children[i]->row = int(i);
      parent->rowsCurrent = true;
    }
    return node->row;
  }

  // The node's item; during an update group one not read yet reads as none.
  QVariant itemOf(Node *node) const
  {
    // Reads the parent's item first, recursively up to the root, then asks the data source for the
    // child at this node's position. Inside an update group the node stays unread, so it is read
    // later at its final position.
    if (!node->itemRead && !inUpdateGroup()) {
      const QVariant parentItem = itemOf(node->parent);
      if (const std::shared_ptr<RLOutlineDataSource> dataSource = source())
        node->item = dataSource->childOfItem(m_view, rowOf(node), parentItem);
      node->itemRead = true;
    }
    return node->item;
  }

  // Reads a parent's children the first time they are asked for, outside update groups.
  void readChildren(Node *node) const
  {
    // Inside an update group, or without a data source, childrenRead stays unset so a later call
    // tries again; a negative count reads as zero children.
    if (node->childrenRead || inUpdateGroup())
      return;
    const std::shared_ptr<RLOutlineDataSource> dataSource = source();
    if (!dataSource)
      return;
    const QVariant item = itemOf(node);
    node->childrenRead = true;
    const int count = std::max(0, dataSource->numberOfChildrenOfItem(m_view, item));
    node->children.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
      node->children.push_back(newNode(node));
    // New children all carry row 0; clearing rowsCurrent makes rowOf number them before they are
    // used.
    node->rowsCurrent = false;
  }

  static std::unique_ptr<Node> newNode(Node *parent)
  {
    auto node = std::make_unique<Node>();
    node->parent = parent;
    return node;
  }

  QModelIndex index(int row, int column, const QModelIndex &parent) const override
  {
    // Only column 0 has children, which is where QTreeView looks for them.
    if (parent.column() > 0)
      return {};
    Node *node = nodeOf(parent);
    readChildren(node);
    if (row < 0 || column < 0 || column >= columnCount({}) || size_t(row) >= node->children.size())
      return {};
    Node *child = node->children[size_t(row)].get();
    // Refreshes the cached row from the position Qt asks for.
    child->row = row;
    return createIndex(row, column, child);
  }

  QModelIndex parent(const QModelIndex &child) const override
  {
    if (!child.isValid())
      return {};
    Node *parent = static_cast<Node *>(child.internalPointer())->parent;
    return parent == &m_root ? QModelIndex() : createIndex(rowOf(parent), 0, parent);
  }

  int rowCount(const QModelIndex &parent) const override
  {
    if (parent.column() > 0)
      return 0;
    Node *node = nodeOf(parent);
    readChildren(node);
    return int(node->children.size());
  }

  int columnCount(const QModelIndex &) const override { return int(m_columns.size()); }

  // An unread node asks isItemExpandable instead of reading its children, so the view can draw a
  // disclosure mark without loading the subtree; inside an update group an unread node shows none.
  bool hasChildren(const QModelIndex &parent) const override
  {
    if (parent.column() > 0)
      return false;
    Node *node = nodeOf(parent);
    if (node == &m_root || node->childrenRead)
      return rowCount(parent) > 0;
    const std::shared_ptr<RLOutlineDataSource> dataSource = source();
    return dataSource && !inUpdateGroup() && dataSource->isItemExpandable(m_view, itemOf(node));
  }

  QVariant data(const QModelIndex &index, int role) const override
  {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
      return {};
    const std::shared_ptr<RLOutlineDataSource> dataSource = source();
    if (!dataSource)
      return {};
    return dataSource->objectValue(m_view, m_columns.value(index.column()), itemOf(nodeOf(index)));
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override
  {
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
      return {};
    // This role always gives the identifier, which sectionIdentifier relies on to match sections
    // with columns.
    if (role == RLColumnIdentifierRole)
      return m_columns.at(section);
    if (role == Qt::DisplayRole) {
      // The title comes from the view's column of that identifier when it has a non-empty one,
      // else the identifier itself.
      const RLColumnConfiguration::ColumnPtr column = m_view->tableColumnWithIdentifier(m_columns.at(section));
      return column && !column->title().isEmpty() ? column->title() : m_columns.at(section);
    }
    return {};
  }

  // Drops every node; the next rowCount of the root reads the top level again from the data
  // source.
  void reset()
  {
    beginResetModel();
    m_root.children.clear();
    m_root.childrenRead = false;
    endResetModel();
  }

  // The node of a data-source item among the children read so far, depth first. The children of items the view
  // has open are read on the way (the view reads them at its next layout anyway).
  Node *find(const QVariant &item, Node *from) const
  {
    if (from == &m_root || m_view->isExpanded(indexOf(from)))
      readChildren(from);
    // Items are compared with RLValuesEqual, reading each child's item on the way, so the first
    // equal item in depth-first order wins; children of collapsed items are searched only if they
    // were read earlier.
    for (const std::unique_ptr<Node> &child : from->children) {
      if (RLValuesEqual(itemOf(child.get()), item))
        return child.get();
      if (Node *found = find(item, child.get()))
        return found;
    }
    return nullptr;
  }

  // Row changes under one parent, already checked; parents whose children were never read take none.
  void removeChildren(Node *parent, const RLIndexSet &indexes)
  {
    if (!parent->childrenRead)
      return;
    const QModelIndex parentIndex = indexOf(parent);
    const auto &ranges = indexes.ranges();
    // Ranges go from last to first so that removing one range does not shift the positions of
    // those before it: removing {1,2,5} from six children takes 5 first, then 1 to 2.
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
      beginRemoveRows(parentIndex, int(range->start), int(range->end - 1));
      // The nodes go after the signal: Qt has finished with them then.
      std::vector<std::unique_ptr<Node>> removed(std::make_move_iterator(parent->children.begin() + range->start),
                                                 std::make_move_iterator(parent->children.begin() + range->end));
      parent->children.erase(parent->children.begin() + range->start, parent->children.begin() + range->end);
      parent->rowsCurrent = false;
      endRemoveRows();
    }
  }

  void insertChildren(Node *parent, const RLIndexSet &indexes)
  {
    if (!parent->childrenRead)
      return;
    const QModelIndex parentIndex = indexOf(parent);
    // Ranges go from first to last because the index set names positions in the final list:
    // inserting {1,3} into [a,b] gives [a,_,b,_].
    for (const RLIndexSet::Range &range : indexes.ranges()) {
      beginInsertRows(parentIndex, int(range.start), int(range.end - 1));
      std::vector<std::unique_ptr<Node>> added;
      for (qint64 i = range.start; i < range.end; ++i)
        added.push_back(newNode(parent));
      parent->children.insert(parent->children.begin() + range.start, std::make_move_iterator(added.begin()),
                              std::make_move_iterator(added.end()));
      parent->rowsCurrent = false;
      endInsertRows();
    }
  }

  // Positions are checked; `to` counts in the new parent without the moved item.
  void moveChild(Node *oldParent, int from, Node *newParent, int to)
  {
    // When only one side has read its children, the move is tracked as a removal or an insertion
    // on that side alone; when neither has, there is nothing to update.
    if (!oldParent->childrenRead && !newParent->childrenRead)
      return;
    if (!newParent->childrenRead) {
      removeChildren(oldParent, RLIndexSet(from));
      return;
    }
    if (!oldParent->childrenRead) {
      insertChildren(newParent, RLIndexSet(to));
      return;
    }
    if (oldParent == newParent && from == to)
      return;
    // Qt's beginMoveRows counts the destination before the removal, while `to` counts after it:
    // moving row 1 to 3 within one parent passes 4 to Qt, and [a,b,c,d,e] becomes [a,c,d,b,e].
    const int destination = oldParent == newParent && to > from ? to + 1 : to;
    beginMoveRows(indexOf(oldParent), from, from, indexOf(newParent), destination);
    std::unique_ptr<Node> node = std::move(oldParent->children[size_t(from)]);
    oldParent->children.erase(oldParent->children.begin() + from);
    node->parent = newParent;
    newParent->children.insert(newParent->children.begin() + to, std::move(node));
    oldParent->rowsCurrent = false;
    newParent->rowsCurrent = false;
    endMoveRows();
  }

  void itemChanged(Node *node)
  {
    if (node == &m_root)
      return;
    const int row = rowOf(node);
    // Signals every column of the node's row, so the view asks the data source for all of its
    // values again when it repaints.
    emit dataChanged(createIndex(row, 0, node), createIndex(row, std::max(0, columnCount({}) - 1), node));
  }

  // Reads the children again and applies the difference to those read before; items that stay keep their nodes.
  void reloadChildren(Node *parent)
  {
    const std::shared_ptr<RLOutlineDataSource> dataSource = source();
    if (!parent->childrenRead || !dataSource)
      return;
    const QVariant parentItem = itemOf(parent);
    std::vector<QVariant> before, after;
    for (const std::unique_ptr<Node> &child : parent->children)
      before.push_back(itemOf(child.get()));
    const int count = std::max(0, dataSource->numberOfChildrenOfItem(m_view, parentItem));
    for (int i = 0; i < count; ++i)
      after.push_back(dataSource->childOfItem(m_view, i, parentItem));
    // Steps are applied one by one to the children as they stand after the previous step.
    for (const RLChangeStep<QVariant> &step : RLCollectionDifference<QVariant>::difference(before, after).steps()) {
      switch (step.kind) {
      case RLChangeStep<QVariant>::Remove:
        removeChildren(parent, RLIndexSet(step.at));
        break;
      case RLChangeStep<QVariant>::Insert:
        insertChildren(parent, RLIndexSet(step.at));
        // An inserted node takes its item from the step at once, so it is not asked for again.
        parent->children[size_t(step.at)]->item = step.element;
        parent->children[size_t(step.at)]->itemRead = true;
        break;
      case RLChangeStep<QVariant>::Move:
        moveChild(parent, int(step.at), parent, int(step.to));
        break;
      }
    }
    // Every child is signalled and reloaded in turn; the recursion only descends into children
    // that were already read.
    for (const std::unique_ptr<Node> &child : parent->children) {
      itemChanged(child.get());
      reloadChildren(child.get());
    }
  }

  // True when `of` is the node itself or one of its ancestors; moveItemAtIndex uses it to refuse
  // moving an item under itself.
  bool isSelfOrDescendant(Node *node, Node *of) const
  {
    for (; node; node = node->parent)
      if (node == of)
        return true;
    return false;
  }

private:
  RLOutlineView *m_view;
  std::weak_ptr<RLOutlineDataSource> m_source;
  QStringList m_columns;
  mutable Node m_root;
};

// MARK: - view

RLOutlineView::RLOutlineView(QWidget *parent) : QTreeView(parent)
{
  setOutline(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  header()->setSectionsClickable(true);
  // User resizes are copied into the matching column's width, except while columnsDidChange is
  // resizing sections itself (m_syncing).
  connect(header(), &QHeaderView::sectionClicked, this, &RLOutlineView::didClickTableColumn);
  connect(header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
    if (m_syncing)
      return;
    if (const ColumnPtr column = tableColumnWithIdentifier(sectionIdentifier(section)))
      column->width = size;
  });
}

QString RLOutlineView::sectionIdentifier(int section) const
{
  if (!model())
    return {};
  const QVariant identifier = model()->headerData(section, Qt::Horizontal, RLColumnIdentifierRole);
  // Models without RLColumnIdentifierRole fall back to their display header text as the
  // identifier.
  return identifier.isValid() ? identifier.toString() : model()->headerData(section, Qt::Horizontal).toString();
}

int RLOutlineView::sectionForColumnIdentifier(const QString &identifier) const
{
  if (!model())
    return -1;
  for (int section = 0; section < model()->columnCount(); ++section)
    if (sectionIdentifier(section) == identifier)
      return section;
  return -1;
}

void RLOutlineView::setModel(QAbstractItemModel *newModel)
{
  QTreeView::setModel(newModel);
  // A model built by setDataSource is deleted later once replaced; setDataSource stores m_ownModel
  // only after calling this, so its new model is not the one deleted.
  if (m_ownModel && newModel != m_ownModel) {
    m_ownModel->deleteLater();
    m_ownModel = nullptr;
  }
  // Iterates over a copy because removing columns changes the list being walked.
  for (const ColumnPtr &column : std::vector<ColumnPtr>(tableColumns()))
    removeTableColumn(column);
  setOutlineTableColumn(nullptr);
  if (!newModel)
    return;
  // One column per section, with section 0 as the outline column and the header's current size as
  // its width.
  for (int section = 0; section < newModel->columnCount(); ++section) {
    auto column = std::make_shared<RLTableColumn>(sectionIdentifier(section));
    column->headerString = newModel->headerData(section, Qt::Horizontal).toString();
    column->width = header()->sectionSize(section);
    if (section == 0)
      setOutlineTableColumn(column);
    addTableColumn(column);
  }
}

void RLOutlineView::setDataSource(std::weak_ptr<RLOutlineDataSource> dataSource, const QStringList &columnIdentifiers)
{
  auto *model = new DataSourceModel(this, std::move(dataSource), columnIdentifiers);
  setModel(model);
  m_ownModel = model;
  // A fresh model has read nothing yet, so any pending reload has nothing left to do.
  m_needsReload = false;
}

std::shared_ptr<RLOutlineDataSource> RLOutlineView::dataSource() const
{
  return m_ownModel ? m_ownModel->source() : nullptr;
}

QModelIndex RLOutlineView::indexOfDataSourceItem(const QVariant &item) const
{
  if (!m_ownModel || !item.isValid())
    return {};
  // Only nodes already read and the children of expanded rows are searched, so an item under a
  // branch never opened gives an invalid index.
  DataSourceModel::Node *found = m_ownModel->find(item, m_ownModel->nodeOf({}));
  return found ? m_ownModel->indexOf(found) : QModelIndex();
}

QVariant RLOutlineView::dataSourceItem(const QModelIndex &index) const
{
  // Indexes from another model give none, since their internal pointers are not this model's
  // nodes.
  if (!m_ownModel || !index.isValid() || index.model() != m_ownModel)
    return {};
  return m_ownModel->itemOf(m_ownModel->nodeOf(index));
}

// MARK: - changes of the data source's tree

RLResult<RLOutlineView::DataSourceModel *> RLOutlineView::ownModel() const
{
  if (!m_ownModel)
    return RLFailure(RLError(
        RLAppKitErrorDomain, RLAppKitNoDataSourceError,
        {{NSLocalizedDescriptionKey, QStringLiteral("The outline shows a model of its own, not a data source")}}));
  return m_ownModel;
}

void RLOutlineView::beginUpdates()
{
  // Groups nest: only the outermost begin saves the scroll position, and only the outermost end
  // checks the model and restores it.
  if (m_updateDepth++ == 0)
    m_scrollAnchor.take(this);
}

void RLOutlineView::endUpdates()
{
  // An end without a matching begin is ignored.
  if (m_updateDepth == 0 || --m_updateDepth > 0)
    return;
  const std::vector<QPersistentModelIndex> touched = std::exchange(m_touchedParents, {});
  const bool rootTouched = std::exchange(m_rootTouched, false);
  if (m_ownModel && !m_needsReload) {
    // The parents that took changes must now have as many children as the data source says.
    if (const std::shared_ptr<RLOutlineDataSource> source = m_ownModel->source()) {
      // A parent whose children were never read is counted as in step, since it reads the current
      // count when it is first asked.
      auto inStep = [&](DataSourceModel::Node *node) {
        return !node->childrenRead || int(node->children.size()) ==
                                          std::max(0, source->numberOfChildrenOfItem(this, m_ownModel->itemOf(node)));
      };
      bool allInStep = !rootTouched || inStep(m_ownModel->nodeOf({}));
      // Checking stops at the first mismatch; parents removed during the group have invalid
      // indexes and are skipped.
      for (const QPersistentModelIndex &parent : touched)
        if (allInStep && parent.isValid())
          allInStep = inStep(m_ownModel->nodeOf(parent));
      if (!allInStep) {
        qCWarning(RLAppKitLog) << "Outline children out of step with the data source after an update; reloading";
        m_needsReload = true;
      }
    }
  }
  if (m_needsReload) {
    // A reload drops the saved scroll position along with the rows it referred to.
    m_scrollAnchor = RLScrollAnchor();
    reloadData();
    return;
  }
  m_scrollAnchor.restore(this, [this] { updateGeometries(); });
}

void RLOutlineView::reloadData()
{
  m_needsReload = false;
  if (m_ownModel)
    m_ownModel->reset();
}

RLResult<> RLOutlineView::applyChange(std::initializer_list<QModelIndex> parents, const RLResult<> &fits,
                                      const std::function<void()> &apply)
{
  // Each change opens its own update group, so a lone call gets the same child-count check as a
  // batch. A refused change is not applied but marks the view for a reload at the outermost
  // endUpdates, and the error is still returned to the caller.
  beginUpdates();
  for (const QModelIndex &parent : parents)
    noteTouchedParent(parent);
  RLResult<> result = fits;
  if (result) {
    apply();
  } else {
    qCWarning(RLAppKitLog) << "Outline change refused:" << result.error().localizedDescription() << "; reloading";
    m_needsReload = true;
  }
  endUpdates();
  return result;
}

void RLOutlineView::noteTouchedParent(const QModelIndex &parent)
{
  if (parent.isValid())
    m_touchedParents.emplace_back(parent);
  else
    m_rootTouched = true;
}

RLResult<> RLOutlineView::insertItemsAtIndexes(const RLIndexSet &indexes, const QModelIndex &parent,
                                               RLTableViewAnimation)
{
  return changeChildren(ChildChange::Insert, indexes, parent);
}

RLResult<> RLOutlineView::removeItemsAtIndexes(const RLIndexSet &indexes, const QModelIndex &parent,
                                               RLTableViewAnimation)
{
  return changeChildren(ChildChange::Remove, indexes, parent);
}

RLResult<> RLOutlineView::changeChildren(ChildChange change, const RLIndexSet &indexes, const QModelIndex &parent)
{
  const RLResult<DataSourceModel *> model = ownModel();
  if (!model)
    return RLFailure(model.error());
  // An empty index set succeeds without opening an update group.
  if (indexes.isEmpty())
    return {};
  DataSourceModel::Node *node = (*model)->nodeOf(parent);
  const qint64 count = qint64(node->children.size());
  // A parent whose children were never read takes the change when it reads them.
  RLResult<> fits;
  // The checks compare the index set with the child count before the change; for an unread parent
  // no check runs and the model calls return at once.
  if (node->childrenRead)
    fits = change == ChildChange::Insert ? rl_row_updates::checkInsertion(indexes, count)
                                         : rl_row_updates::checkRemoval(indexes, count);
  return applyChange({parent}, fits, [&] {
    if (change == ChildChange::Insert)
      (*model)->insertChildren(node, indexes);
    else
      (*model)->removeChildren(node, indexes);
  });
}

RLResult<> RLOutlineView::moveItemAtIndex(int from, const QModelIndex &oldParent, int to, const QModelIndex &newParent)
{
  const RLResult<DataSourceModel *> model = ownModel();
  if (!model)
    return RLFailure(model.error());
  DataSourceModel::Node *source = (*model)->nodeOf(oldParent);
  DataSourceModel::Node *target = (*model)->nodeOf(newParent);
  RLResult<> result;
  // Negative positions fail at once, reporting the smaller of the two.
  if (from < 0 || to < 0) {
    result = RLFailure(RLRowOutOfRangeError(std::min(from, to), qint64(source->children.size())));
  } else if (source == target) {
    if (source->childrenRead)
      result = rl_row_updates::checkMove(from, to, qint64(source->children.size()));
  } else {
    if (source->childrenRead)
      result = rl_row_updates::checkRemoval(RLIndexSet(from), qint64(source->children.size()));
    if (result && target->childrenRead)
      result = rl_row_updates::checkInsertion(RLIndexSet(to), qint64(target->children.size()));
    // A target that is the moved item or lies below it would make the node its own ancestor and
    // cut its subtree off from the root.
    if (result && source->childrenRead && (*model)->isSelfOrDescendant(target, source->children[size_t(from)].get()))
      result = RLFailure(RLError(RLAppKitErrorDomain, RLAppKitRowOutOfRangeError,
                                 {{NSLocalizedDescriptionKey, QStringLiteral("An item cannot move below itself")}}));
  }
  return applyChange({oldParent, newParent}, result, [&] { (*model)->moveChild(source, from, target, to); });
}

RLResult<> RLOutlineView::reloadItem(const QModelIndex &item, RLReloadChildren reloadChildren)
{
  const RLResult<DataSourceModel *> model = ownModel();
  if (!model)
    return RLFailure(model.error());
  beginUpdates();
  // The reloaded item counts as touched, so endUpdates checks its child count against the data
  // source.
  noteTouchedParent(item);
  // While set, itemOf and readChildren read inside the update group, because a reload asks for the
  // data source's state as it stands; the earlier value is restored so a reload nested in another
  // keeps the outer setting.
  const bool wasReading = std::exchange(m_readingDataSource, true);
  DataSourceModel::Node *node = (*model)->nodeOf(item);
  (*model)->itemChanged(node);
  if (reloadChildren == RLReloadChildren::Yes)
    (*model)->reloadChildren(node);
  m_readingDataSource = wasReading;
  endUpdates();
  return {};
}

RLResult<> RLOutlineView::applyChangeStep(int kind, qint64 at, qint64 to, const QModelIndex &parent)
{
  switch (kind) {
  case RLChangeStep<int>::Insert:
    return insertItemsAtIndexes(RLIndexSet(at), parent);
  case RLChangeStep<int>::Remove:
    return removeItemsAtIndexes(RLIndexSet(at), parent);
  case RLChangeStep<int>::Move:
    break;
  }
  // A move needs both positions to fit in int; an out-of-range value goes through applyChange as a
  // refused change, so the view is still marked for a reload.
  const auto fits = [](qint64 value) { return value >= 0 && value <= std::numeric_limits<int>::max(); };
  if (!fits(at) || !fits(to))
    return applyChange(
        {parent}, RLFailure(RLRowOutOfRangeError(fits(at) ? to : at, model() ? model()->rowCount(parent) : 0)), [] {});
  return moveItemAtIndex(int(at), parent, int(to), parent);
}

void RLOutlineView::columnsDidChange()
{
  if (!model())
    return;
  // m_syncing keeps the resize handler from writing these section sizes back into the columns.
  m_syncing = true;
  QHeaderView *head = header();
  std::vector<bool> placed(size_t(std::max(0, model()->columnCount())), false);
  int visual = 0;
  // Each named section moves to the next visual slot in column order, and is hidden or sized from
  // its column.
  for (const ColumnPtr &column : tableColumns()) {
    const int section = sectionForColumnIdentifier(column->identifier());
    if (section < 0)
      continue;
    placed[size_t(section)] = true;
    head->moveSection(head->visualIndex(section), visual++);
    head->setSectionHidden(section, column->hidden);
    if (!column->hidden)
      head->resizeSection(section, qRound(column->width));
  }
  // Sections that no column names stay out of sight at the end.
  for (size_t section = 0; section < placed.size(); ++section)
    if (!placed[section]) {
      head->moveSection(head->visualIndex(int(section)), head->count() - 1);
      head->setSectionHidden(int(section), true);
    }
  // The tree lines and disclosure marks follow the outline column to whichever section it names.
  if (const ColumnPtr outline = outlineTableColumn())
    if (const int section = sectionForColumnIdentifier(outline->identifier()); section >= 0)
      setTreePosition(section);
  m_syncing = false;
}

void RLOutlineView::setMessage(const QString &message)
{
  if (message == m_message)
    return;
  m_message = message;
  viewport()->update();
}

void RLOutlineView::paintEvent(QPaintEvent *event)
{
  if (m_message.isEmpty()) {
    QTreeView::paintEvent(event);
    return;
  }
  // With a message only the message is drawn, 2 points inside the bounds.
  QPainter painter(viewport());
  RLDrawMessage(&painter, event->rect(), viewport()->rect().adjusted(2, 2, -2, -2), m_message, palette());
}

bool RLOutlineView::handleKeyEvent(const QKeyEvent *event, QObject *)
{
  // The key delegate goes first; if it declines, the shared bindings are tried with the view as
  // client.
  if (const std::shared_ptr<RLKeyEventHandler> delegate = keyDelegate();
      delegate && delegate->handleKeyEvent(event, this))
    return true;
  return RLKeyBindingManager::sharedManager().handleKeyEvent(event, this, nullptr);
}

void RLOutlineView::keyPressEvent(QKeyEvent *event)
{
  // Keys that nothing handles fall through to QTreeView's own navigation.
  if (!handleKeyEvent(event, nullptr))
    QTreeView::keyPressEvent(event);
}

namespace {
// Lists the column-0 index of every row the view shows, top to bottom, by following indexBelow,
// which passes over collapsed subtrees. A row's position in this list is the row number every
// flat-row method here uses, and each call walks all shown rows.
QList<QModelIndex> shownItems(const QTreeView *view)
{
  QList<QModelIndex> items;
  if (!view->model())
    return items;
  for (QModelIndex index = view->model()->index(0, 0); index.isValid(); index = view->indexBelow(index))
    items.append(index);
  return items;
}

// Nesting depth, 0 for a top-level index.
int depthOf(QModelIndex index)
{
  int depth = 0;
  while (index.parent().isValid()) {
    index = index.parent();
    ++depth;
  }
  return depth;
}
} // namespace

RLOutlineRows RLOutlineView::rows() const
{
  // One snapshot is shared by the four callbacks, and expanding a row refreshes it, so the
  // index-path helpers see children as soon as they are shown. The callbacks capture the view, so
  // they must not outlive it.
  auto cache = std::make_shared<QList<QModelIndex>>(shownItems(this));
  auto *self = const_cast<RLOutlineView *>(this);
  return {
      [cache] { return int(cache->size()); },
      [cache](int row) { return row >= 0 && row < cache->size() ? depthOf(cache->at(row)) : -1; },
      [cache, this](int row) { return row >= 0 && row < cache->size() && isExpanded(cache->at(row)); },
      [cache, self](int row) {
        if (row < 0 || row >= cache->size())
          return;
        self->setExpanded(cache->at(row), true);
        *cache = shownItems(self);
      },
  };
}

int RLOutlineView::numberOfRows() const
{
  return int(shownItems(this).size());
}

QModelIndex RLOutlineView::itemAtRow(int row) const
{
  const QList<QModelIndex> items = shownItems(this);
  return row >= 0 && row < items.size() ? items.at(row) : QModelIndex();
}

int RLOutlineView::rowForItem(const QModelIndex &item) const
{
  if (!item.isValid())
    return -1;
  // Any column of a row finds it, since shown items are kept at column 0; an item inside a
  // collapsed parent gives -1.
  return int(shownItems(this).indexOf(item.siblingAtColumn(0)));
}

int RLOutlineView::levelForRow(int row) const
{
  const QModelIndex item = itemAtRow(row);
  return item.isValid() ? depthOf(item) : -1;
}

QList<int> RLOutlineView::selectedRows() const
{
  QList<int> rows;
  if (!selectionModel())
    return rows;
  // A row counts as selected only when its whole row within its parent is selected, so a selection
  // of single cells gives no rows.
  const QList<QModelIndex> items = shownItems(this);
  for (int row = 0; row < items.size(); ++row)
    if (selectionModel()->isRowSelected(items.at(row).row(), items.at(row).parent()))
      rows.append(row);
  return rows;
}

QModelIndex RLOutlineView::selectedItem() const
{
  const QList<int> rows = selectedRows();
  return rows.isEmpty() ? QModelIndex() : itemAtRow(rows.first());
}

QList<QModelIndex> RLOutlineView::selectedItems() const
{
  return itemsForRows(selectedRows());
}

QList<QModelIndex> RLOutlineView::itemsForRows(const QList<int> &rows) const
{
  const QList<QModelIndex> items = shownItems(this);
  QList<QModelIndex> out;
  for (int row : rows)
    if (row >= 0 && row < items.size())
      out.append(items.at(row));
  return out;
}

QList<QModelIndex> RLOutlineView::allItems() const
{
  return shownItems(this);
}

void RLOutlineView::selectRows(const QList<int> &rows)
{
  if (!selectionModel())
    return;
  const QList<QModelIndex> items = shownItems(this);
  QItemSelection selection;
  for (int row : rows)
    if (row >= 0 && row < items.size())
      selection.select(items.at(row), items.at(row));
  // Replaces the selection with whole rows; rows outside the shown range are dropped, so a list of
  // such rows only clears the selection.
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void RLOutlineView::selectItem(const QModelIndex &item)
{
  if (!item.isValid()) {
    if (selectionModel())
      selectionModel()->clearSelection();
    return;
  }
  selectItems({item});
}

void RLOutlineView::selectItems(const QList<QModelIndex> &items)
{
  QList<int> rows;
  for (const QModelIndex &item : items)
    if (const int row = rowForItem(item); row >= 0)
      rows.append(row);
  selectRows(rows);
}

void RLOutlineView::scrollItemToVisible(const QModelIndex &item)
{
  // Only items currently shown are scrolled to.
  if (rowForItem(item) >= 0)
    scrollTo(item);
}

QList<RLIndexPath> RLOutlineView::expandedIndexPaths() const
{
  // These paths count siblings among shown rows, and expandIndexPaths expands them again only
  // while the tree keeps the same order.
  return RLExpandedIndexPaths(rows(), 0, nullptr, 0);
}

void RLOutlineView::expandIndexPath(const RLIndexPath &path)
{
  RLExpandIndexPath(rows(), path, 0);
}

void RLOutlineView::expandIndexPaths(const QList<RLIndexPath> &paths)
{
  for (const RLIndexPath &path : paths)
    expandIndexPath(path);
}

QList<RLIndexPath> RLOutlineView::selectedIndexPaths() const
{
  return RLIndexPathsOfRows(rows(), selectedRows());
}

void RLOutlineView::selectIndexPaths(const QList<RLIndexPath> &paths)
{
  const RLOutlineRows shown = rows();
  QList<int> found;
  // Paths that no shown row matches are dropped from the selection.
  for (const RLIndexPath &path : paths)
    if (const int row = RLRowForIndexPath(shown, path); row >= 0)
      found.append(row);
  selectRows(found);
}

QModelIndex RLOutlineView::itemAtIndexPath(const RLIndexPath &path) const
{
  // Walks the model rather than the shown rows, so a path can reach into collapsed branches; with
  // a data-source model, asking for rowCount may read children for the first time.
  if (path.isEmpty() || !model())
    return {};
  QModelIndex current;
  for (const qint64 index : path) {
    if (index < 0 || index >= model()->rowCount(current))
      return {};
    current = model()->index(int(index), 0, current);
    if (!current.isValid())
      return {};
  }
  return current;
}

} // namespace velmora
