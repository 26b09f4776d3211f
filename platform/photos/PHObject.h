#pragma once

// The objects of the photo framework stand-in: immutable snapshots of one asset, album, folder or keyword of a
// library, read when a fetch result hands them out. A change of the library never alters an object; it gives new
// objects (PHObjectChangeDetails::objectAfterChanges, PHFetchResultChangeDetails::fetchResultAfterChanges).
//
// Objects are shared (`std::shared_ptr<const T>`) and may be read from any thread. The few values that the
// framework loads on demand (keywords, the albums of an asset) are loaded once, under the object's own lock.

#include "foundation/core/RLError.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHTypes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class PHPhotoLibrary;
template <class T>
class PHFetchResult;

namespace photos_detail {
class LibraryCore;
struct AssetFields;
struct CollectionFields;
struct Access;
} // namespace photos_detail

class PHObject
{
public:
  virtual ~PHObject();
  PHObject(const PHObject &) = delete;
  PHObject &operator=(const PHObject &) = delete;

  // The object's identifier in its library: the database uuid followed by "/L0/001" (asset), "/L0/040" (album
  // or smart album) or "/L0/020" (folder or the top-level album folder). Stable for the object's life.
  const QString &localIdentifier() const { return m_localIdentifier; }
  // The library the object belongs to.
  std::shared_ptr<PHPhotoLibrary> photoLibrary() const;
  // Same library and same local identifier (two snapshots of one object are equal).
  bool isEqual(const PHObject &other) const;

protected:
  PHObject(std::shared_ptr<photos_detail::LibraryCore> core, QString localIdentifier, qint64 rowId, qint64 version);

private:
  friend struct photos_detail::Access;
  std::shared_ptr<photos_detail::LibraryCore> m_core;
  QString m_localIdentifier;
  qint64 m_rowId = 0;   // row of the object in its table; 0 for placeholders
  qint64 m_version = 0; // the row's version (Z_OPT) when the snapshot was read
};

using PHObjectPtr = std::shared_ptr<const PHObject>;

// The identifier of an object made inside a change block; valid in the block and afterwards.
class PHObjectPlaceholder : public PHObject
{
public:
  ~PHObjectPlaceholder() override;

private:
  friend struct photos_detail::Access;
  using PHObject::PHObject;
};

struct PHAssetKeywordProperties
{
  // The keywords of the asset, sorted; one entry per keyword the library links to the asset.
  QStringList keywordTitles;
};

struct PHAssetDescriptionProperties
{
  QString assetDescription; // the caption; empty when there is none
  QString title;
};

struct PHAssetOriginalMetadataProperties
{
  std::optional<qint64> originalFilesize;
  std::optional<QTimeZone> timeZone;    // fixed offset from UTC at capture, when the library records one
  std::optional<qint64> timeZoneOffset; // seconds east of UTC
  QString timeZoneName;                 // as stored ("GMT-0400")
};

class PHAsset : public PHObject
{
public:
  ~PHAsset() override;

  // Fetches. Every fetch reads the library of `options.photoLibrary` (or the object's library for the forms that
  // take an object); the default visibility rule hands out assets that are visible, not in the trash and not
  // hidden, in the library's storage order unless sort descriptors say otherwise.
  static PHFetchResult<PHAsset> fetchAssetsWithOptions(const PHFetchOptions &options);
  // In the order of `identifiers`; identifiers that match nothing (or are not identifiers) are left out. A bare
  // uuid is accepted in place of a local identifier.
  static PHFetchResult<PHAsset> fetchAssetsWithLocalIdentifiers(const QStringList &identifiers,
                                                                const PHFetchOptions &options);
  // In the album's own order (regular albums) or by creation date (smart albums).
  static PHFetchResult<PHAsset> fetchAssetsInAssetCollection(const class PHAssetCollection &collection,
                                                             const PHFetchOptions &options);
  static PHFetchResult<PHAsset> fetchAssetsWithMediaType(PHAssetMediaType mediaType, const PHFetchOptions &options);
  // The photos of a burst: the representative only, or every photo with `includeAllBurstAssets`.
  static PHFetchResult<PHAsset> fetchAssetsWithBurstIdentifier(const QString &burstIdentifier,
                                                               const PHFetchOptions &options);

