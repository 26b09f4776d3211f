#pragma once

#include "foundation/core/RLError.h"

#include <QString>

namespace velmora {

// Errors of the interface libraries.
inline const QString RLAppKitErrorDomain = QStringLiteral("RLAppKitErrorDomain");
enum RLAppKitErrorCode : qint64 {
  // A row change names a position the table or outline does not have; the view reloads instead.
  RLAppKitRowOutOfRangeError = 1,
  // A resource of the interface (column file, key-binding file) cannot be read.
  RLAppKitUnreadableFileError = 2,
  // A row change was given to an outline that shows a model of the caller's, not a data source.
  RLAppKitNoDataSourceError = 3,
};

// "Row 12 is out of range (0 to 9)": RLAppKitRowOutOfRangeError with the position and the count in the user info
// ("index", "count").
RLError RLRowOutOfRangeError(qint64 index, qint64 count);
// "The file “…” cannot be read: <reason>": RLAppKitUnreadableFileError with the path under NSFilePathErrorKey.
RLError RLUnreadableFileError(const QString &path, const QString &reason);

} // namespace velmora
