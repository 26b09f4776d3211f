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

QVariant readBinary(const QByteArray &data, QString *problem);
QVariant readXml(const QByteArray &data, QString *problem);
QByteArray writeBinary(const QVariant &value, QString *problem);
QByteArray writeXml(const QVariant &value, QString *problem);

// What a writer reports for a value that no property list can hold.
inline QString unsupportedValueProblem(const QVariant &value)
{
  return value.isValid()
             ? QStringLiteral("values of type %1 have no property-list form").arg(QString::fromLatin1(value.typeName()))
             : QStringLiteral("null has no property-list form");
}

} // namespace velmora::plistcodec
