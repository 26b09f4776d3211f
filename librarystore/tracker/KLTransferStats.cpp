#include "librarystore/tracker/KLTransferStats.h"

namespace velmora {

void KLTransferStats::incrementCountForKey(const QString &key, qint64 amount)
{
  m_counts.write([&](QHash<QString, qint64> &counts) { counts[key] += amount; });
}

qint64 KLTransferStats::countForKey(const QString &key) const
{
  return m_counts.read([&](const QHash<QString, qint64> &counts) { return counts.value(key); });
}

} // namespace velmora
