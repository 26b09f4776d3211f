#pragma once

#include "librarystore/objects/KLAsset.h"

#include "foundation/core/RLSynchronized.h"

#include <QHash>
#include <QUrl>

#include <mutex>

namespace velmora {

class KLAssetResourceCollection;
class KLSimpleAssetResource;
class KLSimpleLibraryStore;

// A photo, video or other file outside any library, held in memory with what it is to be imported with. The import
// that builds it fills its values and resources before it hands the store to readers; readers only read.
class KLSimpleAsset final : public KLAsset
{
public:
  // The asset's plain values as the import sets them. A default-made set is an asset of nothing in particular: a
  // 100 × 100 JPEG image named "test.jpg".
  struct Values
  {
    std::optional<QString> libraryName;
    QString typeIdentifier = QStringLiteral("public.jpeg");
    std::optional<QString> originalLibraryIdentifier;
    std::optional<QString> originalUuid;
    bool isTransferredValue = false;
    std::optional<QString> name;
    QString filename = QStringLiteral("test.jpg");
    std::optional<QDateTime> date;
    std::optional<QDateTime> modificationDate;
    std::optional<QDateTime> imageDate;
    std::optional<QDateTime> addedDate;
    std::optional<QString> timeZoneIdentifier;
    qint64 timeZoneOffset = 0;
    bool favorite = false;
    QStringList keywordTitles;
    std::optional<QString> caption;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<QString> placeName;
    qint64 pixelHeight = 100;
    qint64 pixelWidth = 100;
    bool hiddenValue = false;
    PHAssetMediaType mediaType = PHAssetMediaTypeImage;
    PHAssetMediaSubtypes mediaSubtypes;
    bool isReferenced = false;
    bool isRAWPlusJPEG = false;
    qint64 originalResourceChoice = 0;
    bool isMemberOfRegularAlbum = false;
    bool hasCustomName = false;
    std::optional<QString> burstUuid;
    KLBurstPickType burstPickType;
    std::optional<qint64> burstPhotoCount;
    std::vector<KLAssetPtr> burstAssets;
    bool hasAdjustments = false;
    bool canEditContent = true;
    PHAssetPlaybackStyle playbackStyle = PHAssetPlaybackStyleImage;
    qint64 playbackVariation = 0;
    qint64 kindSubtype = 0;
    std::optional<qint64> totalSize;
    std::optional<QString> importErrorDescription;
    std::optional<QString> assetCollectionNamesString;
    bool isComplete = true;
    std::optional<QString> cloudIdentifier;
  };

  // An asset with the given uuid and default values. Use the makers; public for std::make_shared.
  KLSimpleAsset(const std::shared_ptr<KLSimpleLibraryStore> &store, QString uuid);
  static std::shared_ptr<KLSimpleAsset> make(const std::shared_ptr<KLSimpleLibraryStore> &store, const QString &uuid);
  // The asset of one file, with `uuid` or a fresh one: its type from the extension, its media type from that, its
  // date (the capture date, else the file's shifted modification date) and its pixel size from the file, read when
  // first asked for. Fails for a file name without an extension. Not added to the store.
  static RLResult<std::shared_ptr<KLSimpleAsset>> make(const std::shared_ptr<KLSimpleLibraryStore> &store,
                                                       const QUrl &url,
                                                       const std::optional<QString> &uuid = std::nullopt);
  // The asset of a saved resource collection, with a fresh uuid, added to the store. Resources held in memory are
  // skipped; values the metadata lacks or holds as another kind take their defaults, except the file name, which
  // falls back to the original file name of the first file resource before the placeholder.
  static std::shared_ptr<KLSimpleAsset> make(const KLAssetResourceCollection &collection,
                                             const std::shared_ptr<KLSimpleLibraryStore> &store);

  // Files the resource under its type, replacing one of that type.
  void addAssetResource(const std::shared_ptr<KLSimpleAssetResource> &resource);
  Values &values()
  {
    readFileValues();
    return m_values;
  }
  const Values &values() const
  {
    readFileValues();
    return m_values;
  }
  void setMovieDuration(double duration) { m_movieDuration.set(duration); }
  // None makes the next read work the size out again.
  void setFileSize(std::optional<qint64> fileSize) { m_fileSize.set(fileSize); }

