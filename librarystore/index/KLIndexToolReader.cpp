/*
 * Opens a photo library read-only and turns each of its assets into a KLIndexToolAsset holding
 * plain copied values, all handed out as insertions of one fixed change iterator. Albums are read
 * first into a map from member identifier to album objects, so each asset then picks up its albums
 * with one hash lookup. Any album or asset fetch that reports an error fails the whole read. The
 * album and asset types defined here do little beyond carrying values: an album's asset fetch
 * yields nothing, and an asset's fingerprint request always fails.
 */
#include "librarystore/index/KLIndexToolReader.h"

#include "appfoundation/values/KLAlbumType.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uniformtypes/UniformTypeTable.h"

#include <QHash>

namespace velmora {

// Always an empty result, whatever sort or media type is asked for: these albums exist only so
// that assets can name the albums they belong to.
KLFetchResultPtr KLIndexToolAlbum::fetchAssets(const std::optional<KLKeySortDescriptor> &,
                                               std::optional<PHAssetMediaType>)
{
  // An empty array result rather than null, so callers can count and iterate it like any other
  // fetch.
  return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
}

QString KLIndexToolAsset::localizedKindString() const
{
  // Looked up from the stored type identifier on every call; nothing is cached on the asset.
  return UniformTypeTable::shared().localizedDescription(m_values.typeIdentifier);
}

void KLIndexToolAsset::fetchFingerprint(std::function<void(RLResult<QString>)> completion)
{
  // The completion is called at once, before this method returns, with a failure instead of a
  // fingerprint.
  completion(RLFailure(RLError::errorWithDescription(QStringLiteral("No fingerprints in the index tool's reader."))));
}

RLResult<KLAssetChangeIteratorPtr> KLIndexToolReadLibrary(const QString &libraryPath, const QString &libraryIdentifier)
{
  PHPhotoLibrary::OpenOptions options;
  options.readOnly = true;
  // Opened read-only. A library that cannot be used does not fail this call; it reports why
  // through unavailabilityReason, which is checked next.
  const auto library = PHPhotoLibrary::initWithPhotoLibraryURL(libraryPath, options);
  if (const auto reason = library->unavailabilityReason())
    return RLFailure(*reason);
  // One set of fetch options, tied to this library, serves the album fetch, every member fetch and
  // the asset fetch.
  const PHFetchOptions fetchOptions(library);

  // Plain albums (those with a member list) by member.
  QHash<QString, std::vector<KLCollectionPtr>> albumsByAsset;
  const PHFetchResult<PHAssetCollection> albums = PHAssetCollection::fetchAssetCollectionsWithType(
      PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny, fetchOptions);
  if (const auto error = albums.fetchError())
    return RLFailure(*error);
  for (qsizetype i = 0; i < albums.count(); ++i) {
    const PHAssetCollectionPtr album = albums.objectAtIndex(i);
    // Collections with no estimated count (PHNotFound) are skipped, as are null entries, so only
    // albums with a member list are kept.
    if (!album || album->estimatedAssetCount() == PHNotFound)
      continue;
    // One album object per album, shared: every member asset's list points at the same instance.
    const auto collection =
        std::make_shared<KLIndexToolAlbum>(album->localIdentifier(), album->localizedTitle(), KLAlbumTypes::album);
    const PHFetchResult<PHAsset> members = PHAsset::fetchAssetsInAssetCollection(*album, fetchOptions);
    // An asset in three albums gets three entries under its identifier, in the order the album
    // fetch returned those albums.
    for (qsizetype m = 0; m < members.count(); ++m)
      albumsByAsset[members.localIdentifierAtIndex(m)].push_back(collection);
  }

  const PHFetchResult<PHAsset> assets = PHAsset::fetchAssetsWithOptions(fetchOptions);
  if (const auto error = assets.fetchError())
    return RLFailure(*error);
  std::vector<KLAssetPtr> inserted;
  // An upper bound: null assets are skipped below, so fewer may be inserted.
  inserted.reserve(size_t(assets.count()));
  for (qsizetype i = 0; i < assets.count(); ++i) {
    const PHAssetPtr asset = assets.objectAtIndex(i);
    if (!asset)
      continue;
    // Missing description, keyword or metadata properties fall back to default-constructed ones,
    // so caption, keywords and file size come out empty instead of failing the read.
    const auto description = asset->descriptionProperties().value_or(PHAssetDescriptionProperties());
    KLIndexToolAssetValues values;
    values.uuid = asset->localIdentifier();
    values.libraryIdentifier = libraryIdentifier;
    values.filename = asset->filename();
    values.typeIdentifier = asset->uniformTypeIdentifier();
    values.mediaType = asset->mediaType();
    values.mediaSubtypes = asset->mediaSubtypes();
    values.date = asset->creationDate();
    values.addedDate = asset->addedDate();
    // An empty title leaves the name unset, so displayName falls back to the filename and
    // hasCustomName is false; an empty caption likewise stays unset.
    if (!asset->title().isEmpty())
      values.name = asset->title();
    if (!description.assetDescription.isEmpty())
      values.caption = description.assetDescription;
    values.keywordTitles = asset->keywordProperties().value_or(PHAssetKeywordProperties()).keywordTitles;
    values.favorite = asset->isFavorite();
    values.hasAdjustments = asset->hasAdjustments();
    values.isReferenced = asset->isReferencedAsset();
    values.isRAWPlusJPEG = asset->isRAWPlusJPEG();
    values.pixelWidth = asset->pixelWidth();
    values.pixelHeight = asset->pixelHeight();
    values.movieDuration = asset->duration();
    values.playbackStyle = asset->playbackStyle();
    values.playbackVariation = asset->playbackVariation();
    values.kindSubtype = asset->kindSubtype();
    if (!asset->burstIdentifier().isEmpty()) {
      values.burstUuid = asset->burstIdentifier();
      // Fetches show a burst by its current photo only.
      values.burstPickType = 16;
    }
    values.fileSize =
        asset->originalMetadataProperties().value_or(PHAssetOriginalMetadataProperties()).originalFilesize;
    // An asset in no kept album gets an empty list, since value() on a missing key returns a
    // default-constructed vector.
    values.collections = albumsByAsset.value(values.uuid);
    inserted.push_back(std::make_shared<KLIndexToolAsset>(std::move(values)));
  }
  // Every asset comes out as an insertion, in the order the asset fetch returned them.
  return KLAssetChangeIteratorPtr(std::make_shared<KLFixedChangeIterator>(std::move(inserted)));
}

} // namespace velmora
