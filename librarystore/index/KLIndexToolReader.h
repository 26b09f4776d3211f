/*
 * KLIndexToolReadLibrary fills one KLIndexToolAssetValues per asset, and KLIndexToolAsset answers
 * the KLAsset protocol straight from those values. Whatever the values don't carry comes back as a
 * fixed answer: no location, no time zone, no resources, no media operations, no store and no
 * change handler. Only four assign methods change anything, and each writes into this object's own
 * copy of the values, which later reads then return. Albums are KLGenericCollection values built
 * from an identifier, a title and a type, with a fetch that yields nothing.
 */
#pragma once

// The reader of the index inspection tool and the index benchmarks: assets and albums as plain values behind the
// store protocol's asset and album types, and a reading of a real library through the photo framework stand-in
// into them. Not a store: it answers what the index reads of an asset and nothing more.

#include "foundation/core/RLResult.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/collections/KLGenericCollection.h"
#include "librarystore/objects/KLAsset.h"

#include <QDateTime>
#include <QStringList>

namespace velmora {

// What the index reads of an asset.
struct KLIndexToolAssetValues
{
  // The photo framework's local identifier when filled by KLIndexToolReadLibrary; it also serves
  // as the asset's short description.
  QString uuid;
  // The identifier the caller passed to KLIndexToolReadLibrary, the same for every asset of one
  // read.
  QString libraryIdentifier;
  QString filename;
  QString typeIdentifier;
  PHAssetMediaType mediaType = PHAssetMediaTypeImage;
  PHAssetMediaSubtypes mediaSubtypes;
  // Serves date, modificationDate and imageDate alike.
  std::optional<QDateTime> date;
  std::optional<QDateTime> addedDate;
  // Unset when the library's title is empty; displayName then uses the filename.
  std::optional<QString> name;
  // Unset when the library's description is empty.
  std::optional<QString> caption;
  QStringList keywordTitles;
  bool favorite = false;
  bool hasAdjustments = false;
  bool isReferenced = false;
  bool isRAWPlusJPEG = false;
  qint64 pixelWidth = 0;
  qint64 pixelHeight = 0;
  // Copied for every asset; KLIndexedAsset::fromAsset keeps a duration only for videos.
  double movieDuration = 0;
  PHAssetPlaybackStyle playbackStyle = PHAssetPlaybackStyleUnsupported;
  qint64 playbackVariation = 0;
  qint64 kindSubtype = 0;
  // Set only for assets that belong to a burst.
  std::optional<QString> burstUuid;
  // Raw value handed to KLBurstPickType; the reader sets 16 for burst members and leaves 0
  // otherwise.
  qint64 burstPickType = 0;
  // Returned both as fileSize and as totalSize.
  std::optional<qint64> fileSize;
  // Album objects shared between all their member assets; a non-empty list makes
  // isMemberOfRegularAlbum true.
  std::vector<KLCollectionPtr> collections;
};

// An album that only names itself: identifier, title and type, with null for the base class's two
// remaining arguments.
class KLIndexToolAlbum final : public KLGenericCollection
{
public:
  KLIndexToolAlbum(QString uuid, QString name, KLAlbumType albumType)
      : KLGenericCollection(std::move(uuid), std::move(name), albumType, nullptr, nullptr)
  {}
  // Always returns an empty fetch result, whatever sort or media type is asked for.
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &, std::optional<PHAssetMediaType>) override;
};

// An asset answering only from its own value copy; nothing read here reaches back to a library or
// its files.
class KLIndexToolAsset final : public KLAsset
{
public:
  // Takes the values by value and moves them in, so the asset owns its copy.
  explicit KLIndexToolAsset(KLIndexToolAssetValues values) : m_values(std::move(values)) {}
  const KLIndexToolAssetValues &values() const { return m_values; }

