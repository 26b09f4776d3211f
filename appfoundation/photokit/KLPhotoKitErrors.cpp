/*
 * Turns photo-framework error codes into readable names and rewrites the framework's errors so
 * their description leads with that name.
 */
#include "appfoundation/photokit/KLPhotoKitErrors.h"

#include "foundation/core/RLErrorBuilder.h"
#include "platform/photos/PHTypes.h"

namespace velmora {

QString KLPhotosErrorDescription(qint64 code)
{
  // Codes absent from this table, including any future ones, all map to "Unknown error".
  switch (code) {
  case -1:
    return QStringLiteral("Internal error");
  case 3072:
    return QStringLiteral("User cancelled");
  case 3105:
    return QStringLiteral("Persistent change token expired");
  case 3114:
    return QStringLiteral("Library volume offline");
  case 3142:
    return QStringLiteral("Relinquishing library bundle identifier");
  case 3143:
    return QStringLiteral("Switching system photo library");
  case 3164:
    return QStringLiteral("Network access required");
  case 3169:
    return QStringLiteral("Network error");
  case 3201:
    return QStringLiteral("Identifier not found");
  case 3202:
    return QStringLiteral("Multiple identifiers found");
  case 3210:
    return QStringLiteral("Persistent change details unavailable");
  case 3300:
    return QStringLiteral("Change not supported");
  case 3301:
    return QStringLiteral("Operation interrupted");
  case 3302:
    return QStringLiteral("Invalid resource");
  case 3303:
    return QStringLiteral("Missing resource");
  case 3305:
    return QStringLiteral("Not enough space");
  case 3306:
    return QStringLiteral("Request not supported for asset");
  case 3310:
    return QStringLiteral("Access restricted");
  case 3311:
    return QStringLiteral("Access user denied");
  case 5423:
    return QStringLiteral("Library in file provider sync root");
  default:
    return QStringLiteral("Unknown error");
  }
}

RLError KLCleanupPhotoKitError(const RLError &error)
{
  // Only the photo framework's domain is rewritten.
  if (error.domain() != PHPhotosErrorDomain)
    return error;
  QString description = KLPhotosErrorDescription(error.code());
  const QVariant own = error.userInfo().value(NSLocalizedDescriptionKey);
  // For example, code 3072 whose own description is "x" becomes "User cancelled (x)"; without its
  // own description it is just "User cancelled".
  if (own.isValid())
    description += QStringLiteral(" (%1)").arg(own.toString());
  RLErrorBuilder builder;
  // Domain, code and the other user-info entries are copied first, and only the description is
  // replaced.
  builder.takeAttributesFromError(error);
  builder.setLocalizedDescription(description);
  return builder.generateError();
}

} // namespace velmora
