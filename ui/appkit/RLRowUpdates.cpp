#include "ui/appkit/RLRowUpdates.h"

#include "foundation/core/RLIndexSet.h"

#include <QAbstractItemView>
#include <QScrollBar>

#include <limits>

namespace velmora {

namespace rl_row_updates {

RLResult<> checkRemoval(const RLIndexSet &indexes, qint64 count)
{
  if (const std::optional<qint64> last = indexes.last(); last && *last >= count)
    return RLFailure(RLRowOutOfRangeError(*last, count));
  return {};
}

RLResult<> checkInsertion(const RLIndexSet &indexes, qint64 count)
{
  // Each range starts at most at the end of the rows as they stand after the ranges before it.
  qint64 inserted = 0;
  for (const RLIndexSet::Range &range : indexes.ranges()) {
    if (range.start > count + inserted)
      return RLFailure(RLRowOutOfRangeError(range.start, count + inserted + 1));
    inserted += range.length();
  }
  if (count + inserted > std::numeric_limits<int>::max())
    return RLFailure(RLRowOutOfRangeError(count + inserted, std::numeric_limits<int>::max()));
  return {};
}

RLResult<> checkMove(qint64 from, qint64 to, qint64 count)
{
  if (from < 0 || from >= count)
    return RLFailure(RLRowOutOfRangeError(from, count));
  if (to < 0 || to >= count)
    return RLFailure(RLRowOutOfRangeError(to, count));
  return {};
}

} // namespace rl_row_updates

void RLScrollAnchor::take(QAbstractItemView *view)
{
  m_index = QPersistentModelIndex();
  QScrollBar *bar = view->verticalScrollBar();
  if (bar->value() <= bar->minimum())
    return;
  // The top-left cell, so that keeping it in view keeps the horizontal position too.
  if (const QModelIndex top = view->indexAt(QPoint(0, 0)); top.isValid()) {
    m_index = QPersistentModelIndex(top);
    m_top = view->visualRect(top).top();
  }
}

void RLScrollAnchor::restore(QAbstractItemView *view, const std::function<void()> &updateGeometries)
{
  const QPersistentModelIndex anchor = std::exchange(m_index, QPersistentModelIndex());
  if (!anchor.isValid())
    return;
  // The scroll range follows the new rows only after the view's delayed layout; bring it up to date first.
  updateGeometries();
  view->scrollTo(anchor, QAbstractItemView::PositionAtTop);
  if (view->verticalScrollMode() == QAbstractItemView::ScrollPerPixel)
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() - m_top);
}

} // namespace velmora