  PHAssetMediaType mediaType() const;
  PHAssetMediaSubtypes mediaSubtypes() const;
  qint64 pixelWidth() const;
  qint64 pixelHeight() const;
  std::optional<QDateTime> creationDate() const;     // UTC
  std::optional<QDateTime> modificationDate() const; // UTC
  double duration() const;                           // seconds; 0 for photos
  bool isFavorite() const;
  bool isHidden() const;
  std::optional<CLLocation> location() const;
  QString burstIdentifier() const;    // empty outside a burst
  qint64 burstSelectionTypes() const; // PHAssetBurstSelectionType bits
  bool representsBurst() const;
  PHAssetSourceType sourceType() const { return PHAssetSourceTypeUserLibrary; }
  PHAssetPlaybackStyle playbackStyle() const;
  bool canPerformEditOperation(PHAssetEditOperation operation) const;

  // Values the framework keeps beside its published ones, which the system reads.
  QString title() const;            // empty when the asset has none
  QString filename() const;         // the stored file name of the original
  QString originalFilename() const; // the name of the file the asset was imported from
  QString uniformTypeIdentifier() const;
  bool isTrashed() const;
  bool hasAdjustments() const;
  std::optional<QDateTime> adjustmentTimestamp() const;
  std::optional<QDateTime> addedDate() const; // curationProperties.addedDate
  bool isReferencedAsset() const;             // the original lies outside the library
  bool isRAWPlusJPEG() const;
  qint64 originalResourceChoice() const; // of a RAW + JPEG pair: 0 the JPEG is the main file, otherwise the RAW
  qint64 kindSubtype() const;
  qint64 playbackVariation() const;
  qint64 visibilityState() const; // 0 visible; other values are the library's own (a burst's unpicked photos)
  QString cloudIdentifier() const { return {}; }        // no cloud service here
  std::optional<qint64> inferredTimeZoneOffset() const; // localDateProperties.inferredTimeZoneOffset
  // The file of the original, the full-size render of an edit and the paired video of a live photo, inside the
  // library bundle; empty when the asset has no such file place. The file itself may be missing (originals kept
  // in the cloud, large files left out): mainFileExists() says whether it is there.
  QString mainFileURL() const;
  bool mainFileExists() const;
  QString fileURLForFullsizeRenderImage() const;
  QString fileURLForVideoComplementFile() const;
  // The fingerprint the library keeps for the original's content (empty when none).
  QString masterFingerprint() const;
  // The framework's asynchronous form: the handler runs on a framework thread.
  void getMasterFingerPrintWithCompletionHandler(
      std::function<void(const QString &fingerprint, const RLError &error)> handler) const;

  // Property sets. `fetchPropertySetsIfNeeded` loads the ones read on demand (keywords); the accessors load
  // them themselves when needed, so calling it only moves the cost to a chosen moment.
  void fetchPropertySetsIfNeeded() const;
  std::optional<PHAssetKeywordProperties> keywordProperties() const;
  std::optional<PHAssetDescriptionProperties> descriptionProperties() const;
  std::optional<PHAssetOriginalMetadataProperties> originalMetadataProperties() const;
  // The place names of the one-up view, most specific first, from the library's reverse-location record of the
  // asset (read on each call); empty when it has none, the record is marked invalid or does not decode.
  QStringList placeNamesForLocalizedDetailedDescription(bool isHome) const;

  QString description() const;

private:
  friend struct photos_detail::Access;
  PHAsset(std::shared_ptr<photos_detail::LibraryCore> core, std::unique_ptr<photos_detail::AssetFields> fields);
  std::unique_ptr<photos_detail::AssetFields> m_fields;
};

using PHAssetPtr = std::shared_ptr<const PHAsset>;

// An album or a folder.
class PHCollection : public PHObject
{
public:
  ~PHCollection() override;

  // The children of a folder in the folder's order: albums and folders, and user smart albums with
  // `includeUserSmartAlbums`. Albums and folders in the trash are not children.
  static PHFetchResult<PHCollection> fetchCollectionsInCollectionList(const class PHCollectionList &collectionList,
                                                                      const PHFetchOptions &options);
  // The children of the library's top-level album folder.
  static PHFetchResult<PHCollection> fetchTopLevelUserCollectionsWithOptions(const PHFetchOptions &options);

