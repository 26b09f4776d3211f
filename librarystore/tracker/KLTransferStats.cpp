#include "librarystore/tracker/KLTransferStats.h"

namespace velmora {

const QString KLTransferStatKeyPhotosMovedToTrash = QStringLiteral("photosMovedToTrash");

void KLTransferStats::incrementCount(const QString &key, qint64 amount)
{
  m_counts.write([&](QHash<QString, qint64> &counts) { counts[key] += amount; });
}

qint64 KLTransferStats::count(const QString &key) const
{
  return m_counts.read([&](const QHash<QString, qint64> &counts) { return counts.value(key); });
}

} // namespace velmora
