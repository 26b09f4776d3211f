#pragma once

// Counters of a transfer by key. Only what the change operations need so far: adding to a key's count and reading
// it back.

#include "foundation/core/RLSynchronized.h"

#include <QHash>
#include <QString>

namespace velmora {

// The count of photos moved to the trash.
inline const QString KLTransferStatKeyPhotosMovedToTrash = QStringLiteral("photosMovedToTrash");

class KLTransferStats
{
public:
  // Adds `amount` to the key's count, which starts from 0.
  void incrementCountForKey(const QString &key, qint64 amount);
  // 0 for a key never counted.
  qint64 countForKey(const QString &key) const;

private:
  RLSynchronized<QHash<QString, qint64>> m_counts;
};

} // namespace velmora
