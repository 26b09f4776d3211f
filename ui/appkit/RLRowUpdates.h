#pragma once

#include "foundation/core/RLResult.h"
#include "ui/appkit/RLAppKitErrors.h"

#include <QPersistentModelIndex>
#include <QString>

#include <functional>

class QAbstractItemView;

namespace velmora {

class RLIndexSet;
template <class T>
struct RLChangeStep;

// How a row change would be animated, with the platform's option values (Fade 1, Gap 2, SlideUp 0x10, SlideDown
// 0x20, SlideLeft 0x30, SlideRight 0x40). Qt's item views do not animate row changes: tables and outlines accept
// the option and show the change at once.
enum class RLTableViewAnimation : quint32 {
  None = 0x0,
  Fade = 0x1,
  Gap = 0x2,
  SlideUp = 0x10,
  SlideDown = 0x20,
  SlideLeft = 0x30,
  SlideRight = 0x40,
};

// Checks of one row change against the number of rows it applies to. Removals and move sources name current rows;
// insertions, applied in ascending order, name the positions the new rows take, so the n-th smallest may be at most
// count + n; a move's target is a position in the list without the moved row.
namespace rl_row_updates {
RLResult<> checkRemoval(const RLIndexSet &indexes, qint64 count);
RLResult<> checkInsertion(const RLIndexSet &indexes, qint64 count);
RLResult<> checkMove(qint64 from, qint64 to, qint64 count);
} // namespace rl_row_updates

// The row at the top-left of a view scrolled away from its top, taken when a group of row changes begins and put
// back at the same place when it ends, so rows changing above it do not shift what the user looks at. At the very
// top nothing is kept: new rows at the top show.
class RLScrollAnchor
{
public:
  void take(QAbstractItemView *view);
  // `updateGeometries` brings the view's scroll range up to its rows (the view's protected member).
  void restore(QAbstractItemView *view, const std::function<void()> &updateGeometries);

private:
  QPersistentModelIndex m_index;
  int m_top = 0;
};

} // namespace velmora
