#pragma once

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

namespace velmora {

// The string helpers whose texts come from the string tables or are filled by the formatter, and those built on
// them, so they stand above both (the others are in foundation/core/RLStringUtils.h).

// `base` when `strings` lacks it, else the first of base + format(n) for n = 2, 3, …; `format` holds one integer
// placeholder ("%d", "%ld", "%u" or "%@"), the base is taken literally.
QString uniqueStringWithBaseString(const QString &base, const QString &appendFormat, const QSet<QString> &strings);

// What an odd number of digits does: fail, or read as if a "0" stood in front.
enum class RLHexPadding {
  None,
  LeadingZero,
};
// A leading "0x" and all white space are ignored. An odd count fails unless `padding` puts a "0" in front. A
// failure's description is the message for the user.
RLResult<QByteArray> hexStringDataWithPadding(const QString &string, RLHexPadding padding);
// The bytes, or nullopt on any failure (no message).
std::optional<QByteArray> hexStringData(const QString &string);
// Up to 8 bytes are the low-order end of a big-endian number; longer data use their first 8 bytes.
quint64 hexStringUnsignedLongLong(const QString &string);

} // namespace velmora
