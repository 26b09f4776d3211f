/*
 * Builds the two RLAppKit errors, each with a readable description and machine-readable user-info
 * entries.
 */
#include "ui/appkit/RLAppKitErrors.h"

namespace velmora {

RLError RLRowOutOfRangeError(qint64 index, qint64 count)
{
  // A count of 10 and index 12 give "Row 12 is out of range (0 to 9)". A count of zero or less
  // switches to the "no rows" wording. The index and count stay available under their own keys.
  const QString description = count > 0 ? QStringLiteral("Row %1 is out of range (0 to %2)").arg(index).arg(count - 1)
                                        : QStringLiteral("Row %1 is out of range (there are no rows)").arg(index);
  return RLError(
      RLAppKitErrorDomain, RLAppKitRowOutOfRangeError,
      {{NSLocalizedDescriptionKey, description}, {QStringLiteral("index"), index}, {QStringLiteral("count"), count}});
}

RLError RLUnreadableFileError(const QString &path, const QString &reason)
{
  return RLError(
      RLAppKitErrorDomain, RLAppKitUnreadableFileError,
      {{NSLocalizedDescriptionKey, QStringLiteral("The file \u201c%1\u201d cannot be read: %2").arg(path, reason)},
       {NSFilePathErrorKey, path}});
}

} // namespace velmora
