/*
 * Helpers that the direct album and folder operations share when they work with the photo
 * application. They resolve a location's parent folder, address media items, compare names and
 * identifiers, list a container's albums or folders through cached key paths, and take the uuid of
 * a created container.
 */
#include "stores/direct/KLDirectAlbumOperationSupport.h"

#include "appfoundation/operations/KLOperationProtocol.h"
#include "appfoundation/photoapp/KLPhotoAppOperationSupport.h"
#include "appleevents/CUScriptObjectOperations.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/store/KLLibraryStore.h"

namespace velmora::kl_direct_ops {

std::shared_ptr<KLXScriptFolder> parentFolderForLocation(KLLibraryStore &store,
                                                         const std::optional<KLCreateAlbumLocation> &location)
{
  if (!location || !location->parentFolderUuid)
    return nullptr;
  const KLCollectionPtr parent = store.collectionForUuid(*location->parentFolderUuid);
  if (!parent || !parent->asCollectionList())
    return nullptr;
  return KLXScriptFolder::withCollectionList(*parent);
}

std::shared_ptr<KLXScriptMediaItem> mediaItemForAssetUuid(const QString &uuid)
{
  // Reducing the uuid to its bare form and then rebuilding the local identifier gives the same
  // item, whichever form the store reports.
  return KLXScriptMediaItem::withUuid(KLLocalIdentifierFromAssetUUID(KLUUIDFromLocalIdentifier(uuid)));
}

bool namesMatch(const QString &a, const QString &b)
{
  if (a.isEmpty() || b.isEmpty())
    return false;
  // The plain comparison settles most cases; only unequal strings are normalised. So a precomposed
  // é matches e followed by a combining accent, while "Photos" and "photos" stay different.
  return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool identifiesUuid(const QString &identifier, const QString &uuid)
{
  const QString bare = KLUUIDFromLocalIdentifier(uuid);
  // An empty bare uuid never matches, so two empty identifiers do not count as the same.
  return !bare.isEmpty() && KLUUIDFromLocalIdentifier(identifier) == bare;
}

QList<std::shared_ptr<KLXScriptContainer>>
elementsOfContainer(KLOperationProtocol &caller, const std::shared_ptr<KLXScriptFolder> &container, ElementKind kind)
{
  QList<std::shared_ptr<KLXScriptContainer>> elements;
  if (!container) {
    // A fresh proxy each time: a proxy caches a key path once and would answer an old list.
    auto application = std::make_shared<KLXScriptApplication>();
    const bool albums = kind == ElementKind::album;
    KLPerformSubOperation(
        caller, application->operationToCache(albums ? QStringLiteral("albums.name") : QStringLiteral("folders.name")),
        0);
    if (albums)
      for (const auto &album : application->albums())
        elements.append(album);
    else
      for (const auto &folder : application->folders())
        elements.append(folder);
    return elements;
  }
  // A fresh folder proxy is built from the container's specifier, for the same reason as the
  // application proxy above.
  auto folder = std::make_shared<KLXScriptFolder>(container->specifier());
  KLPerformSubOperation(caller, folder->operationToCache(QStringLiteral("childContainers.name")), 0);
  for (const auto &child : folder->childContainers()) {
    // Children are told apart by their proxy type; a child that is neither kind is dropped.
    const bool isFolder = std::dynamic_pointer_cast<KLXScriptFolder>(child) != nullptr;
    const bool isAlbum = std::dynamic_pointer_cast<KLXScriptAlbum>(child) != nullptr;
    if ((kind == ElementKind::folder && isFolder) || (kind == ElementKind::album && isAlbum))
      elements.append(child);
  }
  return elements;
}

QString uuidOfCreatedContainer(const std::shared_ptr<KLXScriptContainer> &container, const QString &missingMessage)
{
  const QString uuid = container ? KLUUIDFromLocalIdentifier(container->uuid()) : QString();
  // Throws instead of returning an error, so the calling operation ends with missingMessage.
  if (uuid.isEmpty())
    throw RLErrorException(RLError::errorWithDescription(missingMessage));
  return uuid;
}

} // namespace velmora::kl_direct_ops