  QString localizedTitle() const; // empty when the collection has no title
  bool canContainAssets() const;
  bool canContainCollections() const;
  bool canPerformEditOperation(PHCollectionEditOperation operation) const;
  bool isAssetCollection() const { return canContainAssets(); }

  // The library's own kind of the row (2 album, 1507 smart album, 4000 folder, 3999 top folder, ...) and its
  // trash state; for tools that compare with a direct reading of the library.
  qint64 albumKind() const;
  bool isTrashed() const;
  std::optional<QDateTime> creationDate() const;

protected:
  friend struct photos_detail::Access;
  PHCollection(std::shared_ptr<photos_detail::LibraryCore> core,
               std::unique_ptr<photos_detail::CollectionFields> fields);
  std::unique_ptr<photos_detail::CollectionFields> m_fields;
};

using PHCollectionPtr = std::shared_ptr<const PHCollection>;

class PHAssetCollection : public PHCollection
{
public:
  ~PHAssetCollection() override;

  static PHFetchResult<PHAssetCollection> fetchAssetCollectionsWithType(PHAssetCollectionType type,
                                                                        PHAssetCollectionSubtype subtype,
                                                                        const PHFetchOptions &options);
  static PHFetchResult<PHAssetCollection> fetchAssetCollectionsWithLocalIdentifiers(const QStringList &identifiers,
                                                                                    const PHFetchOptions &options);
  // The regular albums that list the asset (type album), or nothing for smart albums (their content is a query).
  static PHFetchResult<PHAssetCollection>
  fetchAssetCollectionsContainingAsset(const PHAsset &asset, PHAssetCollectionType type, const PHFetchOptions &options);

  PHAssetCollectionType assetCollectionType() const;
  PHAssetCollectionSubtype assetCollectionSubtype() const;
  // The number of members of a regular album; PHNotFound for a smart album.
  qint64 estimatedAssetCount() const;
  std::optional<QDateTime> startDate() const { return std::nullopt; }
  std::optional<QDateTime> endDate() const { return std::nullopt; }
  // The album's sort choice as the library stores it.
  qint64 customSortKey() const;
  bool customSortAscending() const;

private:
  friend struct photos_detail::Access;
  using PHCollection::PHCollection;
};

using PHAssetCollectionPtr = std::shared_ptr<const PHAssetCollection>;

class PHCollectionList : public PHCollection
{
public:
  ~PHCollectionList() override;

  static PHFetchResult<PHCollectionList> fetchCollectionListsWithType(PHCollectionListType type,
                                                                      PHCollectionListSubtype subtype,
                                                                      const PHFetchOptions &options);
  static PHFetchResult<PHCollectionList> fetchCollectionListsWithLocalIdentifiers(const QStringList &identifiers,
                                                                                  const PHFetchOptions &options);
  // The folder that holds the collection (none for the top-level album folder).
  static PHFetchResult<PHCollectionList> fetchCollectionListsContainingCollection(const PHCollection &collection,
                                                                                  const PHFetchOptions &options);
  // The library's top-level album folder.
  static PHFetchResult<PHCollectionList> fetchRootAlbumCollectionListWithOptions(const PHFetchOptions &options);

  PHCollectionListType collectionListType() const;
  PHCollectionListSubtype collectionListSubtype() const;

private:
  friend struct photos_detail::Access;
  using PHCollection::PHCollection;
};

using PHCollectionListPtr = std::shared_ptr<const PHCollectionList>;

class PHKeyword : public PHObject
{
public:
  ~PHKeyword() override;

  // Every keyword of the library, by row order.
  static PHFetchResult<PHKeyword> fetchKeywordsWithOptions(const PHFetchOptions &options);

  const QString &title() const { return m_title; }

private:
  friend struct photos_detail::Access;
  PHKeyword(std::shared_ptr<photos_detail::LibraryCore> core, QString localIdentifier, qint64 rowId, qint64 version,
            QString title);
  QString m_title;
};

using PHKeywordPtr = std::shared_ptr<const PHKeyword>;

} // namespace velmora
