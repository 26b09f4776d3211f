/*
 * Builds a photo library error that always carries its description and carries the file path only
 * when one is given.
 */
#include "platform/photolibrary/PhotoLibraryDatabase.h"

namespace velmora::photolibrary {

RLError makePhotoLibraryError(qint64 code, const QString &description, const QString &path)
{
  QVariantMap info{{NSLocalizedDescriptionKey, description}};
  if (!path.isEmpty())
    info.insert(NSFilePathErrorKey, path);
  return RLError(PhotoLibraryErrorDomain, code, info);
}

} // namespace velmora::photolibrary
