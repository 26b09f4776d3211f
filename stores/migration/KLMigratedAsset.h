#pragma once

// One photo or video of an older library, described by the record the migration service sent. Read-only: what it
// answers comes from the record, from the files the record names (already checked to lie where they may) or from
// values kept in memory; nothing is written back and the service is not asked again.

#include "foundation/core/RLSynchronized.h"
#include "librarystore/objects/KLAsset.h"
#include "stores/migration/KLMigratorRecords.h"

#include <optional>

namespace velmora {

class KLMigratedStore;

class KLMigratedAsset final : public KLAsset
{
public:
  KLMigratedAsset(KLAssetInfo assetInfo, const std::shared_ptr<KLMigratedStore> &migratedStore);
  ~KLMigratedAsset() override;

  const KLAssetInfo &assetInfo() const { return m_assetInfo; }

  KLLibraryStorePtr libraryStore() const override { return m_libraryStore; }
  QString uuid() const override { return m_assetInfo.uuid.value_or(QString()); }
  QString libraryIdentifier() const override;
  QVariantMap debugDictionary() const override;
  std::optional<QString> libraryName() const override;
  std::optional<QString> originalLibraryIdentifier() const override { return m_values.get().originalLibraryIdentifier; }
  std::optional<QString> originalUuid() const override { return m_values.get().originalUuid; }
  QString shortDescription() const override;

  std::shared_ptr<KLAssetChangeRequestHandler> changeRequestHandler() const override;
  // The record names an edited file, whether or not it is there.
  bool hasAdjustments() const override { return m_assetInfo.editedImagePath.has_value(); }
  bool canEditContent() const override { return false; }
  std::optional<QString> importErrorDescription() const override { return m_values.get().importErrorDescription; }

  QString typeIdentifier() const override { return m_assetInfo.typeIdentifier.value_or(QString()); }
  std::optional<QString> name() const override { return m_assetInfo.name; }
  QString filename() const override { return m_assetInfo.filename.value_or(QString()); }
  QString displayName() const override;
  QString localizedKindString() const override;
  // The record's date moved by the time-zone offset.
  std::optional<QDateTime> date() const override;
  std::optional<QDateTime> modificationDate() const override { return m_assetInfo.modificationDate; }
  // The record's date, not moved.
  std::optional<QDateTime> imageDate() const override { return m_assetInfo.date; }
  std::optional<QDateTime> addedDate() const override { return m_values.get().addedDate; }
  std::optional<QString> timeZoneIdentifier() const override { return m_assetInfo.imageTimeZoneName; }
  // Seconds from GMT of the record's zone at the record's date; 0 without both or for an unknown zone.
  qint64 timeZoneOffset() const override;
  bool favorite() const override { return m_values.get().favorite; }
  // The record's keywords, then the stars of a rating other than 0, then "Flagged" for a flagged photo.
  QStringList keywordTitles() const override;
  QString keywordsString() const override { return keywordTitles().join(QStringLiteral(", ")); }
  std::optional<QString> caption() const override { return m_assetInfo.comment; }
  bool hiddenValue() const override { return m_assetInfo.hidden; }
  bool hasCustomName() const override { return m_assetInfo.name && !m_assetInfo.name->isEmpty(); }
  bool conformsToUTI(const QString &typeIdentifier) const override;

  std::optional<double> latitude() const override { return m_assetInfo.latitude; }
  std::optional<double> longitude() const override { return m_assetInfo.longitude; }
  // Not derived from the record's coordinates.
  std::optional<KLLocation> location() const override { return std::nullopt; }
  std::optional<QString> placeName() const override { return m_values.get().placeName; }

  qint64 pixelWidth() const override { return m_assetInfo.pixelWidth; }
  qint64 pixelHeight() const override { return m_assetInfo.pixelHeight; }
  qint64 pixelCount() const override { return m_assetInfo.pixelWidth * m_assetInfo.pixelHeight; }
  QString dimensionsString() const override;

