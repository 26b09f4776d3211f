#pragma once

// Counters of a transfer, by key. Operations that take part in a transfer add to the counters of the stats object
// their creator gives them; the counters start at 0.

#include "foundation/core/RLSynchronized.h"

#include <QHash>
#include <QString>

namespace velmora {

// Photos and videos a transfer moved to their library's trash.
extern const QString KLTransferStatKeyPhotosMovedToTrash;

class KLTransferStats
{
public:
  void incrementCount(const QString &key, qint64 amount);
  // 0 for a key that was never counted.
  qint64 count(const QString &key) const;

private:
  RLSynchronized<QHash<QString, qint64>> m_counts;
};

} // namespace velmora
