#pragma once

// Shared by the change operations: their texts (the library store's string table) and the photo-framework library
// of a descriptor.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace velmora::kl_changes {

template <class... A>
QString text(const QString &key, const QString &comment, const A &...arguments)
{
  return RLLocalizedStringFromTableInBundle(
      key, QString(), RLBundle::bundleForLibrary(QStringLiteral("VelmoraLibraryStore")), comment, arguments...);
}

// Identifiers as a list prints them: ["a", "b"].
inline QString printedList(const QStringList &uuids)
{
  QStringList quoted;
  for (const QString &uuid : uuids)
    quoted.append(QLatin1Char('"') + uuid + QLatin1Char('"'));
  return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

inline PHPhotoLibraryPtr openLibrary(const KLLibraryDescriptor &descriptor)
{
  return PHPhotoLibrary::initWithPhotoLibraryURL(descriptor.url().toLocalFile());
}

} // namespace velmora::kl_changes
