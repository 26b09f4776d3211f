#include "foundation/core/RLReferenceDate.h"

#include <QTimeZone>

#include <cmath>

namespace velmora {

const QDateTime &RLReferenceDate()
{
  static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
  return reference;
}

std::optional<QDateTime> RLDateFromReferenceSeconds(double seconds)
{
  constexpr double earliest = -63113904000.0; // about year 1
  constexpr double latest = 252423993600.0;   // about year 9999
  if (!std::isfinite(seconds) || seconds < earliest || seconds > latest)
    return std::nullopt;
  return RLReferenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

double RLReferenceSecondsFromDate(const QDateTime &date)
{
  return double(RLReferenceDate().msecsTo(date)) / 1000.0;
}

} // namespace velmora