  // No store and, below, no change handler: nothing read through this asset can be written back to
  // a library.
  KLLibraryStorePtr libraryStore() const override { return nullptr; }
  QString uuid() const override { return m_values.uuid; }
  QString libraryIdentifier() const override { return m_values.libraryIdentifier; }
  std::optional<QString> libraryName() const override { return std::nullopt; }
  QVariantMap debugDictionary() const override { return {}; }
  std::optional<QString> originalLibraryIdentifier() const override { return std::nullopt; }
  std::optional<QString> originalUuid() const override { return std::nullopt; }
  // The uuid doubles as the short description.
  QString shortDescription() const override { return m_values.uuid; }
  std::shared_ptr<KLAssetChangeRequestHandler> changeRequestHandler() const override { return nullptr; }
  bool hasAdjustments() const override { return m_values.hasAdjustments; }
  bool canEditContent() const override { return false; }
  std::optional<QString> importErrorDescription() const override { return std::nullopt; }
  void assignImportErrorDescription(const std::optional<QString> &) override {}
  QString typeIdentifier() const override { return m_values.typeIdentifier; }
  std::optional<QString> name() const override { return m_values.name; }
  // The assign methods change only this object's values, and later reads return what was assigned.
  void assignName(const std::optional<QString> &name) override { m_values.name = name; }
  QString filename() const override { return m_values.filename; }
  // Custom name when one is set, else the filename.
  QString displayName() const override { return m_values.name.value_or(m_values.filename); }
  QString localizedKindString() const override;
  std::optional<QDateTime> date() const override { return m_values.date; }
  // Modification and image dates both repeat the creation date.
  std::optional<QDateTime> modificationDate() const override { return m_values.date; }
  std::optional<QDateTime> imageDate() const override { return m_values.date; }
  std::optional<QDateTime> addedDate() const override { return m_values.addedDate; }
  std::optional<QString> timeZoneIdentifier() const override { return std::nullopt; }
  qint64 timeZoneOffset() const override { return 0; }
  bool favorite() const override { return m_values.favorite; }
  void assignFavorite(bool favorite) override { m_values.favorite = favorite; }
  QStringList keywordTitles() const override { return m_values.keywordTitles; }
  void assignKeywordTitles(const QStringList &keywordTitles) override { m_values.keywordTitles = keywordTitles; }
  // Keywords joined by comma and space, e.g. "beach, sunset"; empty text when there are none.
  QString keywordsString() const override { return m_values.keywordTitles.join(QStringLiteral(", ")); }
  std::optional<QString> caption() const override { return m_values.caption; }
  void assignCaption(const std::optional<QString> &caption) override { m_values.caption = caption; }
  bool hiddenValue() const override { return false; }
  // True exactly when a name is stored, including one set later through assignName.
  bool hasCustomName() const override { return m_values.name.has_value(); }
  // Exact identifier match only, with no conformance hierarchy: a type matches just its own
  // identifier.
  bool conformsToUTI(const QString &typeIdentifier) const override { return typeIdentifier == m_values.typeIdentifier; }
  std::optional<double> latitude() const override { return std::nullopt; }
  std::optional<double> longitude() const override { return std::nullopt; }
  std::optional<QString> placeName() const override { return std::nullopt; }
  qint64 pixelWidth() const override { return m_values.pixelWidth; }
  qint64 pixelHeight() const override { return m_values.pixelHeight; }
  // Width times height, e.g. 4032 by 3024 gives 12192768; zero when either dimension is zero.
  qint64 pixelCount() const override { return m_values.pixelWidth * m_values.pixelHeight; }
  QString dimensionsString() const override
  {
    // Example: "4032 x 3024".
    return QStringLiteral("%1 x %2").arg(m_values.pixelWidth).arg(m_values.pixelHeight);
  }
  PHAssetMediaType mediaType() const override { return m_values.mediaType; }
  PHAssetMediaSubtypes mediaSubtypes() const override { return m_values.mediaSubtypes; }
  bool isReferenced() const override { return m_values.isReferenced; }
  bool isRAWPlusJPEG() const override { return m_values.isRAWPlusJPEG; }
  qint64 originalResourceChoice() const override { return 0; }
  bool isLivePhoto() const override { return false; }
  double movieDuration() const override { return m_values.movieDuration; }
  PHAssetPlaybackStyle playbackStyle() const override { return m_values.playbackStyle; }
  qint64 playbackVariation() const override { return m_values.playbackVariation; }
  qint64 kindSubtype() const override { return m_values.kindSubtype; }
  std::optional<QString> burstUuid() const override { return m_values.burstUuid; }
  // Converts the stored integer: 16 for burst members, 0 for the rest.
  KLBurstPickType burstPickType() const override { return KLBurstPickType(m_values.burstPickType); }
  std::optional<qint64> burstPhotoCount() const override { return std::nullopt; }
  std::vector<KLAssetPtr> burstAssets() const override { return {}; }
  // Membership in any kept album counts as regular-album membership.
  bool isMemberOfRegularAlbum() const override { return !m_values.collections.empty(); }
  std::vector<KLCollectionPtr> assetCollections() const override { return m_values.collections; }
  std::optional<QString> assetCollectionNamesString() const override { return std::nullopt; }
  std::optional<qint64> fileSize() const override { return m_values.fileSize; }
  // Reports itself complete even though it lists no resources.
  bool isComplete() const override { return true; }
  std::vector<std::shared_ptr<KLAssetResource>> assetResources() const override { return {}; }
  // Same value as fileSize: the original file's size stands for the total.
  std::optional<qint64> totalSize() const override { return m_values.fileSize; }
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize, const KLThumbnailRequestOptions &) override
  {
    return nullptr;
  }
  std::shared_ptr<KLOperation> internalVideoExportSessionOperation(const QString &) override { return nullptr; }
  std::shared_ptr<KLLoadMediaOperation> livePhotoRequestOperation(bool) override { return nullptr; }
  std::shared_ptr<KLLoadMediaOperation> videoPlayerRequestOperation(bool) override { return nullptr; }
  // Never produces a fingerprint: the completion always receives a failure.
  void fetchFingerprint(std::function<void(RLResult<QString>)> completion) override;

private:
  // Owned copy of everything the asset reports; changed only by the assign methods.
  KLIndexToolAssetValues m_values;
};

// Every visible asset of the library at `libraryPath` (read-only, nothing of it changes) as inserted assets, each
// with its plain albums; uuids are the photo framework's local identifiers.
RLResult<KLAssetChangeIteratorPtr> KLIndexToolReadLibrary(const QString &libraryPath, const QString &libraryIdentifier);

} // namespace velmora
