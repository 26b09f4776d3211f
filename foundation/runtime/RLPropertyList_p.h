#pragma once

// The property-list codecs behind RLPropertyList. Values going in are canonical (RLPropertyList::normalized); values
// coming out are canonical. Each function reports the first problem in *problem and then returns nothing useful.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

namespace velmora::plistcodec {

// Values a single decoded document may expand to, shared sub-trees counted each time they are reached; bounds the
// work of anything that walks the result.
inline constexpr quint64 MaximumNodes = 4'000'000;

// Seconds between the Unix epoch and the property-list reference date (2001-01-01 UTC), in milliseconds.
inline constexpr qint64 ReferenceDateOffsetMSecs = 978307200000LL;

// The date `seconds` after the reference date, or an invalid date outside the years 1 to 9999 (or not finite).
QDateTime dateFromReferenceSeconds(double seconds);

QVariant readBinary(const QByteArray &data, QString *problem);
QVariant readXml(const QByteArray &data, QString *problem);
QByteArray writeBinary(const QVariant &value, QString *problem);
QByteArray writeXml(const QVariant &value, QString *problem);

} // namespace velmora::plistcodec