  PHAssetMediaType mediaType() const override;
  PHAssetMediaSubtypes mediaSubtypes() const override { return {}; }
  bool isReferenced() const override { return m_assetInfo.isReferenced; }
  bool isRAWPlusJPEG() const override { return false; }
  qint64 originalResourceChoice() const override { return 0; }
  bool isLivePhoto() const override { return false; }
  // A video's duration read from its original file once; 0 for a photo and for a file that cannot be read.
  double movieDuration() const override;
  PHAssetPlaybackStyle playbackStyle() const override { return PHAssetPlaybackStyleImage; }
  qint64 playbackVariation() const override { return 0; }
  qint64 kindSubtype() const override { return 0; }

  std::optional<QString> burstUuid() const override { return std::nullopt; }
  KLBurstPickType burstPickType() const override { return {}; }
  std::optional<qint64> burstPhotoCount() const override { return std::nullopt; }
  std::vector<KLAssetPtr> burstAssets() const override { return {}; }

  bool isMemberOfRegularAlbum() const override { return false; }
  std::vector<KLCollectionPtr> assetCollections() const override { return {}; }
  std::optional<QString> assetCollectionNamesString() const override { return std::nullopt; }

  std::optional<qint64> fileSize() const override { return m_assetInfo.fileSize; }
  bool isComplete() const override { return true; }
  // The original; with the edited file and its adjustment data when both can be had, those two after it.
  std::vector<std::shared_ptr<KLAssetResource>> assetResources() const override;
  std::shared_ptr<KLAssetResource> masterAssetResource() const;
  std::shared_ptr<KLAssetResource> fullSizePreviewAssetResource() const;
  std::shared_ptr<KLAssetResource> adjustmentDataAssetResource() const;
  std::optional<qint64> totalSize() const override { return m_assetInfo.fileSize; }

  // The first of the thumbnail, edited and original files that exists, else the error placeholder image.
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize preferredThumbnailSize,
                                                           const KLThumbnailRequestOptions &options) override;
  std::shared_ptr<KLOperation> internalVideoExportSessionOperation(const QString &) override { return nullptr; }
  std::shared_ptr<KLLoadMediaOperation> livePhotoRequestOperation(bool) override { return nullptr; }
  std::shared_ptr<KLLoadMediaOperation> videoPlayerRequestOperation(bool) override { return nullptr; }
  // Refused at once: "Migrated assets don't support fingerprints."
  void fetchFingerprint(std::function<void(RLResult<QString>)> completion) override;

protected:
  // Edits of name and caption are accepted and change nothing: the old library is never written.
  void assignName(const std::optional<QString> &) override {}
  void assignFavorite(bool favorite) override;
  void assignKeywordTitles(const QStringList &keywordTitles) override;
  void assignCaption(const std::optional<QString> &) override {}
  void assignImportErrorDescription(const std::optional<QString> &text) override;

private:
  struct Stored
  {
    std::optional<QString> originalLibraryIdentifier;
    std::optional<QString> originalUuid;
    std::optional<QDateTime> addedDate;
    std::optional<QString> placeName;
    std::optional<QString> importErrorDescription;
    bool favorite = false;
  };
  struct Resources
  {
    std::shared_ptr<KLAssetResource> master;
    std::shared_ptr<KLAssetResource> fullSizePreview;
    std::shared_ptr<KLAssetResource> adjustmentData;
  };
  const Resources &resources() const;

  const KLAssetInfo m_assetInfo;
  const std::weak_ptr<KLMigratedStore> m_migratedStore;
  const KLLibraryStorePtr m_libraryStore;
  RLSynchronized<Stored> m_values;
  mutable RLSynchronized<std::optional<QStringList>> m_keywordTitles;
  mutable RLSynchronized<std::optional<qint64>> m_timeZoneOffset;
  mutable RLSynchronized<std::optional<double>> m_movieDuration;
  mutable RLSynchronized<std::optional<std::shared_ptr<const Resources>>> m_resources;
};

} // namespace velmora
