#include "ui/appkit/RLOutlineView.h"

#include "ui/appkit/RLTableView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>

namespace velmora {

RLIndexPath RLIndexPathByRemovingFirstIndex(const RLIndexPath &path)
{
  return path.size() <= 1 ? RLIndexPath() : path.mid(1);
}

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

// MARK: - view

RLOutlineView::RLOutlineView(QWidget *parent) : QTreeView(parent)
{
  setOutline(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  header()->setSectionsClickable(true);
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
  for (const ColumnPtr &column : std::vector<ColumnPtr>(tableColumns()))
    removeTableColumn(column);
  setOutlineTableColumn(nullptr);
  if (!newModel)
    return;
  for (int section = 0; section < newModel->columnCount(); ++section) {
    auto column = std::make_shared<RLTableColumn>(sectionIdentifier(section));
    column->headerString = newModel->headerData(section, Qt::Horizontal).toString();
    column->width = header()->sectionSize(section);
    if (section == 0)
      setOutlineTableColumn(column);
    addTableColumn(column);
  }
}

void RLOutlineView::columnsDidChange()
{
  if (!model())
    return;
  m_syncing = true;
  QHeaderView *head = header();
  std::vector<bool> placed(size_t(std::max(0, model()->columnCount())), false);
  int visual = 0;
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
  if (keyDelegate && keyDelegate->handleKeyEvent(event, this))
    return true;
  return RLKeyBindingManager::sharedManager().handleKeyEvent(event, this, nullptr);
}

void RLOutlineView::keyPressEvent(QKeyEvent *event)
{
  if (!handleKeyEvent(event, nullptr))
    QTreeView::keyPressEvent(event);
}

namespace {
QList<QModelIndex> shownItems(const QTreeView *view)
{
  QList<QModelIndex> items;
  if (!view->model())
    return items;
  for (QModelIndex index = view->model()->index(0, 0); index.isValid(); index = view->indexBelow(index))
    items.append(index);
  return items;
}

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
  if (rowForItem(item) >= 0)
    scrollTo(item);
}

QList<RLIndexPath> RLOutlineView::expandedIndexPaths() const
{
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
  for (const RLIndexPath &path : paths)
    if (const int row = RLRowForIndexPath(shown, path); row >= 0)
      found.append(row);
  selectRows(found);
}

QModelIndex RLOutlineView::itemAtIndexPath(const RLIndexPath &path) const
{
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
