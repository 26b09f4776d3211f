#include "foundation/core/RLReferenceDate.h"

#include <cmath>

namespace velmora {

const QDateTime &RLReferenceDate()
{
  // A UTC time spec rather than a time-zone object: converting such dates costs nothing per value.
  static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
  return reference;
}

std::optional<QDateTime> RLDateFromReferenceSeconds(double seconds)
{
  constexpr double earliest = -63113904000.0; // 0001-01-01
  constexpr double latest = 252423993599.999; // 9999-12-31 23:59:59.999
  if (!std::isfinite(seconds) || seconds < earliest || seconds > latest)
    return std::nullopt;
  constexpr qint64 referenceMSecs = 978307200000LL; // the reference date after the Unix epoch
  return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)) + referenceMSecs, Qt::UTC);
}

double RLReferenceSecondsFromDate(const QDateTime &date)
{
  return double(RLReferenceDate().msecsTo(date)) / 1000.0;
}

} // namespace velmora
