/*
 * Helpers for the store's album and folder operations: opening a library from its descriptor's
 * file URL, choosing and applying where a new collection goes, adding photos to an album, and
 * listing requested photos a fetch did not find. placeInFolder and addToAlbum only record change
 * requests, so they belong inside the library's change block.
 */
#include "stores/photokit/KLPhotoKitAlbumOperationSupport.h"

#include "foundation/defaults/RLLocalizedString.h"

#include <QSet>

#include <algorithm>

namespace velmora::kl_photokit_ops {

PHPhotoLibraryPtr openLibrary(const KLLibraryDescriptor &descriptor)
{
  // The descriptor's URL is used as a local file path.
  return PHPhotoLibrary::initWithPhotoLibraryURL(descriptor.url().toLocalFile());
}

KLInsertionLocation insertionLocation(const PHPhotoLibraryPtr &library,
                                      const std::optional<KLCreateAlbumLocation> &location,
                                      const KLAlbumTypeFactsLookup &albumTypeInfo)
{
  if (albumTypeInfo)
    return KLFindInsertionLocation(library, location, albumTypeInfo);
  // Without facts every child would count as hidden, and any index would run past the end.
  return KLFindInsertionLocation(library, location,
                                 [](const PHCollection &) { return std::optional(KLCollectionAlbumTypeFacts{}); });
}

void placeInFolder(const PHPhotoLibraryPtr &library, const std::shared_ptr<const PHObjectPlaceholder> &placeholder,
                   const KLInsertionLocation &target)
{
  if (!placeholder || !target.parent)
    return;
  const auto request = PHCollectionListChangeRequest::changeRequestForCollectionList(*target.parent);
  if (!request)
    return;
  const PHFetchOptions options = KLDefaultFetchOptions(library);
  const qint64 children = PHCollection::fetchCollectionsInCollectionList(*target.parent, options).count();
  // Clamping keeps the index within 0 to the child count: a target index of 9 in a folder of 4
  // children becomes 4, the end.
  const qint64 index = std::clamp<qint64>(target.index, 0, children);
  const PHCollectionListPtr root = PHCollectionList::fetchRootAlbumCollectionListWithOptions(options).firstObject();
  // At the top level the collection is moved only when the index lies before the end; at index
  // equal to the child count it is already in place and nothing is requested.
  if (root && root->localIdentifier() == target.parent->localIdentifier()) {
    // The new collection is the top level's last child already: it moves from there.
    if (index < children)
      request->moveChildCollectionsAtIndexes(RLIndexSet{children}, index);
    return;
  }
  // In any other folder the placeholder is inserted at the clamped index.
  request->insertChildCollections({placeholder}, RLIndexSet{index});
}

RLError albumTakesNoPhotosError(const QString &albumName, const QString &libraryPath)
{
  return RLError::errorWithDescription(
      RLLocalizedString(QStringLiteral("Could not add photos to album “%@” in library %@"),
                        QStringLiteral("Create album operation error"), albumName, libraryPath));
}

void addToAlbum(const PHAssetCollection &album, const PHObjectList &photos, const QString &albumName,
                const QString &libraryPath)
{
  const auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album);
  if (!request)
    throw RLErrorException(albumTakesNoPhotosError(albumName, libraryPath));
  request->addAssets(photos);
}

QStringList identifiersNotFound(const QStringList &requested, const PHFetchResult<PHAsset> &found)
{
  QSet<QString> present;
  // Each found identifier counts both whole and as its part before the first '/', so a photo
  // "ABC/L0/001" answers a request for "ABC" as well.
  for (const QString &identifier : found.allLocalIdentifiers()) {
    present.insert(identifier);
    present.insert(identifier.section(QLatin1Char('/'), 0, 0));
  }
  QStringList missing;
  for (const QString &uuid : requested) {
    if (!present.contains(uuid))
      missing.append(uuid);
    // Each request joins the present set after its check, so a repeated missing identifier is
    // listed only at its first occurrence.
    present.insert(uuid);
  }
  return missing;
}

QString batchDescription(const QList<PHAssetPtr> &photos)
{
  QStringList described;
  for (const PHAssetPtr &photo : photos)
    described.append(KLAssetLoggingDescription(*photo));
  return QLatin1Char('[') + described.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace velmora::kl_photokit_ops
