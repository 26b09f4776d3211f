#pragma once

#include <QDateTime>

#include <optional>

namespace velmora {

// 1 January 2001, 00:00:00 UTC: the date the platform's stored times count their seconds from.
const QDateTime &RLReferenceDate();

// The date `seconds` after the reference date, to the millisecond; none for a value that is not finite or lies
// outside the years 1 to 9999 (no calendar text can show it, and it is not a real date).
std::optional<QDateTime> RLDateFromReferenceSeconds(double seconds);

// Seconds from the reference date to `date`, to the millisecond.
double RLReferenceSecondsFromDate(const QDateTime &date);

} // namespace velmora
