/*
 * Helpers over the photo framework's assets, resources and collections: identity and logging text,
 * file locations, a debug metadata map, fetch options and collection lookup. A shared part maps
 * child indexes between the two views of top-level albums. This program's indexes skip collections
 * the album-type lookup leaves out, while the framework's indexes count every child. The
 * insertion-location search uses that mapping for the root list only.
 */
#include "appfoundation/photokit/KLPhotoKitExtensions.h"

#include "appfoundation/analytics/KLAnalytics.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QFileInfo>

namespace velmora {

namespace {

// Identifier for the root album list, accepted by the collection-list lookup, the top-level check
// and the insertion search.
const QString kTopLevelAlbums = QStringLiteral("TopLevelAlbums");

std::optional<QUrl> fileURL(const QString &path)
{
  // An empty path gives no URL rather than an empty one.
  if (path.isEmpty())
    return std::nullopt;
  return QUrl::fromLocalFile(path);
}

QVariant textOrAbsent(const QString &text)
{
  // An empty text becomes an invalid value, which the debug metadata map then leaves out.
  return text.isEmpty() ? QVariant() : QVariant(text);
}

template <class T>
QVariant optionalValue(const std::optional<T> &value)
{
  return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace

bool KLAssetsEqual(const PHAsset &a, const PHAsset &b)
{
  // Two assets are equal when their local identifiers match, whatever their other properties.
  return a.localIdentifier() == b.localIdentifier();
}

QString KLAssetLoggingDescription(const PHAsset &asset)
{
  return QStringLiteral("%1 (\u201C%2\u201D)").arg(asset.localIdentifier(), asset.originalFilename());
}

std::optional<QUrl> KLAssetFixedFullSizeImageURL(const PHAsset &asset)
{
  const QString rendered = asset.fileURLForFullsizeRenderImage();
  if (rendered.isEmpty())
    return std::nullopt;
  // Only HEIC assets have the suffix of their rendered file replaced.
  if (asset.uniformTypeIdentifier() != QLatin1String("public.heic"))
    return QUrl::fromLocalFile(rendered);
  const QFileInfo info(rendered);
  // The suffix is cut after its last dot: "/x/IMG.jpeg" becomes "/x/IMG.heic", and "/x/IMG" with
  // no suffix also becomes "/x/IMG.heic".
  const QString base = info.suffix().isEmpty() ? info.filePath() : info.filePath().chopped(info.suffix().size() + 1);
  return QUrl::fromLocalFile(base + QStringLiteral(".heic"));
}

std::optional<PHAssetResource> KLAssetResourceForType(const PHAsset &asset, PHAssetResourceType resourceType)
{
  // The first resource of the type, in the framework's order, wins.
  for (const PHAssetResource &resource : PHAssetResource::assetResourcesForAsset(asset)) {
    if (resource.type() == resourceType)
      return resource;
  }
  return std::nullopt;
}

std::optional<QUrl> KLAssetLocalURLForAssetResourceType(const PHAsset &asset, PHAssetResourceType resourceType)
{
  switch (resourceType) {
  // Photo, video and audio all resolve to the main file; unlisted types, and empty paths, give
  // none.
  case PHAssetResourceTypePhoto:
  case PHAssetResourceTypeVideo:
  case PHAssetResourceTypeAudio:
    return fileURL(asset.mainFileURL());
  case PHAssetResourceTypeFullSizePhoto:
    return fileURL(asset.fileURLForFullsizeRenderImage());
  case PHAssetResourceTypePairedVideo:
    return fileURL(asset.fileURLForVideoComplementFile());
  default:
    return std::nullopt;
  }
}

QStringList KLAssetPlaceNames(const PHAsset &asset)
{
  return asset.placeNamesForLocalizedDetailedDescription(false);
}

bool kl_hasAdjustments(const PHAsset &asset)
{
  return asset.hasAdjustments();
}

QVariantMap KLAssetDebugMetadata(const PHAsset &asset)
{
  const auto description = asset.descriptionProperties();
  const auto keywords = asset.keywordProperties();
  const auto original = asset.originalMetadataProperties();
  const std::optional<qint64> offset = asset.inferredTimeZoneOffset();
  std::optional<QDateTime> localCreation = asset.creationDate();
  // Shifted only when both values exist: an offset of 3600 moves the creation date one hour later.
  if (localCreation && offset)
    localCreation = localCreation->addSecs(*offset);
  QVariant location;
  if (const std::optional<CLLocation> place = asset.location())
    location = QStringLiteral("<%1,%2> alt %3").arg(place->latitude).arg(place->longitude).arg(place->altitude);
  // Absent properties produce invalid values, which the loop below drops, so they are missing from
  // the map rather than null. Booleans and numbers are always present.
  const std::pair<const char *, QVariant> entries[] = {
      {"burstIdentifier", textOrAbsent(asset.burstIdentifier())},
      {"burstSelectionTypes", asset.burstSelectionTypes()},
      {"creationDate", optionalValue(asset.creationDate())},
      {"descriptionProperties.assetDescription",
       description ? textOrAbsent(description->assetDescription) : QVariant()},
      {"descriptionProperties.title", description ? textOrAbsent(description->title) : QVariant()},
      {"duration", asset.duration()},
      {"favorite", asset.isFavorite()},
      {"filename", textOrAbsent(asset.filename())},
      {"fileURLForVideoComplementFile.path", textOrAbsent(asset.fileURLForVideoComplementFile())},
      {"fileURLForFullsizeRenderImage.path", textOrAbsent(asset.fileURLForFullsizeRenderImage())},
      {"hasAdjustments", asset.hasAdjustments()},
      {"hidden", asset.isHidden()},
      {"isRAWPlusJPEG", asset.isRAWPlusJPEG()},
      {"isPartOfBurst", !asset.burstIdentifier().isEmpty()},
      {"keywordProperties.keywordTitles", keywords ? QVariant(keywords->keywordTitles) : QVariant()},
      {"localCreationDate", optionalValue(localCreation)},
      {"localDateProperties.inferredTimeZoneOffset", optionalValue(offset)},
      {"location.description", location},
      {"mainFileURL.path", textOrAbsent(asset.mainFileURL())},
      {"mediaType", qint64(asset.mediaType())},
      {"mediaSubtypes", asset.mediaSubtypes().rawValue()},
      {"modificationDate", optionalValue(asset.modificationDate())},
      {"originalFilename", textOrAbsent(asset.originalFilename())},
      {"originalMetadataProperties.timeZoneOffset", original ? optionalValue(original->timeZoneOffset) : QVariant()},
      {"originalMetadataProperties.timeZone.description", original ? textOrAbsent(original->timeZoneName) : QVariant()},
      {"originalMetadataProperties.originalFilesize",
       original ? optionalValue(original->originalFilesize) : QVariant()},
      {"originalResourceChoice", asset.originalResourceChoice()},
      {"pixelHeight", asset.pixelHeight()},
      {"pixelWidth", asset.pixelWidth()},
      {"playbackStyle", qint64(asset.playbackStyle())},
      {"representsBurst", asset.representsBurst()},
      {"sourceType", qint64(asset.sourceType())},
      {"title", textOrAbsent(asset.title())},
      {"trashed", asset.isTrashed()},
      {"uniformTypeIdentifier", textOrAbsent(asset.uniformTypeIdentifier())},
  };
  QVariantMap metadata;
  for (const auto &[key, value] : entries) {
    if (value.isValid())
      metadata.insert(QString::fromLatin1(key), value);
  }
  return metadata;
}

QString KLAssetResourceDimensionsString(const PHAssetResource &resource)
{
  return QStringLiteral("%1 \u00D7 %2").arg(resource.pixelWidth()).arg(resource.pixelHeight());
}

QSizeF KLAssetResourceDimensions(const PHAssetResource &resource)
{
  return QSizeF(double(resource.pixelWidth()), double(resource.pixelHeight()));
}

KLAssetCount KLAssetCountOfFetchResult(const PHFetchResult<PHAsset> &fetchResult)
{
  // Only images and videos are counted; other media types appear in neither field.
  return {qint64(fetchResult.countOfAssetsWithMediaType(PHAssetMediaTypeImage)),
          qint64(fetchResult.countOfAssetsWithMediaType(PHAssetMediaTypeVideo))};
}

PHFetchOptions KLFetchOptionsWithPhotoLibrary(const PHPhotoLibraryPtr &library)
{
  return PHFetchOptions(library);
}

PHFetchOptions KLDefaultFetchOptions(const PHPhotoLibraryPtr &library)
{
  PHFetchOptions options(library);
  // Unlike KLFetchOptionsWithPhotoLibrary, these options also include user smart albums.
  options.includeUserSmartAlbums = true;
  return options;
}

PHAssetCollectionPtr KLFetchAssetCollectionWithUuid(const PHPhotoLibraryPtr &library, const QString &identifier,
                                                    std::optional<PHFetchOptions> options)
{
  PHFetchOptions bound = options.value_or(PHFetchOptions());
  // The given library always replaces whatever library the passed options carried.
  bound.photoLibrary = library;
  return PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({identifier}, bound).firstObject();
}

PHCollectionListPtr KLFetchCollectionList(const PHPhotoLibraryPtr &library, const QString &identifier)
{
  static const QStringList kSynthetic = {QStringLiteral("AlbumsGroup"), QStringLiteral("LibraryFolder"),
                                         QStringLiteral("allPhotosAlbum"), QStringLiteral("MediaTypesSmartAlbums")};
  // These identifiers name no framework collection list, so none is fetched.
  if (kSynthetic.contains(identifier))
    return nullptr;
  const PHFetchOptions options = KLDefaultFetchOptions(library);
  if (identifier == kTopLevelAlbums)
    return PHCollectionList::fetchRootAlbumCollectionListWithOptions(options).firstObject();
  return PHCollectionList::fetchCollectionListsWithLocalIdentifiers({identifier}, options).firstObject();
}

bool KLCollectionShouldBeHidden(const PHCollection &collection, const KLAlbumTypeFactsLookup &albumTypeInfo)
{
  const auto *album = dynamic_cast<const PHAssetCollection *>(&collection);
  // Only asset collections can be hidden; folders never are.
  if (!album)
    return false;
  const std::optional<KLCollectionAlbumTypeFacts> facts = albumTypeInfo ? albumTypeInfo(collection) : std::nullopt;
  // No lookup, or no facts for the collection, hides it.
  if (!facts)
    return true;
  if (facts->special) {
    qint64 count = album->estimatedAssetCount();
    // When no estimate is available the assets are fetched and counted, so an empty special album
    // is hidden either way.
    if (count == PHNotFound)
      count = PHAsset::fetchAssetsInAssetCollection(*album, PHFetchOptions()).count();
    if (count == 0)
      return true;
  }
  return false;
}

bool KLCollectionIncludeInTopLevelAlbums(const PHCollection &collection, const KLAlbumTypeFactsLookup &albumTypeInfo)
{
  const std::optional<KLCollectionAlbumTypeFacts> facts = albumTypeInfo ? albumTypeInfo(collection) : std::nullopt;
  // No lookup, no facts, or an ignored collection keeps it out of the top-level list.
  if (!facts || facts->ignored)
    return false;
  return !facts->customParentFolderUuid || *facts->customParentFolderUuid == kTopLevelAlbums;
}

qint64 KLPhotoKitIndexForVelmoraIndex(const PHFetchResult<PHCollection> &children, qint64 childIndex,
                                      const KLAlbumTypeFactsLookup &albumTypeInfo)
{
  qint64 result = childIndex;
  // The bound grows with every excluded child skipped. With children [X(excluded), A] and index 1:
  // X raises the result to 2, A leaves it, and 2 is returned, the slot after A.
  for (qint64 index = 0; index < children.count() && index < result; ++index) {
    if (const PHCollectionPtr child = children.objectAtIndex(index);
        child && !KLCollectionIncludeInTopLevelAlbums(*child, albumTypeInfo))
      ++result;
  }
  return result;
}

qint64 KLVelmoraIndexForPhotoKitIndex(const PHFetchResult<PHCollection> &children, qint64 childIndex,
                                      const KLAlbumTypeFactsLookup &albumTypeInfo)
{
  qint64 result = childIndex;
  // The reverse mapping: with [X(excluded), A] and framework index 1, X lowers the result to 0 and
  // A leaves it, so A is index 0 here.
  for (qint64 index = 0; index < children.count() && index <= childIndex; ++index) {
    if (const PHCollectionPtr child = children.objectAtIndex(index);
        child && !KLCollectionIncludeInTopLevelAlbums(*child, albumTypeInfo))
      --result;
  }
  return result;
}

KLInsertionLocation KLFindInsertionLocation(const PHPhotoLibraryPtr &library,
                                            const std::optional<KLCreateAlbumLocation> &location,
                                            const KLAlbumTypeFactsLookup &albumTypeInfo)
{
  // A named folder that resolves is used with its child index as given, without the top-level
  // mapping.
  if (location && location->parentFolderUuid && *location->parentFolderUuid != kTopLevelAlbums) {
    if (PHCollectionListPtr folder = KLFetchCollectionList(library, *location->parentFolderUuid))
      return {folder, location->childIndex.value_or(0)};
  }
  const PHFetchOptions options = KLDefaultFetchOptions(library);
  const PHCollectionListPtr root = PHCollectionList::fetchRootAlbumCollectionListWithOptions(options).firstObject();
  // With no root list, an empty location is returned.
  if (!root)
    return {};
  const PHFetchResult<PHCollection> children = PHCollection::fetchCollectionsInCollectionList(*root, options);
  // A named parent that matched nothing falls back to the root at index 0.
  const bool parentNamed = location && location->parentFolderUuid && *location->parentFolderUuid != kTopLevelAlbums;
  // Only a location naming no parent, or the top-level albums, keeps its child index; it is then
  // mapped to the framework's count.
  const qint64 start = location && !parentNamed ? location->childIndex.value_or(0) : 0;
  return {root, KLPhotoKitIndexForVelmoraIndex(children, start, albumTypeInfo)};
}

QVariantMap KLBreadcrumbData(const PHFetchResultChangeDetails<PHCollection> &details)
{
  QList<std::pair<qint64, qint64>> moves;
  // Moves are kept as (from, to) pairs in the order the framework enumerates them.
  details.enumerateMovesWithBlock([&](qsizetype from, qsizetype to) { moves.append({qint64(from), qint64(to)}); });
  return KLBreadcrumbDataForChangeDetails(details.insertedIndexes(), details.removedIndexes(), details.changedIndexes(),
                                          moves);
}

} // namespace velmora