  // KLAsset
  KLLibraryStorePtr libraryStore() const override { return m_store; }
  QString uuid() const override { return m_uuid; }
  QString libraryIdentifier() const override;
  QVariantMap debugDictionary() const override;
  std::optional<QString> libraryName() const override { return m_values.libraryName; }
  std::optional<QString> originalLibraryIdentifier() const override { return m_values.originalLibraryIdentifier; }
  std::optional<QString> originalUuid() const override { return m_values.originalUuid; }
  bool isTransferredValue() const override { return m_values.isTransferredValue; }
  std::optional<QString> cloudIdentifier() const override { return m_values.cloudIdentifier; }
  QString shortDescription() const override { return QStringLiteral("KLSimpleAsset"); }
  QString description() const override;
  std::shared_ptr<KLAssetChangeRequestHandler> changeRequestHandler() const override { return m_changeRequestHandler; }
  bool hasAdjustments() const override { return m_values.hasAdjustments; }
  bool canEditContent() const override { return m_values.canEditContent; }
  std::optional<QString> importErrorDescription() const override { return m_values.importErrorDescription; }
  QString typeIdentifier() const override { return m_values.typeIdentifier; }
  std::optional<QString> name() const override { return m_values.name; }
  QString filename() const override { return m_values.filename; }
  QString displayName() const override { return m_values.name.value_or(m_values.filename); }
  QString localizedKindString() const override;
  std::optional<QDateTime> date() const override { return values().date; }
  std::optional<QDateTime> modificationDate() const override { return m_values.modificationDate; }
  std::optional<QDateTime> imageDate() const override { return values().imageDate; }
  std::optional<QDateTime> addedDate() const override { return m_values.addedDate; }
  std::optional<QString> timeZoneIdentifier() const override { return m_values.timeZoneIdentifier; }
  qint64 timeZoneOffset() const override { return m_values.timeZoneOffset; }
  bool favorite() const override { return m_values.favorite; }
  QStringList keywordTitles() const override { return m_values.keywordTitles; }
  QString keywordsString() const override { return m_values.keywordTitles.join(QStringLiteral(", ")); }
  std::optional<QString> caption() const override { return m_values.caption; }
  bool hiddenValue() const override { return m_values.hiddenValue; }
  bool hasCustomName() const override { return m_values.hasCustomName; }
  bool conformsToUTI(const QString &typeIdentifier) const override;
  std::optional<double> latitude() const override { return m_values.latitude; }
  std::optional<double> longitude() const override { return m_values.longitude; }
  std::optional<QString> placeName() const override { return m_values.placeName; }
  qint64 pixelWidth() const override { return values().pixelWidth; }
  qint64 pixelHeight() const override { return values().pixelHeight; }
  qint64 pixelCount() const override { return values().pixelWidth * values().pixelHeight; }
  QString dimensionsString() const override;
  PHAssetMediaType mediaType() const override { return m_values.mediaType; }
  PHAssetMediaSubtypes mediaSubtypes() const override { return m_values.mediaSubtypes; }
  bool isReferenced() const override { return m_values.isReferenced; }
  bool isRAWPlusJPEG() const override { return m_values.isRAWPlusJPEG; }
  qint64 originalResourceChoice() const override { return m_values.originalResourceChoice; }
  bool isLivePhoto() const override { return m_values.mediaSubtypes.testFlag(PHAssetMediaSubtypePhotoLive); }
  // A video's duration from its original file, worked out at the first read and kept; 0 for other media types and
  // for a movie that cannot be read.
  double movieDuration() const override;
  PHAssetPlaybackStyle playbackStyle() const override { return m_values.playbackStyle; }
  qint64 playbackVariation() const override { return m_values.playbackVariation; }
  qint64 kindSubtype() const override { return m_values.kindSubtype; }
  std::optional<QString> burstUuid() const override { return m_values.burstUuid; }
  KLBurstPickType burstPickType() const override { return m_values.burstPickType; }
  std::optional<qint64> burstPhotoCount() const override { return m_values.burstPhotoCount; }
  std::vector<KLAssetPtr> burstAssets() const override { return m_values.burstAssets; }
  bool isMemberOfRegularAlbum() const override { return m_values.isMemberOfRegularAlbum; }
  std::vector<KLCollectionPtr> assetCollections() const override { return {}; }
  std::optional<QString> assetCollectionNamesString() const override { return m_values.assetCollectionNamesString; }
  // The original file's size, worked out when no size is held.
  std::optional<qint64> fileSize() const override;
  bool isComplete() const override { return m_values.isComplete; }
  std::vector<std::shared_ptr<KLAssetResource>> assetResources() const override;
  std::optional<qint64> totalSize() const override { return m_values.totalSize; }
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize preferredThumbnailSize,
                                                           const KLThumbnailRequestOptions &options) override;
  std::shared_ptr<KLOperation> internalVideoExportSessionOperation(const QString &) override { return nullptr; }
  // The photo file and its paired video (full size first), for an image that has both as local files.
  std::shared_ptr<KLLoadMediaOperation> livePhotoRequestOperation(bool isNetworkAccessAllowed) override;
  std::shared_ptr<KLLoadMediaOperation> videoPlayerRequestOperation(bool isNetworkAccessAllowed) override;
  // Always completes at once with "File based assets don't support fingerprints.".
  void fetchFingerprint(std::function<void(RLResult<QString>)> completion) override;

protected:
  void assignName(const std::optional<QString> &name) override { m_values.name = name; }
  void assignFavorite(bool favorite) override { m_values.favorite = favorite; }
  void assignKeywordTitles(const QStringList &keywordTitles) override { m_values.keywordTitles = keywordTitles; }
  void assignCaption(const std::optional<QString> &caption) override { m_values.caption = caption; }
  void assignImportErrorDescription(const std::optional<QString> &text) override
  {
    m_values.importErrorDescription = text;
  }

private:
  // Fills in the date and pixel size of the file the asset was made of, once, at the first read of either: a
  // duplicate search of a large folder needs them for a few assets only, and reading every file's metadata up front
  // cost more than the whole search.
  void readFileValues() const;

  const KLLibraryStorePtr m_store; // the store's weak store
  const QString m_uuid;
  const std::shared_ptr<KLAssetChangeRequestHandler> m_changeRequestHandler;
  mutable Values m_values;                             // the file's values are filled in by the first read
  std::shared_ptr<KLSimpleAssetResource> m_unreadFile; // the file whose values are still to be read
  mutable std::once_flag m_fileValuesOnce;
  // In the order filed, one per resource type.
  std::vector<std::shared_ptr<KLSimpleAssetResource>> m_resources;
  mutable RLSynchronized<std::optional<double>> m_movieDuration;
  mutable RLSynchronized<std::optional<qint64>> m_fileSize;
};

} // namespace velmora
