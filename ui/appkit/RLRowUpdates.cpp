#include "ui/appkit/RLRowUpdates.h"

#include "foundation/collections/RLIndexSet.h"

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

} // namespace velmora
